#pragma once
// Physics start-up (idempotent): nothing is loaded until CreateWorld asks.
void PhysicsModuleInit();
