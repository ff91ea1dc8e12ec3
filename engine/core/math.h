// Value types of the engine: vectors, quaternions and matrices.
//
// Conventions every subsystem relies on:
// - left-handed space: +X right, +Y up, +Z forward; things look along local +Z;
// - angles in degrees; an Euler vector holds pitch (x), yaw (y), roll (z);
//   roll is applied first, then pitch, then yaw;
// - a TMat4 holds the images of local X, Y, Z and the translation as four rows
//   (i, j, k, t) of four floats, which is exactly OpenGL's column-major array;
// - A.Times(B) applies B first, then A (OpenGL's A*B), so a child's world
//   matrix is parent.Times(local);
// - quaternions are (x, y, z, w), Hamilton product, identity (0, 0, 0, 1).
// Text forms print numbers with "%#.9g" in the C locale.
#pragma once

#include <cmath>
#include <optional>
#include <string>

struct TVec2;
struct TVec3;
struct TVec4;
struct TQuat;
struct TMat3;
struct TMat4;
struct TPlane;
struct TLine;

#include "engine/core/commands.h"  // Vec2 ... Curve, defined inline below

constexpr float kPi = 3.14159265358979323846f;
constexpr float kDegToRad = kPi / 180.0f;
constexpr float kRadToDeg = 180.0f / kPi;

// Trigonometry in degrees.
inline float SinDeg(float a) { return std::sin(a * kDegToRad); }
inline float CosDeg(float a) { return std::cos(a * kDegToRad); }
inline float ASinDeg(float v) { return std::asin(v) * kRadToDeg; }
inline float ACosDeg(float v) { return std::acos(v) * kRadToDeg; }
inline float ATan2Deg(float y, float x) { return std::atan2(y, x) * kRadToDeg; }

// "%#.9g" in the C locale, whatever locale the process runs in.
std::string FormatFloat(float v);
// Reads a float in the C locale from the numeric prefix of the text (leading
// blanks skipped, anything after the number ignored). Returns false (and
// leaves *out alone) when the text does not start with a number.
bool ParseFloat(const std::string& text, float* out);

struct TVec2 {
  float x = 0, y = 0;
  constexpr TVec2() = default;
  constexpr TVec2(float x_, float y_) : x(x_), y(y_) {}

  TVec2 Copy() const { return *this; }
  float Length() const { return std::sqrt(x * x + y * y); }
  TVec2 Normalize() const {
    float l = Length();
    return l == 0 ? TVec2() : TVec2(x / l, y / l);
  }
  std::string ToString() const;
  bool operator==(const TVec2&) const = default;
};

struct TVec3 {
  float x = 0, y = 0, z = 0;
  constexpr TVec3() = default;
  constexpr TVec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

  TVec3 Copy() const { return *this; }
  TVec2 xy() const { return {x, y}; }
  TVec2 xz() const { return {x, z}; }
  TVec2 zy() const { return {z, y}; }
  TVec4 ToVec4() const;
  TMat4 ToMat4() const;  // TMat4::FromDir(*this, 3)

  float Length() const { return std::sqrt(x * x + y * y + z * z); }
  float Dot(const TVec3& b) const { return x * b.x + y * b.y + z * b.z; }
  TVec3 Cross(const TVec3& b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x}; }
  TVec3 Inverse() const { return {-x, -y, -z}; }
  TVec3 Reciprocal() const { return {1.0f / x, 1.0f / y, 1.0f / z}; }
  TVec3 Scale(float f) const { return {x * f, y * f, z * f}; }
  TVec3 Plus(const TVec3& b) const { return {x + b.x, y + b.y, z + b.z}; }
  TVec3 Minus(const TVec3& b) const { return {x - b.x, y - b.y, z - b.z}; }
  TVec3 Times(const TVec3& b) const { return {x * b.x, y * b.y, z * b.z}; }
  TVec3 DividedBy(const TVec3& b) const { return {x / b.x, y / b.y, z / b.z}; }
  float DistanceTo(const TVec3& b) const { return Minus(b).Length(); }
  // Unit vector; a zero vector gives (0, 0, 0).
  TVec3 Normalize() const {
    float l = Length();
    return l == 0 ? TVec3() : TVec3(x / l, y / l, z / l);
  }
  TVec3 Blend(const TVec3& b, float t) const {
    return {x * (1 - t) + b.x * t, y * (1 - t) + b.y * t, z * (1 - t) + b.z * t};
  }
  // 1, 2 or 3 for the component of largest magnitude.
  int GetMainAxis() const {
    float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    if (ax > ay) return az < ax ? 1 : 3;
    return az <= ay ? 2 : 3;
  }
  bool IsNull(float f = 0) const { return x == f && y == f && z == f; }
  // The engine's historical three-way comparison: -1 when any component is
  // smaller (x, then y, then z), else 1 when any is greater, else 0. It is not
  // an ordering (a<b and b<a can both hold); sort with Less() instead.
  int Compare(const TVec3& o) const {
    if (x < o.x || y < o.y || z < o.z) return -1;
    if (x > o.x || y > o.y || z > o.z) return 1;
    return 0;
  }
  // Strict weak ordering (lexicographic x, y, z) for sorted containers.
  bool Less(const TVec3& o) const {
    if (x != o.x) return x < o.x;
    if (y != o.y) return y < o.y;
    return z < o.z;
  }
  // Rotation of these Euler angles. Reduces the vector itself modulo 360
  // (sign of the dividend) first.
  TQuat ToQuat();
  static TVec3 FromQuat(const TQuat& q);
  std::string ToString() const;
  std::string ToField() const { return ToString(); }
  // "x,y,z"; anything but three parts raises the run-time error "Format error".
  static TVec3 FromField(const std::string& text);

  TVec3 operator+(const TVec3& b) const { return Plus(b); }
  TVec3 operator-(const TVec3& b) const { return Minus(b); }
  TVec3 operator-() const { return Inverse(); }
  TVec3 operator*(float f) const { return Scale(f); }
  TVec3& operator+=(const TVec3& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  TVec3& operator-=(const TVec3& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  bool operator==(const TVec3&) const = default;
};

struct TVec4 {
  float x = 0, y = 0, z = 0, w = 0;
  constexpr TVec4() = default;
  constexpr TVec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

  TVec4 Copy() const { return *this; }
  float Dot(const TVec4& b) const { return x * b.x + y * b.y + z * b.z + w * b.w; }
  TVec4 Cross(const TVec4& b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x, w}; }
  TVec4 Plus(const TVec4& b) const { return {x + b.x, y + b.y, z + b.z, w + b.w}; }
  TVec4 Times(const TVec4& b) const { return {x * b.x, y * b.y, z * b.z, w * b.w}; }
  TVec3 ToVec3() const { return {x, y, z}; }
  TVec3 xyz() const { return {x, y, z}; }
  std::string ToString() const;
  // Four comma-separated parts, trimmed; a missing or empty part reads as 1.
  static TVec4 FromString(const std::string& text);
  bool operator==(const TVec4&) const = default;
};

struct TQuat {
  float x = 0, y = 0, z = 0, w = 1;
  constexpr TQuat() = default;
  constexpr TQuat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

  TQuat Copy() const { return *this; }
  float Dot(const TQuat& q) const { return x * q.x + y * q.y + z * q.z + w * q.w; }
  bool IsNull() const { return x == 0 && y == 0 && z == 0 && w == 1; }
  TQuat Cross(const TQuat& q) const { return {y * q.z - z * q.y, z * q.x - x * q.z, x * q.y - y * q.x, w}; }
  // Conjugate: the inverse only for unit quaternions.
  TQuat Inverse() const { return {-x, -y, -z, w}; }
  TQuat Normalize() const {
    float l = std::sqrt(Dot(*this));
    return {x / l, y / l, z / l, w / l};
  }
  // Hamilton product self x q.
  TQuat Times(const TQuat& q) const {
    return {w * q.x + x * q.w + y * q.z - z * q.y, w * q.y + y * q.w + z * q.x - x * q.z,
            w * q.z + z * q.w + x * q.y - y * q.x, w * q.w - x * q.x - y * q.y - z * q.z};
  }
  static TQuat FromAngleAxis(float angle, const TVec3& axis);
  void ToAngleAxis(float* angle, TVec3* axis) const;
  static TQuat FromEuler(TVec3 v) { return v.ToQuat(); }
  float Yaw() const;
  float Pitch() const;  // unclamped asin argument
  float Roll() const;
  TVec3 ToEuler() const;
  TQuat Slerp(const TQuat& q, float t) const;
  // Angular velocity (degrees per time unit) turning self into q within dt.
  TVec3 CalcAverageOmega(TQuat q, float dt) const;
  std::string ToString() const;
  bool operator==(const TQuat&) const = default;
};

struct TMat3 {
  float ix = 0, iy = 0, iz = 0;
  float jx = 0, jy = 0, jz = 0;
  float kx = 0, ky = 0, kz = 0;
  std::string ToString() const;
  bool operator==(const TMat3&) const = default;
};

struct TMat4 {
  float ix = 0, iy = 0, iz = 0, iw = 0;
  float jx = 0, jy = 0, jz = 0, jw = 0;
  float kx = 0, ky = 0, kz = 0, kw = 0;
  float tx = 0, ty = 0, tz = 0, tw = 0;

  static TMat4 Identity() {
    TMat4 m;
    m.ix = m.jy = m.kz = m.tw = 1;
    return m;
  }
  void LoadIdentity() { *this = Identity(); }
  TMat4 Copy() const { return *this; }
  TMat3 ToMat3() const { return {ix, iy, iz, jx, jy, jz, kx, ky, kz}; }
  // The sixteen floats in OpenGL's column-major order.
  const float* Pointer() const { return &ix; }
  float* Pointer() { return &ix; }
  TMat4 Transpose() const;

  TVec3 Translation() const { return {tx, ty, tz}; }
  TVec3 I() const { return {ix, iy, iz}; }
  TVec3 J() const { return {jx, jy, jz}; }
  TVec3 K() const { return {kx, ky, kz}; }
  // Row n (0..3) as its three first floats with w repeating the third;
  // nothing for any other n.
  std::optional<TVec4> GetRow(int n) const;
  TVec3 Scale() const { return {I().Length(), J().Length(), K().Length()}; }

  // B first, then this.
  TMat4 Times(const TMat4& b) const {
    TMat4 r;
    const float* a = &ix;
    const float* bb = &b.ix;
    float* o = &r.ix;
    for (int row = 0; row < 4; ++row) {
      const float c0 = bb[row * 4], c1 = bb[row * 4 + 1], c2 = bb[row * 4 + 2], c3 = bb[row * 4 + 3];
      for (int col = 0; col < 4; ++col)
        o[row * 4 + col] = c0 * a[col] + c1 * a[4 + col] + c2 * a[8 + col] + c3 * a[12 + col];
    }
    return r;
  }
  TVec3 TimesPoint(const TVec3& p) const {
    return {p.x * ix + p.y * jx + p.z * kx + tx, p.x * iy + p.y * jy + p.z * ky + ty,
            p.x * iz + p.y * jz + p.z * kz + tz};
  }
  TVec3 TimesVector(const TVec3& v) const {
    return {v.x * ix + v.y * jx + v.z * kx, v.x * iy + v.y * jy + v.z * ky, v.x * iz + v.y * jz + v.z * kz};
  }
  TVec3 TimesNormal(const TVec3& n) const;
  TPlane TimesPlane(const TPlane& p) const;
  TLine TimesLine(const TLine& l) const;

  float Determinant() const { return ix * (jy * kz - jz * ky) - iy * (jx * kz - jz * kx) + iz * (jx * ky - jy * kx); }
  TMat4 Cofactor() const;
  // 3x3 part by adjugate over determinant, translation undone, tw = 1;
  // iw, jw, kw are 0. A singular matrix gives inf/NaN.
  TMat4 Inverse() const;
  // Inverse of a rigid transform (transpose of the rotation).
  TMat4 MyInverse() const;

  static TMat4 FromTranslation(const TVec3& v) {
    TMat4 m = Identity();
    m.tx = v.x;
    m.ty = v.y;
    m.tz = v.z;
    return m;
  }
  void MakeTranslation(const TVec3& v) { *this = FromTranslation(v); }
  static TMat4 FromScale(const TVec3& v) {
    TMat4 m;
    m.ix = v.x;
    m.jy = v.y;
    m.kz = v.z;
    m.tw = 1;
    return m;
  }
  void MakeScale(const TVec3& v) { *this = FromScale(v); }
  static TMat4 FromUniformScale(float s) { return FromScale({s, s, s}); }
  // Rotation matrix of q: translation 0, tw 1, iw = jw = kw = 0.
  static TMat4 FromRotation(const TQuat& q);
  // Writes the rotation rows, t = 0 and tw = 1; iw, jw, kw stay as they are.
  void MakeRotation(const TQuat& q);
  // Scale first, then rotation, then translation.
  static TMat4 FromTransRotScale(const TVec3& t, const TQuat& q, const TVec3& s);
  void MakeTransRotScale(const TVec3& t, const TQuat& q, const TVec3& s) { *this = FromTransRotScale(t, q, s); }

  static TMat4 FromYaw(float a);
  static TMat4 FromPitch(float a);
  static TMat4 FromRoll(float a);
  static TMat4 FromYawPitchRoll(float yaw, float pitch, float roll);
  // Points local axis `axis` (1 X, 2 Y, 3 Z) along v.
  static TMat4 FromDir(const TVec3& v, int axis = 3);
  // Rewrites the i, j, k rows of `m` (k along dir, j up-ish) and tw = 1.
  static void FromDirection(const TVec3& dir, const TVec3& up, TMat4* m);
  static TMat4 FromDirection(const TVec3& dir, const TVec3& up = {0, 1, 0}) {
    TMat4 m;
    FromDirection(dir, up, &m);
    return m;
  }

  TQuat Rotation() const;   // of a copy with normalised axes
  TQuat Rotation2() const;  // of the axes as they are
  void SelfNormalize();
  TMat4 Normalize() const {
    TMat4 m = *this;
    m.SelfNormalize();
    return m;
  }
  std::string ToString() const;
  bool operator==(const TMat4&) const = default;
};

// OpenGL projections of the view box (left, right, bottom, top, near, far).
TMat4 PerspectiveMatrix(float l, float r, float b, float t, float n, float f);
TMat4 OrthoMatrix(float l, float r, float b, float t, float n, float f);

// Constructors with the NaN rule: an omitted (NaN) component repeats the one
// before it, so Vec3(s) is (s, s, s) and Vec4(1, 2) is (1, 2, 2, 2).
inline TVec2 Vec2(float x, float y) {
  if (std::isnan(y)) y = x;
  return {x, y};
}
inline TVec3 Vec3(float x, float y, float z) {
  if (std::isnan(y)) y = x;
  if (std::isnan(z)) z = y;
  return {x, y, z};
}
inline TVec4 Vec4(float x, float y, float z, float w) {
  if (std::isnan(y)) y = x;
  if (std::isnan(z)) z = y;
  if (std::isnan(w)) w = z;
  return {x, y, z, w};
}
inline TQuat Quat(float x, float y, float z, float w) { return {x, y, z, w}; }
inline float Dot(const TVec3& a, const TVec3& b) { return a.Dot(b); }
inline TVec3 Cross(const TVec3& a, const TVec3& b) { return a.Cross(b); }
inline TVec3 Normalize(const TVec3& v) { return v.Normalize(); }
inline float PointDistanceSquared(const TVec3& a, const TVec3& b) {
  float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}
inline float PointDistance(const TVec3& a, const TVec3& b) { return std::sqrt(PointDistanceSquared(a, b)); }

// Space conversions between matrices; null stands for world space. The scene
// layer wraps these for entities.
TVec3 TFormPointMat(const TVec3& p, const TMat4* src, const TMat4* dst);
TVec3 TFormVectorMat(const TVec3& v, const TMat4* src, const TMat4* dst);
TVec3 TFormNormalMat(const TVec3& v, const TMat4* src, const TMat4* dst);
TQuat TFormQuatMat(const TQuat& q, const TMat4* src, const TMat4* dst);
TPlane TFormPlaneMat(const TPlane& p, const TMat4* src, const TMat4* dst);

inline TVec4 TVec3::ToVec4() const { return {x, y, z, 1}; }
inline TMat4 TVec3::ToMat4() const { return TMat4::FromDir(*this, 3); }
