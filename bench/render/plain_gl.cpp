// The benchmark scene drawn by hand in plain OpenGL, with no engine around
// it: the same passes (three shadow cascades in one atlas, static point-light
// cube maps, a 1280 x 1024 G-buffer, depth copy, a full-screen directional
// pass and additive point-light volumes) as a yardstick for the renderer.
#include "bench/render/plain_gl.h"

#include "bench/common/fragment_count.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/math.h"

namespace {

// Column-major 4 x 4 matrix: row r, column c is at m[c * 4 + r], the layout glLoadMatrixf and
// glUniformMatrix4fv with GL_FALSE read.
struct M4 {
  float m[16];
};
// Returns a * b, so the product applies b first. Mul(lp, lv) takes world points into light view
// space, then into light clip space.
M4 Mul(const M4& a, const M4& b) {
  M4 r{};
  for (int c = 0; c < 4; ++c)
    for (int rr = 0; rr < 4; ++rr) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[k * 4 + rr] * b.m[c * 4 + k];
      r.m[c * 4 + rr] = s;
    }
  return r;
}
// View matrix looking from eye towards at down -z. s is the right axis and u is the up axis made
// orthogonal again. The last column is the rotation applied to -eye. up must not be parallel to at
// - eye, or the cross product is zero.
M4 LookAt(TVec3 eye, TVec3 at, TVec3 up) {
  TVec3 f = (at - eye).Normalize(), s = f.Cross(up).Normalize(), u = s.Cross(f);
  M4 r{{s.x, u.x, -f.x, 0, s.y, u.y, -f.y, 0, s.z, u.z, -f.z, 0, -s.Dot(eye), -u.Dot(eye), f.Dot(eye), 1}};
  return r;
}
// Perspective projection from near-plane bounds. m[11] = -1 copies -z into w. With symmetric
// bounds, m[8] and m[9] are zero, which the closed-form inverse in the constructor relies on.
M4 Frustum(float l, float r, float b, float t, float n, float f) {
  M4 m{};
  m.m[0] = 2 * n / (r - l);
  m.m[5] = 2 * n / (t - b);
  m.m[8] = (r + l) / (r - l);
  m.m[9] = (t + b) / (t - b);
  m.m[10] = -(f + n) / (f - n);
  m.m[11] = -1;
  m.m[14] = -2 * f * n / (f - n);
  return m;
}
// Orthographic projection mapping the box to the cube from -1 to 1, with depth negated so the view
// looks down -z.
M4 Ortho(float l, float r, float b, float t, float n, float f) {
  M4 m{};
  m.m[0] = 2 / (r - l);
  m.m[5] = 2 / (t - b);
  m.m[10] = -2 / (f - n);
  m.m[12] = -(r + l) / (r - l);
  m.m[13] = -(t + b) / (t - b);
  m.m[14] = -(f + n) / (f - n);
  m.m[15] = 1;
  return m;
}

// Compile errors are printed, but the shader is still attached and the program linked, with no
// link check. A null fs gives a vertex-only program, which the depth-only shadow passes use.
GLuint Program(const char* vs, const char* fs) {
  auto compile = [](GLenum type, const char* src) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[2048];
      glGetShaderInfoLog(s, sizeof log, nullptr, log);
      std::fprintf(stderr, "plain GL shader: %s\n", log);
    }
    return s;
  };
  GLuint p = glCreateProgram();
  glAttachShader(p, compile(GL_VERTEX_SHADER, vs));
  if (fs) glAttachShader(p, compile(GL_FRAGMENT_SHADER, fs));
  glLinkProgram(p);
  return p;
}

// Adds the per-instance offset uniform to the object-space vertex before the fixed-function
// transform, so one sphere buffer serves all 100 spheres.
const char* kGeomVS = R"(#version 120
uniform vec3 offset;
varying vec3 n;
void main() {
  n = gl_NormalMatrix * gl_Normal;
  gl_Position = gl_ModelViewProjectionMatrix * vec4(gl_Vertex.xyz + offset, 1.0);
})";
// Target 0 gets a constant albedo. Target 1 gets the view-space normal mapped from [-1, 1] into
// [0, 1] so it fits RGBA8.
const char* kGeomFS = R"(#version 120
varying vec3 n;
void main() {
  gl_FragData[0] = vec4(0.8, 0.8, 0.8, 1.0);
  gl_FragData[1] = vec4(normalize(n) * 0.5 + 0.5, 1.0);
})";
// The quad's vertices are already in clip space, and its texture coordinate on unit 0 runs from 0
// to 1 across the G-buffer.
const char* kQuadVS = R"(#version 120
void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = vec4(gl_Vertex.xy, 0.0, 1.0); })";
// Writes the G-buffer depth into the window's depth buffer so the point-light volumes can
// depth-test against the scene.
const char* kDepthFS = R"(#version 120
uniform sampler2D depth;
void main() { gl_FragDepth = texture2D(depth, gl_TexCoord[0].xy).r; gl_FragColor = vec4(0.0); })";
// Depth 1.0 is the cleared background, shown unlit. Otherwise the view-space position is rebuilt
// and the cascade chosen by -e.z against splits; a point 45 units away uses cascade 1. Each
// cascade fills one quarter of the atlas, at the tile offsets the shadow viewports use. toLight is
// turned into view space by the modelview, which still holds the G-buffer pass's view.
const char* kSunFS = R"(#version 120
uniform sampler2D albedo, depth, normal;
uniform sampler2DShadow atlas;
uniform mat4 invProj, invView, lightVP[3];
uniform vec3 toLight;
uniform vec4 splits;
void main() {
  vec2 uv = gl_TexCoord[0].xy;
  float d = texture2D(depth, uv).r;
  vec4 a = texture2D(albedo, uv);
  if (d >= 1.0) { gl_FragColor = a; return; }
  vec4 e = invProj * vec4(uv * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
  e /= e.w;
  vec4 w = invView * e;
  int c = -e.z < splits.x ? 0 : (-e.z < splits.y ? 1 : 2);
  vec4 s = lightVP[c] * w;
  vec2 tile = c == 0 ? vec2(0.0) : (c == 1 ? vec2(0.5, 0.0) : vec2(0.0, 0.5));
  float lit = shadow2D(atlas, vec3((s.xy * 0.5 + 0.5) * 0.5 + tile, s.z * 0.5 + 0.5 - 0.0005)).r;
  vec3 N = normalize(texture2D(normal, uv).xyz * 2.0 - 1.0);
  float ndl = max(dot(N, normalize((gl_ModelViewMatrix * vec4(toLight, 0.0)).xyz)), 0.0);
  gl_FragColor = vec4(a.rgb * (0.4 + 0.6 * ndl * lit), 1.0);
})";
const char* kPointVS = R"(#version 120
void main() { gl_Position = ftransform(); })";
// ref is the depth the cube face's projection stores for the major-axis distance ma, with the same
// n = 0.1 and f = 40 as the cube maps. ma = 40 gives 1.0 and ma = 0.1 gives 0.0. Attenuation falls
// linearly to zero at 40, and fragments outside that range are discarded.
const char* kPointFS = R"(#version 120
#extension GL_EXT_gpu_shader4 : enable
uniform sampler2D albedo, depth, normal;
uniform samplerCubeShadow cube;
uniform mat4 invProj, invView;
uniform vec3 lightPos;
uniform vec2 size;
void main() {
  vec2 uv = gl_FragCoord.xy / size;
  float d = texture2D(depth, uv).r;
  vec4 e = invProj * vec4(uv * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
  e /= e.w;
  vec3 w = (invView * e).xyz;
  vec3 r = w - lightPos;
  float dist = length(r);
  float att = clamp(1.0 - dist / 40.0, 0.0, 1.0);
  if (att <= 0.0) discard;
  float ma = max(abs(r.x), max(abs(r.y), abs(r.z)));
  float n = 0.1, f = 40.0;
  float ref = ((f + n) / (f - n) - 2.0 * f * n / ((f - n) * ma)) * 0.5 + 0.5;
  float lit = shadowCube(cube, vec4(r, ref - 0.0005)).r;
  vec3 N = normalize(texture2D(normal, uv).xyz * 2.0 - 1.0);
  vec3 L = normalize((gl_ModelViewMatrix * vec4(-r, 0.0)).xyz);
  gl_FragColor = vec4(texture2D(albedo, uv).rgb * vec3(0.5, 0.45, 0.4) * max(dot(N, L), 0.0) * att * lit, 1.0);
})";

// Six floats per vertex, position then normal, so the stride is 24 bytes and the normal starts at
// byte 12. 16-bit indices limit a mesh to 65,536 vertices; the sphere has 33 x 33 = 1,089. Draw
// leaves its buffers bound and both client states on, and Frame resets them.
struct Mesh {
  GLuint vbo = 0, ibo = 0;
  int indices = 0;
  void Draw() const {
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 24, nullptr);
    glNormalPointer(GL_FLOAT, 24, reinterpret_cast<void*>(12));
    glDrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_SHORT, nullptr);
  }
};

// Buffer sizes are in bytes: 4 per float and 2 per index.
Mesh Upload(const std::vector<float>& v, const std::vector<unsigned short>& i) {
  Mesh m;
  glGenBuffers(1, &m.vbo);
  glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * 4), v.data(), GL_STATIC_DRAW);
  glGenBuffers(1, &m.ibo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(i.size() * 2), i.data(), GL_STATIC_DRAW);
  m.indices = int(i.size());
  return m;
}

// With compare set, the texture is a shadow map that returns the LEQUAL comparison, linearly
// filtered. Without it, shaders read raw depth values with nearest filtering. All six cube faces
// share w x h.
GLuint DepthTexture(GLenum target, int w, int h, bool compare) {
  GLuint t;
  glGenTextures(1, &t);
  glBindTexture(target, t);
  if (target == GL_TEXTURE_CUBE_MAP) {
    for (int f = 0; f < 6; ++f)
      glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_DEPTH_COMPONENT24, w, h, 0, GL_DEPTH_COMPONENT,
                   GL_UNSIGNED_INT, nullptr);
  } else {
    glTexImage2D(target, 0, GL_DEPTH_COMPONENT24, w, h, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
  }
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, compare ? GL_LINEAR : GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, compare ? GL_LINEAR : GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (compare) {
    glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
    glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  }
  return t;
}

// glUniform1i writes to the program in use, so p must be bound with glUseProgram first.
void Uniform(GLuint p, const char* n, int v) { glUniform1i(glGetUniformLocation(p, n), v); }

}  // namespace

struct TPlainGLScene::Impl {
  Mesh floor, sphere;
  // Centres of the 100 sphere instances, filled by the constructor.
  std::vector<TVec3> spheres;
  // The four point lights at (±30, 10, ±30). Their array index is also their cube-map index in
  // cubes.
  TVec3 points[4] = {{-30, 10, -30}, {30, 10, -30}, {-30, 10, 30}, {30, 10, 30}};
  GLuint geom = 0, shadowProg = 0, depthCopy = 0, sun = 0, point = 0;
  GLint geomOffset = -1, shadowOffset = -1;
  GLuint gfbo = 0, gtex[2] = {0, 0}, gdepth = 0, atlas = 0, afbo = 0, cubes[4] = {0, 0, 0, 0}, cfbo = 0;
  // W x H is the G-buffer. S is one cascade tile, and the atlas is 2S square. C is the size of a
  // cube-map face.
  static constexpr int W = 1280, H = 1024, S = 1024, C = 128;
  // Camera: (0, 70, -60) looking at the origin, the engine's zoom 1.299 over a
  // 1280 x 1024 buffer, range 1 to 1000.
  TVec3 eye{0, 70, -60};
  M4 view{}, proj{}, invProj{}, invView{};
  // t is the near-plane half-width at distance 1, 1 / 1.299 ≈ 0.770, and aspect is 1280 / 1024 =
  // 1.25.
  float t = 1 / 1.299f, aspect = float(W) / H;
  TVec3 fwd, lightDir;

  // The floor is always drawn, with a zero offset. When cull is set, a sphere whose centre lies
  // farther than cullRadius plus its radius 4 from *cull is skipped. offsetLoc must belong to the
  // program in use.
  void DrawScene(GLint offsetLoc, const TVec3* cull, float cullRadius) const {
    glUniform3f(offsetLoc, 0, 0, 0);
    floor.Draw();
    for (const TVec3& p : spheres) {
      if (cull && (p - *cull).Length() > cullRadius + 4) continue;
      glUniform3f(offsetLoc, p.x, p.y, p.z);
      sphere.Draw();
    }
  }
};

// Needs a current OpenGL context with GLEW loaded. It leaves framebuffer 0 and program 0 bound.
TPlainGLScene::TPlainGLScene() : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  // Geometry: the floor and one UV sphere drawn 100 times at offsets.
  std::vector<float> fv = {-100, 0, -100, 0, 1, 0, 100, 0, -100, 0, 1, 0, 100, 0, 100, 0, 1, 0, -100, 0, 100, 0, 1, 0};
  s.floor = Upload(fv, {0, 1, 2, 0, 2, 3});
  std::vector<float> sv;
  std::vector<unsigned short> si;
  const int seg = 32, rings = 32;
  for (int r = 0; r <= rings; ++r)
    for (int k = 0; k <= seg; ++k) {
      const float phi = kPi * r / rings, th = 2 * kPi * k / seg;
      const float n[3] = {std::sin(phi) * std::cos(th), std::cos(phi), std::sin(phi) * std::sin(th)};
      sv.insert(sv.end(), {4 * n[0], 4 * n[1], 4 * n[2], n[0], n[1], n[2]});
    }
  for (int r = 0; r < rings; ++r)
    for (int k = 0; k < seg; ++k) {
      const unsigned short a = r * (seg + 1) + k, b = a + 1, c = a + seg + 1, d = c + 1;
      si.insert(si.end(), {a, c, b, b, c, d});
    }
  s.sphere = Upload(sv, si);
  // Spheres sit 15 units apart, from -67.5 to 67.5 on both axes, with centres 4 above the floor.
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) s.spheres.push_back({(i - 4.5f) * 15, 4, (j - 4.5f) * 15});

  s.geom = Program(kGeomVS, kGeomFS);
  s.shadowProg = Program(kGeomVS, nullptr);
  s.depthCopy = Program(kQuadVS, kDepthFS);
  s.sun = Program(kQuadVS, kSunFS);
  s.point = Program(kPointVS, kPointFS);
  s.geomOffset = glGetUniformLocation(s.geom, "offset");
  s.shadowOffset = glGetUniformLocation(s.shadowProg, "offset");

  // Targets.
  s.gdepth = DepthTexture(GL_TEXTURE_2D, Impl::W, Impl::H, false);
  glGenFramebuffers(1, &s.gfbo);
  glBindFramebuffer(GL_FRAMEBUFFER, s.gfbo);
  glGenTextures(2, s.gtex);
  for (int i = 0; i < 2; ++i) {
    glBindTexture(GL_TEXTURE_2D, s.gtex[i]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Impl::W, Impl::H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, s.gtex[i], 0);
  }
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, s.gdepth, 0);
  const GLenum bufs[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  // glDrawBuffers applies to the framebuffer bound at the time, so it must follow the bind of
  // gfbo.
  glDrawBuffers(2, bufs);
  // A 2048 x 2048 atlas whose first three 1024 tiles hold the cascades; the fourth quadrant is
  // never drawn.
  s.atlas = DepthTexture(GL_TEXTURE_2D, 2 * Impl::S, 2 * Impl::S, true);
  glGenFramebuffers(1, &s.afbo);
  glBindFramebuffer(GL_FRAMEBUFFER, s.afbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, s.atlas, 0);
  // With no colour draw or read buffer, the depth-only framebuffer is complete without a colour
  // attachment.
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);

  s.view = LookAt(s.eye, {0, 0, 0}, {0, 1, 0});
  // Symmetric frustum with near 1 and far 1000, its half-height being the half-width t divided by
  // aspect.
  s.proj = Frustum(-s.t, s.t, -s.t / s.aspect, s.t / s.aspect, 1, 1000);
  s.fwd = (TVec3{0, 0, 0} - s.eye).Normalize();
  s.lightDir = TVec3{-1, -1, -1}.Normalize();
  // The perspective inverse in closed form; the view is rigid.
  s.invProj.m[0] = 1 / s.proj.m[0];
  s.invProj.m[5] = 1 / s.proj.m[5];
  s.invProj.m[11] = 1 / s.proj.m[14];
  s.invProj.m[14] = -1;
  s.invProj.m[15] = s.proj.m[10] / s.proj.m[14];
  TMat4 b;
  // Copies M4 into TMat4 and back with copy_n, assuming both store 16 floats in the same order.
  std::copy_n(s.view.m, 16, b.Pointer());
  const TMat4 iv = b.Inverse();
  std::copy_n(iv.Pointer(), 16, s.invView.m);

  // Point-light cube maps: the lights and the scene are static, so they are
  // rendered once, as the engine does.
  glGenFramebuffers(1, &s.cfbo);
  glBindFramebuffer(GL_FRAMEBUFFER, s.cfbo);
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  glUseProgram(s.shadowProg);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  // Face order matches GL_TEXTURE_CUBE_MAP_POSITIVE_X + f: +X, -X, +Y, -Y, +Z, -Z. The up vectors
  // follow the cube-map face orientation.
  const TVec3 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const TVec3 ups[6] = {{0, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, -1, 0}};
  for (int l = 0; l < 4; ++l) {
    s.cubes[l] = DepthTexture(GL_TEXTURE_CUBE_MAP, Impl::C, Impl::C, true);
    for (int f = 0; f < 6; ++f) {
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, s.cubes[l], 0);
      glViewport(0, 0, Impl::C, Impl::C);
      glClear(GL_DEPTH_BUFFER_BIT);
      glMatrixMode(GL_PROJECTION);
      // Near half-width 0.1 at near 0.1 gives a 90-degree face. Far 40 matches the light's range
      // and the n and f in kPointFS.
      glLoadMatrixf(Frustum(-0.1f, 0.1f, -0.1f, 0.1f, 0.1f, 40).m);
      glMatrixMode(GL_MODELVIEW);
      glLoadMatrixf(LookAt(s.points[l], s.points[l] + dirs[f], ups[f]).m);
      // Spheres beyond the 40-unit range cannot shadow within it, so they are culled.
      s.DrawScene(s.shadowOffset, &s.points[l], 40);
    }
  }
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The context that created the objects must still be current.
TPlainGLScene::~TPlainGLScene() {
  Impl& s = *impl_;
  const GLuint fbos[3] = {s.gfbo, s.afbo, s.cfbo};
  glDeleteFramebuffers(3, fbos);
  const GLuint textures[8] = {s.gtex[0], s.gtex[1], s.gdepth, s.atlas, s.cubes[0], s.cubes[1], s.cubes[2], s.cubes[3]};
  glDeleteTextures(8, textures);
  const GLuint buffers[4] = {s.floor.vbo, s.floor.ibo, s.sphere.vbo, s.sphere.ibo};
  glDeleteBuffers(4, buffers);
  for (GLuint p : {s.geom, s.shadowProg, s.depthCopy, s.sun, s.point}) glDeleteProgram(p);
}

// Draws one full frame. With fenced set, it waits for the GPU after the shadow and G-buffer passes
// to split the time. gbufferCount, if given, brackets only the G-buffer draws. flip, if given,
// runs before the final fence and is timed as part of the frame.
PlainGLFrame TPlainGLScene::Frame(bool fenced, void (*flip)(), TFragmentCount* gbufferCount) {
  const Impl& s = *impl_;
  PlainGLFrame out;
  THighResTimer clock;
  // clock.Stop gives the time since clock.Start, so tShadow and tGbuf are cumulative, and the
  // split is taken by subtraction at the end.
  auto fence = [&](double& at) {
    if (!fenced) return;
    glFinish();
    at = clock.Stop();
  };
  double tShadow = 0, tGbuf = 0;
  // Finishing queued work first keeps earlier frames out of this frame's time.
  glFinish();
  clock.Start();
  // Shadow cascades into the atlas, every frame.
  glBindFramebuffer(GL_FRAMEBUFFER, s.afbo);
  // A scissor left on by earlier drawing would limit the clear to part of the atlas.
  glDisable(GL_SCISSOR_TEST);
  glClear(GL_DEPTH_BUFFER_BIT);
  glUseProgram(s.shadowProg);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_POLYGON_OFFSET_FILL);
  // The offset pushes stored depths back, against self-shadowing acne on lit surfaces.
  glPolygonOffset(1, 1);
  const float splits[4] = {0, 30, 60, 180};
  M4 lightVP[3];
  for (int c = 0; c < 3; ++c) {
    // Each cascade is bounded by a sphere around the middle of its slice, reaching the slice's far
    // corners. For c = 0: mid = 15 and farHalf = 30 x 0.770 ≈ 23.1, so the radius is √(23.1² ×
    // 1.64 + 15²) ≈ 33.2.
    const float mid = (splits[c] + splits[c + 1]) / 2;
    const float farHalf = splits[c + 1] * s.t;
    const float radius =
        std::sqrt(farHalf * farHalf * (1 + 1 / (s.aspect * s.aspect)) + (splits[c + 1] - mid) * (splits[c + 1] - mid));
    const TVec3 centre = s.eye + s.fwd * mid;
    // The light eye sits 250 units back along the light direction, and the ortho depth runs 0.1 to
    // 500, about 250 on either side of the centre. The up vector (0, 1, 0) is never parallel to
    // (-1, -1, -1).
    const M4 lv = LookAt(centre - s.lightDir * 250, centre, {0, 1, 0});
    const M4 lp = Ortho(-radius, radius, -radius, radius, 0.1f, 500);
    lightVP[c] = Mul(lp, lv);
    // Cascade 0 goes to tile (0, 0), 1 to (S, 0) and 2 to (0, S), matching the tile offsets in
    // kSunFS.
    glViewport((c & 1) ? Impl::S : 0, (c & 2) ? Impl::S : 0, Impl::S, Impl::S);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(lp.m);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(lv.m);
    s.DrawScene(s.shadowOffset, &centre, radius * 1.8f);
    // Counts the floor and all 100 spheres for each cascade, regardless of how many the cull
    // skipped.
    out.drawCalls += 101;
  }
  glDisable(GL_POLYGON_OFFSET_FILL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  fence(tShadow);

  // G-buffer.
  glBindFramebuffer(GL_FRAMEBUFFER, s.gfbo);
  glViewport(0, 0, Impl::W, Impl::H);
  glClearColor(0.2f, 0.2f, 0.2f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glUseProgram(s.geom);
  // Back faces are culled only while filling the G-buffer; the lighting pass turns culling off
  // again.
  glEnable(GL_CULL_FACE);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(s.proj.m);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(s.view.m);
  if (gbufferCount) gbufferCount->Begin();
  s.DrawScene(s.geomOffset, nullptr, 0);
  if (gbufferCount) gbufferCount->End();
  out.drawCalls += 101;
  fence(tGbuf);

  // Lighting into the window's back buffer (1024 x 768).
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, 1024, 768);
  // Unit layout: albedo on 0, depth on 1, normal on 2 and the atlas on 4, with each light's cube
  // map on 5. The sampler uniforms set below must match.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s.gtex[0]);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, s.gdepth);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, s.gtex[1]);
  glActiveTexture(GL_TEXTURE4);
  glBindTexture(GL_TEXTURE_2D, s.atlas);
  glActiveTexture(GL_TEXTURE0);
  glDisable(GL_CULL_FACE);
  // Depth testing is still on from the shadow pass, which is needed for depth writes. With
  // GL_ALWAYS and colour masked, the quad only writes the G-buffer depth, scaled from 1280 x 1024
  // onto the window.
  glClear(GL_DEPTH_BUFFER_BIT);
  glUseProgram(s.depthCopy);
  Uniform(s.depthCopy, "depth", 1);
  glDepthFunc(GL_ALWAYS);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  auto quad = [] {
    glBegin(GL_QUADS);
    glMultiTexCoord2f(GL_TEXTURE0, 0, 0);
    glVertex2f(-1, -1);
    glMultiTexCoord2f(GL_TEXTURE0, 1, 0);
    glVertex2f(1, -1);
    glMultiTexCoord2f(GL_TEXTURE0, 1, 1);
    glVertex2f(1, 1);
    glMultiTexCoord2f(GL_TEXTURE0, 0, 1);
    glVertex2f(-1, 1);
    glEnd();
  };
  quad();
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_FALSE);
  // The sun pass covers every pixel once and needs no depth test.
  glDisable(GL_DEPTH_TEST);
  // Both light shaders read the G-buffer and rebuild positions the same way.
  auto useLightProgram = [&](GLuint program) {
    glUseProgram(program);
    Uniform(program, "albedo", 0);
    Uniform(program, "depth", 1);
    Uniform(program, "normal", 2);
    glUniformMatrix4fv(glGetUniformLocation(program, "invProj"), 1, GL_FALSE, s.invProj.m);
    glUniformMatrix4fv(glGetUniformLocation(program, "invView"), 1, GL_FALSE, s.invView.m);
  };
  useLightProgram(s.sun);
  Uniform(s.sun, "atlas", 4);
  // The three M4s are contiguous, so a single call uploads the whole lightVP array.
  glUniformMatrix4fv(glGetUniformLocation(s.sun, "lightVP"), 3, GL_FALSE, lightVP[0].m);
  glUniform3f(glGetUniformLocation(s.sun, "toLight"), -s.lightDir.x, -s.lightDir.y, -s.lightDir.z);
  glUniform4f(glGetUniformLocation(s.sun, "splits"), 30, 60, 180, 0);
  quad();
  useLightProgram(s.point);
  Uniform(s.point, "cube", 5);
  // gl_FragCoord is in window pixels, so size must be the window's 1024 x 768.
  glUniform2f(glGetUniformLocation(s.point, "size"), 1024, 768);
  // Lights add up. Drawing only back faces of each volume with GEQUAL, and depth writes off,
  // shades the scene points in front of the volume's back face.
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_GEQUAL);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_FRONT);
  for (const TVec3& p : s.points) {
    glActiveTexture(GL_TEXTURE5);
    // The light's index is its offset in points, used to pick its cube map.
    glBindTexture(GL_TEXTURE_CUBE_MAP, s.cubes[&p - s.points]);
    glActiveTexture(GL_TEXTURE0);
    glUniform3f(glGetUniformLocation(s.point, "lightPos"), p.x, p.y, p.z);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(p.x, p.y, p.z);
    glScalef(10.5f, 10.5f, 10.5f);  // the sphere mesh has radius 4: 42 covers the range
    glBindBuffer(GL_ARRAY_BUFFER, s.sphere.vbo);
    s.sphere.Draw();
    glPopMatrix();
  }
  // Counts the depth-copy and sun quads plus one volume per light.
  out.drawCalls += 2 + 4;
  // Restores the state changed above, so later drawing in the same context starts from the
  // defaults.
  glCullFace(GL_BACK);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glUseProgram(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  // Unbinds both the 2D and cube targets on every unit used, leaving unit 0 active.
  for (int unit : {5, 4, 2, 1, 0}) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  }
  if (flip) flip();
  // Finishing after flip makes frameMs include the GPU's completion of the whole frame.
  glFinish();
  out.frameMs = clock.Stop();
  if (fenced) {
    out.shadowMs = tShadow;
    // The G-buffer time is the gap between the two fences. The lighting time is the rest of the
    // frame, including the flip.
    out.gbufferMs = tGbuf - tShadow;
    out.lightingMs = out.frameMs - tGbuf;
  }
  return out;
}
