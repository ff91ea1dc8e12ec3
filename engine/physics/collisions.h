#pragma once
// The collision table: one byte per pair of collision types 1..999 (symmetric).
// 0 = no collision, 1 = collide, 2 = report contacts without a response.
// Types outside 1..999 always read 0.
inline constexpr int kCollisionTypes = 1000;

// Stores the response (0, 1 or 2) for the pair when both types are in 1..999.
void Collisions(int typeA, int typeB, int response);
int GetCollisionResponse(int typeA, int typeB);
// Every pair back to 0.
void ClearCollisions();
