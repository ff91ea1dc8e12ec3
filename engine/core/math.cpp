/*
 * Implements the vector, quaternion and matrix operations: text forms and parsing that use '.' as
 * the decimal point, Euler and quaternion conversions and interpolation in degrees, building,
 * inverting and decomposing 4x4 matrices, and converting points, directions, rotations and planes
 * between the spaces of two matrices, null meaning world. Matrices act on row vectors, a point
 * mapping to x·i + y·j + z·k + t, as InverseTranslation shows.
 */
#include "engine/core/math.h"

#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/core/geometry.h"
#include "engine/core/log.h"

std::string FormatFloat(float v) {
  char buf[64];
  // Nine significant digits read a float back exactly, and # keeps the point and trailing zeros: 1
  // prints as 1.00000000.
  std::snprintf(buf, sizeof buf, "%#.9g", static_cast<double>(v));
  // snprintf follows LC_NUMERIC; text files always use the point.
  const char* dp = std::localeconv()->decimal_point;
  // Only the first occurrence of the locale's point is replaced; a formatted number has at most
  // one.
  if (dp && !(dp[0] == '.' && dp[1] == 0)) {
    std::string s(buf);
    size_t n = std::strlen(dp);
    size_t at = s.find(dp);
    if (n && at != std::string::npos) s.replace(at, n, ".");
    return s;
  }
  return buf;
}

bool ParseFloat(const std::string& text, float* out) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  // from_chars skips no whitespace, hence the trimming; blank text is refused.
  if (b == e) return false;
  const char* first = text.data() + b;
  // from_chars rejects a leading '+', so one is stepped over.
  if (*first == '+') ++first;
  float v = 0;
  // Like the C conversion, the longest numeric prefix counts: "2x" is 2 and
  // "1.0f" is 1; text with no number at its start is refused.
  auto r = std::from_chars(first, text.data() + e, v);
  // Out-of-range text also fails here and leaves *out untouched.
  if (r.ec != std::errc()) return false;
  *out = v;
  return true;
}

namespace {
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    // There is always at least one part: "" gives one empty part, "1,,2" three with an empty
    // middle.
    size_t at = s.find(sep, start);
    if (at == std::string::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}
std::string Join(std::initializer_list<float> values, const char* sep) {
  std::string s;
  bool first = true;
  for (float v : values) {
    if (!first) s += sep;
    s += FormatFloat(v);
    first = false;
  }
  return s;
}
}  // namespace

// ---- vectors ----------------------------------------------------------------

std::string TVec2::ToString() const { return Join({x, y}, ","); }
std::string TVec3::ToString() const { return Join({x, y, z}, ","); }
std::string TVec4::ToString() const { return Join({x, y, z, w}, ","); }

TVec3 TVec3::FromField(const std::string& text) {
  std::vector<std::string> parts = Split(text, ',');
  // RuntimeError throws, so anything but three parts ends the read: "1,2" fails, "a,2,3" reads
  // (0,2,3).
  if (parts.size() != 3) RuntimeError("Format error");
  TVec3 v;
  float* f[3] = {&v.x, &v.y, &v.z};
  for (int i = 0; i < 3; ++i) {
    // An unreadable part reads as 0, like the C conversion it replaces.
    if (!ParseFloat(parts[i], f[i])) *f[i] = 0;
  }
  return v;
}

TVec4 TVec4::FromString(const std::string& text) {
  std::vector<std::string> parts = Split(text, ',');
  // Missing parts become empty strings; extra parts are dropped.
  parts.resize(4);
  TVec4 v;
  float* f[4] = {&v.x, &v.y, &v.z, &v.w};
  for (int i = 0; i < 4; ++i) {
    float value = 1.0f;
    // Blank parts default to 1, unreadable ones to 0: "0.5,x" gives (0.5, 0, 1, 1).
    bool blank = parts[i].find_first_not_of(" \t\r\n") == std::string::npos;
    if (!blank && !ParseFloat(parts[i], &value)) value = 0;
    *f[i] = value;
  }
  return v;
}

TQuat TVec3::ToQuat() {
  // The wrapped angles are written back into this vector; fmod keeps the sign, so -370 becomes
  // -10.
  x = std::fmod(x, 360.0f);
  y = std::fmod(y, 360.0f);
  z = std::fmod(z, 360.0f);
  float cr = CosDeg(-z / 2), sr = SinDeg(-z / 2);
  float cp = CosDeg(-x / 2), sp = SinDeg(-x / 2);
  float cy = CosDeg(y / 2), sy = SinDeg(y / 2);
  return {cr * sp * cy - cp * sr * sy, sy * cr * cp + cy * sr * sp, cy * cp * sr + cr * sp * sy,
          cy * cr * cp - sy * sr * sp};
}

TVec3 TVec3::FromQuat(const TQuat& q) { return q.ToEuler(); }

// ---- quaternions --------------------------------------------------------------

TQuat TQuat::FromAngleAxis(float angle, const TVec3& axis) {
  float s = SinDeg(angle / 2);
  return {axis.x * s, axis.y * s, axis.z * s, CosDeg(angle / 2)};
}

void TQuat::ToAngleAxis(float* angle, TVec3* axis) const {
  float h = ACosDeg(w);
  *angle = 2 * h;
  // A zero angle has no axis, so the zero vector is returned instead of dividing by sin 0.
  if (*angle > 0) {
    float s = SinDeg(h);
    *axis = {x / s, y / s, z / s};
  } else {
    *axis = {0, 0, 0};
  }
}

float TQuat::Yaw() const { return ATan2Deg(2 * y * w - 2 * z * x, 1 - 2 * y * y - 2 * x * x); }
float TQuat::Pitch() const { return -ASinDeg(2 * z * y + 2 * x * w); }
float TQuat::Roll() const { return -ATan2Deg(2 * z * w - 2 * y * x, 1 - 2 * z * z - 2 * x * x); }

TVec3 TQuat::ToEuler() const {
  float s = 2 * z * y + 2 * x * w;
  // Rounding can push the sine past ±1, where the arcsine is undefined; Pitch() has no such clamp.
  s = s < -1 ? -1 : (s > 1 ? 1 : s);
  return {-ASinDeg(s), Yaw(), Roll()};
}

TQuat TQuat::Slerp(const TQuat& q, float t) const {
  float d = Dot(q);
  // Taking the absolute cosine and negating b below follows the short arc, since q and -q are the
  // same rotation.
  float c = std::fabs(d);
  float a = 1 - t, b = t;
  // At c = 1 sin th is 0, so the linear weights 1 - t and t are kept.
  if (c < 1) {
    float th = std::acos(c);
    float st = std::sin(th);
    a = std::sin(a * th) / st;
    b = std::sin(t * th) / st;
  }
  if (d < 0) b = -b;
  return {x * a + q.x * b, y * a + q.y * b, z * a + q.z * b, w * a + q.w * b};
}

TVec3 TQuat::CalcAverageOmega(TQuat q, float dt) const {
  // The turn that takes self to q, on the short arc, in world axes: with
  // a.Times(b) applying a first and then b, q = self.Times(d), so d = self^-1 * q.
  if (Dot(q) < 0) q = {-q.x, -q.y, -q.z, -q.w};
  TQuat d = Inverse().Times(q);
  // s is the sine of half the turn and d.xyz / s its axis; f folds that division into angle / dt.
  // A 90-degree turn over dt 0.5 gives length 0.707·90/(0.707·0.5) = 180.
  float s = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // With almost no turn the axis cannot be found, so zero is returned.
  if (s * s < 1e-10f) return {0, 0, 0};
  float angle = 2 * ATan2Deg(s, d.w);
  float f = angle / (s * dt);
  return {d.x * f, d.y * f, d.z * f};
}

std::string TQuat::ToString() const { return "Quat(" + Join({x, y, z, w}, ",") + ")"; }

// ---- matrices -----------------------------------------------------------------

std::string TMat3::ToString() const {
  std::string s = "Mat4{\n";
  s += Join({ix, iy, iz}, ",") + ",\n";
  s += Join({jx, jy, jz}, ",") + ",\n";
  s += Join({kx, ky, kz}, ",") + ",\n";
  return s + "}\n";
}

std::string TMat4::ToString() const {
  std::string s = "Mat4{\n";
  s += Join({ix, iy, iz, iw}, ",") + "\n";
  s += Join({jx, jy, jz, jw}, ",") + "\n";
  s += Join({kx, ky, kz, kw}, ",") + "\n";
  s += Join({tx, ty, tz, tw}, ",") + "\n";
  return s + "}\n";
}

TMat4 TMat4::Transpose() const {
  TMat4 r;
  // The sixteen fields from ix are read as four rows i, j, k, t.
  const float* a = &ix;
  float* o = &r.ix;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) o[col * 4 + row] = a[row * 4 + col];
  return r;
}

std::optional<TVec4> TMat4::GetRow(int n) const {
  if (n < 0 || n > 3) return std::nullopt;
  const float* r = &ix + n * 4;
  return Vec4(r[0], r[1], r[2]);
}

TVec3 TMat4::TimesNormal(const TVec3& n) const {
  TMat4 m = Inverse();
  // Multiplies by the inverse with rows and columns exchanged, which keeps normals perpendicular
  // under uneven scale; the result is not normalized.
  return {m.ix * n.x + m.iy * n.y + m.iz * n.z, m.jx * n.x + m.jy * n.y + m.jz * n.z,
          m.kx * n.x + m.ky * n.y + m.kz * n.z};
}

TPlane TMat4::TimesPlane(const TPlane& p) const {
  TMat4 m = Inverse();
  // The plane as (n, d) is dotted with each row of the inverse, then normalized.
  TVec4 pv(p.nx, p.ny, p.nz, p.d);
  TPlane r(TVec4(m.ix, m.iy, m.iz, m.iw).Dot(pv), TVec4(m.jx, m.jy, m.jz, m.jw).Dot(pv),
           TVec4(m.kx, m.ky, m.kz, m.kw).Dot(pv), TVec4(m.tx, m.ty, m.tz, m.tw).Dot(pv));
  return r.Normalize();
}

TLine TMat4::TimesLine(const TLine& l) const {
  return TLine::FromEndPoints(TimesPoint(l.Origin()), TimesPoint(l.EndPoint()));
}

TMat4 TMat4::Cofactor() const {
  // Only the upper 3x3 is filled; other fields keep their defaults.
  TMat4 c;
  c.ix = jy * kz - jz * ky;
  c.iy = -(jx * kz - jz * kx);
  c.iz = jx * ky - jy * kx;
  c.jx = -(iy * kz - iz * ky);
  c.jy = ix * kz - iz * kx;
  c.jz = -(ix * ky - iy * kx);
  c.kx = iy * jz - iz * jy;
  c.ky = -(ix * jz - iz * jx);
  c.kz = ix * jy - iy * jx;
  return c;
}

namespace {
void InverseTranslation(const TMat4& src, TMat4& r) {
  // The new translation is minus the old one taken through r's 3x3, so mapping by src then r
  // returns a point to itself; r's 3x3 must be filled first.
  r.tx = -(src.tx * r.ix + src.ty * r.jx + src.tz * r.kx);
  r.ty = -(src.tx * r.iy + src.ty * r.jy + src.tz * r.ky);
  r.tz = -(src.tx * r.iz + src.ty * r.jz + src.tz * r.kz);
  r.tw = 1;
}
}  // namespace

TMat4 TMat4::Inverse() const {
  // Adjugate of the upper 3x3 over Determinant(); a zero determinant makes the elements infinite
  // or NaN.
  float b = 1 / Determinant();
  TMat4 r;
  r.ix = b * (jy * kz - jz * ky);
  r.iy = -b * (iy * kz - iz * ky);
  r.iz = b * (iy * jz - iz * jy);
  r.jx = -b * (jx * kz - jz * kx);
  r.jy = b * (ix * kz - iz * kx);
  r.jz = -b * (ix * jz - iz * jx);
  r.kx = b * (jx * ky - jy * kx);
  r.ky = -b * (ix * ky - iy * kx);
  r.kz = b * (ix * jy - iy * jx);
  InverseTranslation(*this, r);
  return r;
}

TMat4 TMat4::MyInverse() const {
  // A transpose inverts the 3x3 only for a pure rotation; it moves the translation into iw, jw,
  // kw, which are cleared.
  TMat4 r = Transpose();
  r.iw = r.jw = r.kw = 0;
  InverseTranslation(*this, r);
  return r;
}

namespace {
void WriteRotation(const TQuat& q, TMat4& m) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  m.ix = 1 - 2 * (z * z + y * y);
  m.iy = 2 * (x * y - z * w);
  m.iz = 2 * (z * x + y * w);
  m.jx = 2 * (z * w + x * y);
  m.jy = 1 - 2 * (z * z + x * x);
  m.jz = 2 * (z * y - x * w);
  m.kx = 2 * (z * x - y * w);
  m.ky = 2 * (z * y + x * w);
  m.kz = 1 - 2 * (y * y + x * x);
}
}  // namespace

TMat4 TMat4::FromRotation(const TQuat& q) {
  TMat4 m;
  WriteRotation(q, m);
  m.tw = 1;
  return m;
}

void TMat4::MakeRotation(const TQuat& q) {
  // Works in place, clearing the translation but leaving iw, jw and kw as they were.
  WriteRotation(q, *this);
  tx = ty = tz = 0;
  tw = 1;
}

TMat4 TMat4::FromTransRotScale(const TVec3& t, const TQuat& q, const TVec3& s) {
  TMat4 m;
  WriteRotation(q, m);
  // Rows i, j, k are scaled by s.x, s.y, s.z, so scale acts before the rotation.
  m.ix *= s.x;
  m.iy *= s.x;
  m.iz *= s.x;
  m.jx *= s.y;
  m.jy *= s.y;
  m.jz *= s.y;
  m.kx *= s.z;
  m.ky *= s.z;
  m.kz *= s.z;
  m.tx = t.x;
  m.ty = t.y;
  m.tz = t.z;
  m.tw = 1;
  return m;
}

TMat4 TMat4::FromYaw(float a) {
  float c = CosDeg(a), s = SinDeg(a);
  TMat4 m = Identity();
  m.ix = c;
  m.iz = s;
  m.kx = -s;
  m.kz = c;
  return m;
}

TMat4 TMat4::FromPitch(float a) {
  float c = CosDeg(a), s = SinDeg(a);
  TMat4 m = Identity();
  m.jy = c;
  m.jz = s;
  m.ky = -s;
  m.kz = c;
  return m;
}

TMat4 TMat4::FromRoll(float a) {
  float c = CosDeg(a), s = SinDeg(a);
  TMat4 m = Identity();
  m.ix = c;
  m.iy = s;
  m.jx = -s;
  m.jy = c;
  return m;
}

TMat4 TMat4::FromYawPitchRoll(float yaw, float pitch, float roll) {
  std::optional<TMat4> m;
  // Zero angles are skipped; all zero gives Identity.
  if (yaw != 0) m = FromYaw(yaw);
  if (pitch != 0) m = m ? m->Times(FromPitch(pitch)) : FromPitch(pitch);
  if (roll != 0) m = m ? m->Times(FromRoll(roll)) : FromRoll(roll);
  return m ? *m : Identity();
}

TMat4 TMat4::FromDir(const TVec3& v, int axis) {
  // Yaw and pitch that turn the k row onto v: v = (1,0,0) gives yaw -90, and FromYaw(-90) has k =
  // (1, 0, 0).
  float pitch = ATan2Deg(-v.y, std::sqrt(v.x * v.x + v.z * v.z));
  float yaw = ATan2Deg(-v.x, v.z);
  TMat4 m = FromYawPitchRoll(yaw, pitch, 0);
  // Axis 1 aims i along v, axis 2 aims j; swapping two rows flips handedness, so one row is
  // negated to restore it.
  if (axis == 1) {
    std::swap(m.ix, m.kx);
    std::swap(m.iy, m.ky);
    std::swap(m.iz, m.kz);
    m.jx = -m.jx;
    m.jy = -m.jy;
    m.jz = -m.jz;
  } else if (axis == 2) {
    std::swap(m.jx, m.kx);
    std::swap(m.jy, m.ky);
    std::swap(m.jz, m.kz);
    m.ix = -m.ix;
    m.iy = -m.iy;
    m.iz = -m.iz;
  }
  return m;
}

void TMat4::FromDirection(const TVec3& dir, const TVec3& up, TMat4* m) {
  TVec3 k = dir.Normalize();
  TVec3 u = up.Normalize();
  // k follows dir; only the 3x3 and tw are written, so translation and iw, jw, kw stay as they
  // were.
  TVec3 i = u.Cross(k).Normalize();
  TVec3 j = k.Cross(i).Normalize();
  m->ix = i.x;
  m->iy = i.y;
  m->iz = i.z;
  m->jx = j.x;
  m->jy = j.y;
  m->jz = j.z;
  m->kx = k.x;
  m->ky = k.y;
  m->kz = k.z;
  m->tw = 1;
}

TQuat TMat4::Rotation() const { return Normalize().Rotation2(); }

TQuat TMat4::Rotation2() const {
  // Picks the largest of the trace and three diagonal combinations so the root and the divisions
  // by h stay away from zero; identity gives g = 3, h = 2 and (0, 0, 0, 1).
  float g = ix + jy + kz;
  int kase = 0;
  if (ix - jy - kz > g) {
    g = ix - jy - kz;
    kase = 1;
  }
  if (jy - ix - kz > g) {
    g = jy - ix - kz;
    kase = 2;
  }
  if (kz - ix - jy > g) {
    g = kz - ix - jy;
    kase = 3;
  }
  float h = std::sqrt(1 + g);
  float r = 0.25f / (0.5f * h);
  switch (kase) {
    case 0:
      return {r * (ky - jz), r * (iz - kx), r * (jx - iy), 0.5f * h};
    case 1:
      return {0.5f * h, r * (iy + jx), r * (kx + iz), r * (ky - jz)};
    case 2:
      return {r * (iy + jx), 0.5f * h, r * (jz + ky), r * (iz - kx)};
    default:
      // All components are negated relative to the other cases' pattern; -q is the same rotation.
      return {-r * (kx + iz), -r * (jz + ky), -0.5f * h, r * (iy - jx)};
  }
}

void TMat4::SelfNormalize() {
  auto norm = [](float& a, float& b, float& c) {
    float l = std::sqrt(a * a + b * b + c * c);
    // A zero row is left as it is rather than divided by zero.
    if (l != 0) {
      a /= l;
      b /= l;
      c /= l;
    }
  };
  norm(ix, iy, iz);
  norm(jx, jy, jz);
  norm(kx, ky, kz);
  iw = jw = kw = 0;
  tw = 1;
}

// ---- free functions -------------------------------------------------------------

float Curve(float target, float current, float divisions) {
  // Non-positive or NaN divisions jump straight to target.
  if (!(divisions > 0)) return target;
  float next = current - (current - target) / divisions;
  auto sign = [](float v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
  // Moves 1/divisions of the gap and snaps to target when that reaches or crosses it: target 10,
  // current 0, divisions 4 gives 2.5; divisions 0.5 would give 20, past it, so 10.
  return sign(next - target) == sign(current - target) ? next : target;
}

namespace {
TMat4 WithoutTranslation(const TMat4& m) {
  TMat4 r = m;
  r.tx = r.ty = r.tz = 0;
  return r;
}
}  // namespace

TVec3 TFormPointMat(const TVec3& p, const TMat4* src, const TMat4* dst) {
  TVec3 r = src ? src->TimesPoint(p) : p;
  // dst's inverse is recomputed on every call.
  return dst ? dst->Inverse().TimesPoint(r) : r;
}

TVec3 TFormVectorMat(const TVec3& v, const TMat4* src, const TMat4* dst) {
  TVec3 r = src ? src->TimesVector(v) : v;
  return dst ? dst->Inverse().TimesVector(r) : r;
}

TVec3 TFormNormalMat(const TVec3& v, const TMat4* src, const TMat4* dst) {
  return TFormVectorMat(v, src, dst).Normalize();
}

TQuat TFormQuatMat(const TQuat& q, const TMat4* src, const TMat4* dst) {
  TQuat r = q;
  // Translation is dropped so only src's 3x3 turns the rotation; Rotation reads the product back.
  if (src) r = WithoutTranslation(*src).Times(TMat4::FromRotation(r)).Rotation();
  if (dst) r = WithoutTranslation(*dst).Inverse().Times(TMat4::FromRotation(r)).Rotation();
  return r;
}

TPlane TFormPlaneMat(const TPlane& p, const TMat4* src, const TMat4* dst) {
  // Three points of the plane are converted and the plane is rebuilt through
  // them. Converting the normal as a direction would tilt the plane under a
  // scale that differs per axis; points stay exact under any affine change.
  TVec3 n = p.Normal();
  float nn = n.Dot(n);
  if (nn == 0) return p;  // no plane to convert
  // Plane point nearest the origin: n·onPlane + d = -d + d = 0; plane (0,2,0,-4) gives onPlane
  // (0,2,0).
  TVec3 onPlane = n.Scale(-p.d / nn);
  // Two directions within the plane: n crossed with the axis it leans on least.
  const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  TVec3 axis = (ax <= ay && ax <= az) ? TVec3{1, 0, 0} : (ay <= az ? TVec3{0, 1, 0} : TVec3{0, 0, 1});
  // Crossing with the least-used axis keeps a away from zero; a and b are perpendicular to n, so
  // both lie in the plane.
  TVec3 a = n.Cross(axis), b = n.Cross(a);
  TVec3 o2 = TFormPointMat(onPlane, src, dst);
  TVec3 a2 = TFormPointMat(onPlane + a, src, dst) - o2;
  TVec3 b2 = TFormPointMat(onPlane + b, src, dst) - o2;
  TVec3 side2 = TFormPointMat(onPlane + n, src, dst) - o2;
  TVec3 n2 = a2.Cross(b2).Normalize();
  if (n2.Dot(side2) < 0) n2 = -n2;  // the positive side stays positive, mirrored or not
  return {n2.x, n2.y, n2.z, -n2.Dot(o2)};
}

// OpenGL projections of the view box (left, right, bottom, top, near, far).
TMat4 PerspectiveMatrix(float l, float r, float b, float t, float n, float f) {
  TMat4 m;
  // The k row holds the frustum's third column, and kw = -1 makes the output w equal -z.
  m.ix = 2 * n / (r - l);
  m.jy = 2 * n / (t - b);
  m.kx = (r + l) / (r - l);
  m.ky = (t + b) / (t - b);
  m.kz = -(f + n) / (f - n);
  m.kw = -1;
  m.tz = -2 * f * n / (f - n);
  return m;
}

TMat4 OrthoMatrix(float l, float r, float b, float t, float n, float f) {
  TMat4 m = TMat4::Identity();
  m.ix = 2 / (r - l);
  m.jy = 2 / (t - b);
  m.kz = -2 / (f - n);
  m.tx = -(r + l) / (r - l);
  m.ty = -(t + b) / (t - b);
  m.tz = -(f + n) / (f - n);
  return m;
}
