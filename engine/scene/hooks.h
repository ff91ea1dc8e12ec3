#pragma once
// Calls from the scene layer up into subsystems built on it. Each higher
// subsystem fills the pointers it owns in its module start-up; a null pointer
// means "nothing to do" (the subsystem is not linked in).
class TWorld;
class TEntity;
class TObject;
class TEntitySource;
struct TAABB;

struct TSceneHooks {
    // The renderer's one-time set-up, run by the first world's constructor.
    void (*initRender)(TWorld* world) = nullptr;
    // SetWorld: set the fixed-function ambient term of light 0.
    void (*applyAmbientLight)(TWorld* world) = nullptr;
    // The camera's cull tests for one entity (frustum and view range; occlusion
    // query results). The renderer owns cameras, so the entity asks it here.
    int (*entityCulled)(TEntity* entity, TEntity* camera) = nullptr;
    int (*entityOcclusionCulled)(TEntity* entity, TEntity* camera) = nullptr;
    // Serious message box ("OpenAL is not installed."); the platform layer's.
    void (*seriousMessage)(const char* title, const char* text) = nullptr;

    // Debug outline of a box (TGroup::Draw).
    void (*drawBox)(const TAABB& box, int mode) = nullptr;

    // ---- world update phases of later subsystems ----
    void (*collectFinishedSources)(TWorld* world) = nullptr;  // sound sources
    void (*updateVehicle)(TObject* vehicle) = nullptr;
    void (*updateController)(TEntity* controller) = nullptr;
    // Moved bodies: Tween, and (speed 1.0) copy of the last simulated matrix.
    void (*tweenBody)(TEntity* body) = nullptr;
    bool (*placeBody)(TEntity* body) = nullptr;   // copy `nextmat` into the body's matrix; false if not a body
    void (*finishActiveBody)(TEntity* body) = nullptr;  // release activelink, read velocity and omega, isactive 0
    // Script function of a model reference ("Update"/"UpdatePhysics"); false
    // drops the reference from its list.
    bool (*callModelScript)(TObject* modelReference, const char* function, TWorld* world) = nullptr;
    void (*runCollisionScript)(TEntity* model, TEntity* other, const float* position, const float* normal,
                               const float* force, float speed) = nullptr;
    void (*updateEmitter)(TEntity* emitter) = nullptr;
    void (*deliverMessages)(TWorld* world) = nullptr;
    // EmitSound: make a source from a sound with the loop flag.
    TEntitySource* (*makeSource)(TObject* sound, int loop, float range, float volume) = nullptr;
    // Reset of a body (ResetPhysics).
    void (*resetBody)(TEntity* body) = nullptr;
    // Replaces the collision table (engine/physics/collisions.h) when set.
    int (*collisionTable)(int typeA, int typeB) = nullptr;
    // Whether a model entity answers collisions with its script.
    bool (*usesCollisionScript)(TEntity* model) = nullptr;
    // Level of detail of models for a camera (visibility walk, mask bit 1).
    void (*updateModelDetail)(TEntity* model, TEntity* camera) = nullptr;
};

TSceneHooks& SceneHooks();
