// Scene internals shared by the scene sources (not a public header).
#pragma once

// 1 while TWorld::Update runs its physics and dispatch phase.
int PhysicsStepFlag();
