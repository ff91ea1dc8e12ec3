#pragma once
// TVehicle: a joint with only a parent, the chassis, carrying tires. Each
// physics step every tire casts a small box down from its wheel, and the
// engine applies spring, damper, side-grip and drive forces to the chassis
// at the tire's points and turns the wheel for display.
#include <memory>
#include <vector>

#include "engine/dynamics/joint.h"
#include "engine/scene/world.h"

class TVehicle;

// Held by its vehicle and by scripts that asked for it; freed with the
// vehicle, after which it is no longer valid.
class TTire : public TObject {
 public:
  TVec3 position;   // attachment point in the chassis's space
  float angle = 0;  // steering, degrees about the chassis's y axis
  float radius = 0;
  int airborne = 0;
  float L_comp_prev = 0;  // spring deflection, -suspensionlength (compressed) .. 0
  float speed = 0;        // drive force along the tire's forward axis
  TVehicle* vehicle = nullptr;
  float rotation = 0;  // wheel spin, degrees
  bool haslastposition = false;
  TVec3 lastposition;
  float turnspeed = 0;
  float suspensionlength = 0;
  float springconstant = 0;
  float springdamping = 0;
  TVec3 contactposition;
  float rotationfromtorque = 0;
  float longtudinalslippage = 0;
  // The last ground contact: entity, point (in the chassis's space after the step) and normal.
  TRef<TEntity> pickentity;
  TVec3 pickposition, picknormal;

  void Update(TVehicle& vehicle);
  void UpdateSuspension();
  TMat4 GetMatrix() const;
  int valid = 1;

  void Free() {
    vehicle = nullptr;
    pickentity.reset();
    valid = 0;
  }
};

class TVehicle : public TJoint, public TStepUpdater {
 public:
  // Null (with a warning) when the body is not a live body.
  static TVehicle* Create(TBody* chassis);
  // A tire a script still holds must not outlive its vehicle as valid.
  ~TVehicle() override {
    for (auto& t : tire) t->Free();
  }

  std::vector<TRef<TTire>> tire;
  TList<TStepUpdater>::Link link = nullptr;  // in the world's `vehicles`

  // The new tire's index; -1 (with a warning) for sizes that are not finite or a radius not above 0.
  int AddTire(const TVec3& position, float radius, float suspensionlength, float springconstant, float springdamping);
  void SetSteerAngle(float angle, int index);
  // Replaces the drive force of one tire, or of every tire with index -1.
  void AddTireTorque(float torque, int index);
  TMat4 GetTireMatrix(int index) const;
  TEntity* GetTireCollisionEntity(int index) const;
  TTire* GetTire(int index) const;
  int TireIsAirborne(int index) const;
  // Each tire once, when the chassis has mass.
  void Update();
  void UpdateStep() override { Update(); }
  void Free() override;

  // The tire's cast shape, made once and reused.
  std::shared_ptr<TShape> castbox;

 private:
  bool IndexOk(const char* command, int index) const;
};

#include "engine/dynamics/commands.h"  // CreateController ... CountTires
