#pragma once
// Animation start-up: gives the GMF reader its bones and keys; idempotent.
void AnimModuleInit();
