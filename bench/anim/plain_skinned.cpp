/*
 * Draws the benchmark's skinned characters by hand with legacy OpenGL and GLSL 1.20, for
 * comparison with the engine's frame. The constructor builds the static vertex and index buffers,
 * the per-bone keys and inverse bind matrices, four programs, a G-buffer framebuffer and a shadow
 * atlas framebuffer, and the fixed camera matrices, all held in Impl. Frame then runs Pose to fill
 * one block of bone matrices per character, draws three shadow cascades into the atlas, fills the
 * G-buffer, copies its depth into the window and runs one full-screen sun pass. Both the
 * constructor and the destructor issue GL calls, so a context must be current for each.
 */
#include "bench/anim/plain_skinned.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Column-major, as glLoadMatrixf and glUniformMatrix4fv with GL_FALSE expect: row r, column c sits
// at m[c * 4 + r].
struct M4 {
  float m[16];
};
// Returns a * b in column-major order, so Mul(lp, lv) applies lv first and then lp, as the
// fixed-function projection × modelview does.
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
// Builds a gluLookAt-style view matrix: s is the side axis, u the corrected up, and -f becomes
// view +z. The last column moves eye to the origin.
M4 LookAt(TVec3 eye, TVec3 at, TVec3 up) {
  TVec3 f = (at - eye).Normalize(), s = f.Cross(up).Normalize(), u = s.Cross(f);
  return M4{{s.x, u.x, -f.x, 0, s.y, u.y, -f.y, 0, s.z, u.z, -f.z, 0, -s.Dot(eye), -u.Dot(eye), f.Dot(eye), 1}};
}
// Same layout as glFrustum. m[11] = -1 copies -z_eye into clip w for the perspective divide.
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
// Same layout as glOrtho, with w left at 1.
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

// Generic attribute slot for the bone indices. It is bound by name before linking in Program and
// fed by DrawCharacters, so the two must agree.
constexpr GLuint kBoneAttribute = 6;

// Compile errors are only printed. A null fs gives a vertex-only program, which the shadow pass
// uses to write depth alone.
GLuint Program(const std::string& vs, const char* fs) {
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
  glAttachShader(p, compile(GL_VERTEX_SHADER, vs.c_str()));
  if (fs) glAttachShader(p, compile(GL_FRAGMENT_SHADER, fs));
  // An attribute binding only takes effect at link time, so it must come before glLinkProgram.
  glBindAttribLocation(p, kBoneAttribute, "boneindices");
  glLinkProgram(p);
  return p;
}

// Four weighted bones per vertex, the weights in the colour bytes, as the
// engine's skinning does.
std::string SkinVS(int bones) {
  // BONES sizes the uniform array. The skin matrix is the weighted sum of four bone matrices. The
  // weights come from the colour bytes, which GL scales to 0..1. The indices are unnormalised
  // bytes, so int() yields the bone number. The character's offset is added after skinning, so the
  // modelview holds only the camera or light view.
  return "#version 120\n#define BONES " + std::to_string(bones) + R"(
uniform mat4 bones[BONES];
uniform vec3 offset;
attribute vec4 boneindices;
varying vec3 n;
void main() {
  mat4 skin = bones[int(boneindices.x)] * gl_Color.x + bones[int(boneindices.y)] * gl_Color.y +
              bones[int(boneindices.z)] * gl_Color.z + bones[int(boneindices.w)] * gl_Color.w;
  n = gl_NormalMatrix * (mat3(skin[0].xyz, skin[1].xyz, skin[2].xyz) * gl_Normal);
  gl_Position = gl_ModelViewProjectionMatrix * vec4((skin * gl_Vertex).xyz + offset, 1.0);
})";
}
const char* kGeomFS = R"(#version 120
varying vec3 n;
void main() {
  gl_FragData[0] = vec4(0.8, 0.8, 0.8, 1.0);
  gl_FragData[1] = vec4(normalize(n) * 0.5 + 0.5, 1.0);
})";
// Passes the quad's corners straight through as clip coordinates, so no matrices apply.
const char* kQuadVS = R"(#version 120
void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = vec4(gl_Vertex.xy, 0.0, 1.0); })";
// Copies G-buffer depth into the bound depth buffer. Frame masks colour writes around this pass.
const char* kDepthFS = R"(#version 120
uniform sampler2D depth;
void main() { gl_FragDepth = texture2D(depth, gl_TexCoord[0].xy).r; gl_FragColor = vec4(0.0); })";
// Rebuilds the eye-space position from depth with invProj and the world position with invView. It
// picks a cascade by eye distance against splits.x and splits.y, and samples that cascade's
// quarter of the atlas. Example for cascade 1 at the light's centre: s.xy = 0 maps to 0.5, then
// 0.25, then adds (0.5, 0), giving (0.75, 0.25). Pixels at depth 1.0 keep the clear colour.
// toLight goes to eye space through gl_ModelViewMatrix, which still holds the camera view loaded
// for the G-buffer.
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

// Allocates storage with no data, clamped at the edges. With compare set, the texture becomes a
// depth texture for shadow2D: a LEQUAL comparison, with linear filtering blending the comparison
// results.
GLuint Texture(GLenum internal, GLenum format, GLenum type, int w, int h, bool compare) {
  GLuint t;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), w, h, 0, format, type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, compare ? GL_LINEAR : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, compare ? GL_LINEAR : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (compare) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  }
  return t;
}

// A full-screen quad in clip space with texture coordinates 0..1 on unit 0, drawn in immediate
// mode for kQuadVS.
void Quad() {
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
}

}  // namespace

// Owns every GL object and CPU array. Frame reads skins only after Pose has refilled them.
struct TPlainSkinnedScene::Impl {
  TPlainSkinnedSetup setup;
  GLuint vbo = 0, ibo = 0;
  int indices = 0;
  std::vector<float> keys;  // bone-major: frames x 7 (position, rotation)
  std::vector<TMat4> inverseBind, global;
  std::vector<float> skins;  // per character: bones x 16
  // The four programs, in order: G-buffer, shadow depth, depth copy and sun.
  GLuint geom = 0, shadow = 0, depthCopy = 0, sun = 0;
  GLuint gfbo = 0, gtex[2] = {0, 0}, gdepth = 0, afbo = 0, atlas = 0;
  M4 view{}, proj{}, invProj{}, invView{};
  // t is 1/zoom. It sets the frustum half-width and scales each cascade's far half-width. aspect
  // is the G-buffer width over its height.
  float t = 1, aspect = 1;

  // Each character samples at frame + 0.1 * index, wrapped into [0, frames - 1). Example with 30
  // frames, frame 28.5 and character 20: 30.5 mod 29 = 1.5, so it lerps keys 1 and 2 at w = 0.5.
  // Bones must go in ascending order, because each bone chains onto bone b - 1's global matrix.
  // global is scratch space, reused across characters.
  void Pose(float frame) {
    const int bones = setup.bones, frames = setup.frames;
    for (size_t i = 0; i < setup.positions.size(); ++i) {
      const float f = std::fmod(frame + 0.1f * float(i), float(frames - 1));
      const int i0 = int(f), i1 = (i0 + 1) % frames;
      const float w = f - float(i0);
      for (int b = 0; b < bones; ++b) {
        const float* k0 = &keys[(size_t(b) * size_t(frames) + size_t(i0)) * 7];
        const float* k1 = &keys[(size_t(b) * size_t(frames) + size_t(i1)) * 7];
        const TVec3 p{k0[0] + (k1[0] - k0[0]) * w, k0[1] + (k1[1] - k0[1]) * w, k0[2] + (k1[2] - k0[2]) * w};
        const TQuat q = TQuat{k0[3], k0[4], k0[5], k0[6]}.Slerp(TQuat{k1[3], k1[4], k1[5], k1[6]}, w);
        const TMat4 local = TMat4::FromTransRotScale(p, q, {1, 1, 1});
        global[size_t(b)] = b ? global[size_t(b) - 1].Times(local) : local;
        const TMat4 skin = global[size_t(b)].Times(inverseBind[size_t(b)]);
        // Character i's block starts at i * bones * 16 floats. DrawCharacters uploads from the
        // same offset.
        std::copy_n(skin.Pointer(), 16, &skins[(i * size_t(bones) + size_t(b)) * 16]);
      }
    }
  }

  // Every character near `centre` (all with a null centre), skinned.
  void DrawCharacters(GLuint program, const TVec3* centre, float radius) const {
    // Locations are looked up on each call, so one routine serves both the shadow and the geometry
    // programs.
    const GLint bonesAt = glGetUniformLocation(program, "bones"), offsetAt = glGetUniformLocation(program, "offset");
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableVertexAttribArray(kBoneAttribute);
    // Vertex layout, 32 bytes per vertex: position at offset 0, normal at 12, bone indices at 24
    // (kept unnormalised), weights at 28 (read as colour).
    glVertexPointer(3, GL_FLOAT, 32, nullptr);
    glNormalPointer(GL_FLOAT, 32, reinterpret_cast<void*>(12));
    glVertexAttribPointer(kBoneAttribute, 4, GL_UNSIGNED_BYTE, GL_FALSE, 32, reinterpret_cast<void*>(24));
    glColorPointer(4, GL_UNSIGNED_BYTE, 32, reinterpret_cast<void*>(28));
    for (size_t i = 0; i < setup.positions.size(); ++i) {
      const TVec3& p = setup.positions[i];
      // Skips a character whose origin is farther from the cascade centre than the radius plus the
      // chain's full length. With 40 bones of 0.1 that adds 4 units. A null centre draws every
      // character.
      if (centre && (p - *centre).Length() > radius + float(setup.bones) * setup.boneLength) continue;
      glUniformMatrix4fv(bonesAt, setup.bones, GL_FALSE, &skins[i * size_t(setup.bones) * 16]);
      glUniform3f(offsetAt, p.x, p.y, p.z);
      glDrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_INT, nullptr);
    }
    // Disables every array enabled above, so later passes start without stale pointers.
    glDisableVertexAttribArray(kBoneAttribute);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
};

TPlainSkinnedScene::TPlainSkinnedScene(const TPlainSkinnedSetup& setup) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.setup = setup;
  // The surface must be set; the header defaults it to null.
  const vt::gmf::Surface& surf = *setup.surface;
  // Interleaved: position, normal (3 floats each), bone indices and weights (4 bytes each).
  std::vector<unsigned char> vertices(surf.VertexCount() * 32);
  // Positions and normals are three floats each (12 bytes). Bone indices and weights are four
  // bytes each per vertex.
  for (size_t v = 0; v < surf.VertexCount(); ++v) {
    unsigned char* out = &vertices[v * 32];
    std::copy_n(reinterpret_cast<const unsigned char*>(&surf.positions[v * 3]), 12, out);
    std::copy_n(reinterpret_cast<const unsigned char*>(&surf.normals[v * 3]), 12, out + 12);
    std::copy_n(&surf.boneIndices[v * 4], 4, out + 24);
    std::copy_n(&surf.boneWeights[v * 4], 4, out + 28);
  }
  glGenBuffers(1, &s.vbo);
  glBindBuffer(GL_ARRAY_BUFFER, s.vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size()), vertices.data(), GL_STATIC_DRAW);
  glGenBuffers(1, &s.ibo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.ibo);
  // Four bytes per index, matching GL_UNSIGNED_INT in DrawCharacters.
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(surf.indices.size() * 4), surf.indices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  s.indices = int(surf.indices.size());

  // The chain's keys and bind pose: bone b starts boneLength above its parent.
  for (int b = 0; b < setup.bones; ++b) {
    for (int f = 0; f < setup.frames; ++f) {
      // A half angle, since the key's rotation part is the quaternion (0, 0, sin, cos) about Z.
      // Bone 0 has no offset; every other bone sits boneLength along its parent's Y.
      const float half = setup.bend(b, f) * kDegToRad / 2;
      s.keys.insert(s.keys.end(), {0, b ? setup.boneLength : 0, 0, 0, 0, std::sin(half), std::cos(half)});
    }
    // Undoes the bind height: with a boneLength of 0.1, bone 3 translates by -0.3.
    s.inverseBind.push_back(TMat4::FromTranslation({0, -setup.boneLength * float(b), 0}));
  }
  s.global.resize(size_t(setup.bones));
  // One 16-float block per bone per character.
  s.skins.resize(setup.positions.size() * size_t(setup.bones) * 16);

  s.geom = Program(SkinVS(setup.bones), kGeomFS);
  // The shadow pass shares the geometry pass's vertex shader, so casters bend exactly as the drawn
  // characters do.
  s.shadow = Program(SkinVS(setup.bones), nullptr);
  s.depthCopy = Program(kQuadVS, kDepthFS);
  s.sun = Program(kQuadVS, kSunFS);

  // The G-buffer is a 24-bit depth texture plus two RGBA8 colour attachments. glDrawBuffers is
  // stored in gfbo, so it must run while gfbo is bound.
  const int w = setup.gbufferWidth, h = setup.gbufferHeight;
  s.gdepth = Texture(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, w, h, false);
  glGenFramebuffers(1, &s.gfbo);
  glBindFramebuffer(GL_FRAMEBUFFER, s.gfbo);
  for (int i = 0; i < 2; ++i) {
    s.gtex[i] = Texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, w, h, false);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + GLenum(i), GL_TEXTURE_2D, s.gtex[i], 0);
  }
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, s.gdepth, 0);
  const GLenum bufs[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, bufs);
  // One square depth atlas; each cascade fills a quarter of it.
  s.atlas = Texture(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, setup.shadowMapSize, setup.shadowMapSize,
                    true);
  glGenFramebuffers(1, &s.afbo);
  glBindFramebuffer(GL_FRAMEBUFFER, s.afbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, s.atlas, 0);
  // The atlas framebuffer has no colour attachment, so its draw and read buffers are set to none.
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  // The camera is fixed for the object's lifetime, so its matrices are built once here.
  s.t = 1 / setup.zoom;
  s.aspect = float(w) / float(h);
  s.view = LookAt(setup.eye, setup.eye + setup.forward, {0, 1, 0});
  s.proj = Frustum(-s.t, s.t, -s.t / s.aspect, s.t / s.aspect, 0.1f, 1000);
  // Analytic inverse of a symmetric frustum. Because l = -r and b = -t, m[8] and m[9] are zero.
  // That leaves z_eye = -w_clip and w_eye = (z_clip + m[10] * w_clip) / m[14].
  s.invProj.m[0] = 1 / s.proj.m[0];
  s.invProj.m[5] = 1 / s.proj.m[5];
  s.invProj.m[11] = 1 / s.proj.m[14];
  s.invProj.m[14] = -1;
  s.invProj.m[15] = s.proj.m[10] / s.proj.m[14];
  // The view matrix is inverted through TMat4 by copying the 16 floats in and back out.
  TMat4 b;
  std::copy_n(s.view.m, 16, b.Pointer());
  std::copy_n(b.Inverse().Pointer(), 16, s.invView.m);
}

// Deletes every object the constructor created.
TPlainSkinnedScene::~TPlainSkinnedScene() {
  Impl& s = *impl_;
  const GLuint fbos[2] = {s.gfbo, s.afbo};
  glDeleteFramebuffers(2, fbos);
  const GLuint textures[4] = {s.gtex[0], s.gtex[1], s.gdepth, s.atlas};
  glDeleteTextures(4, textures);
  const GLuint buffers[2] = {s.vbo, s.ibo};
  glDeleteBuffers(2, buffers);
  for (GLuint p : {s.geom, s.shadow, s.depthCopy, s.sun}) glDeleteProgram(p);
}

void TPlainSkinnedScene::Frame(float frame) {
  Impl& s = *impl_;
  const TPlainSkinnedSetup& setup = s.setup;
  // Posing comes first, because every pass below reads skins.
  s.Pose(frame);
  // The engine keeps its own state between frames: leave it as found.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  // Matrices are pushed separately, since Frame loads its own projection and modelview.
  glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();

  // Every cascade redrawn: the characters move.
  glBindFramebuffer(GL_FRAMEBUFFER, s.afbo);
  // The scissor test also clips glClear, so it is turned off to clear the whole atlas.
  glDisable(GL_SCISSOR_TEST);
  glClear(GL_DEPTH_BUFFER_BIT);
  glUseProgram(s.shadow);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_POLYGON_OFFSET_FILL);
  // Pushes caster depths back slightly to reduce self-shadowing on lit surfaces.
  glPolygonOffset(1, 1);
  // Cascades 0, 1 and 2 use the quarters at (0, 0), (tile, 0) and (0, tile). The fourth quarter is
  // cleared but unused.
  const int tile = setup.shadowMapSize / 2;
  M4 lightVP[3];
  for (int c = 0; c < 3; ++c) {
    // With the default splits 6, 20 and 100, cascade 1 covers eye distances 6 to 20, with mid =
    // 13.
    const float nearEnd = c ? setup.cascades[c - 1] : 0, farEnd = setup.cascades[c];
    const float mid = (nearEnd + farEnd) / 2, farHalf = farEnd * s.t;
    // Bounds the slice's far corners: the half-width farHalf, the half-height farHalf / aspect and
    // the distance from mid to farEnd, all measured from the slice centre.
    const float radius =
        std::sqrt(farHalf * farHalf * (1 + 1 / (s.aspect * s.aspect)) + (farEnd - mid) * (farEnd - mid));
    const TVec3 centre = setup.eye + setup.forward * mid;
    // The light sits 250 units towards the sun from the centre, and the ortho depth spans 0.1 to
    // 500, so it covers 250 units on each side of the centre.
    const M4 lv = LookAt(centre + setup.toLight * 250, centre, {0, 1, 0});
    const M4 lp = Ortho(-radius, radius, -radius, radius, 0.1f, 500);
    // Kept for the sun pass, which projects world positions with the same matrices.
    lightVP[c] = Mul(lp, lv);
    glViewport((c & 1) ? tile : 0, (c & 2) ? tile : 0, tile, tile);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(lp.m);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(lv.m);
    s.DrawCharacters(s.shadow, &centre, radius);
  }
  glDisable(GL_POLYGON_OFFSET_FILL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

  // G-buffer.
  glBindFramebuffer(GL_FRAMEBUFFER, s.gfbo);
  glViewport(0, 0, setup.gbufferWidth, setup.gbufferHeight);
  // Background pixels keep this grey, because the sun pass returns albedo where depth is 1.
  glClearColor(0.2f, 0.2f, 0.2f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glUseProgram(s.geom);
  glEnable(GL_CULL_FACE);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(s.proj.m);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(s.view.m);
  s.DrawCharacters(s.geom, nullptr, 0);
  glDisable(GL_CULL_FACE);

  // Lighting into the window: the depth copy, then one directional pass.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, setup.gbufferWidth, setup.gbufferHeight);
  // Albedo goes on unit 0, depth on 1, normals on 2 and the atlas on 4, matching the sampler
  // uniforms set below.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s.gtex[0]);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, s.gdepth);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, s.gtex[1]);
  glActiveTexture(GL_TEXTURE4);
  glBindTexture(GL_TEXTURE_2D, s.atlas);
  glActiveTexture(GL_TEXTURE0);
  // The window's depth is cleared and then overwritten by the copy, so depth is on screen for
  // later drawing.
  glClear(GL_DEPTH_BUFFER_BIT);
  glUseProgram(s.depthCopy);
  glUniform1i(glGetUniformLocation(s.depthCopy, "depth"), 1);
  // The depth test is still enabled from the shadow pass, and GL writes depth only while testing
  // is on. ALWAYS lets every copied value through.
  glDepthFunc(GL_ALWAYS);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  Quad();
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthFunc(GL_LEQUAL);
  // Turned off so the full-screen sun quad is not rejected by the depth it just copied.
  glDisable(GL_DEPTH_TEST);
  glUseProgram(s.sun);
  glUniform1i(glGetUniformLocation(s.sun, "albedo"), 0);
  glUniform1i(glGetUniformLocation(s.sun, "depth"), 1);
  glUniform1i(glGetUniformLocation(s.sun, "normal"), 2);
  glUniform1i(glGetUniformLocation(s.sun, "atlas"), 4);
  glUniformMatrix4fv(glGetUniformLocation(s.sun, "invProj"), 1, GL_FALSE, s.invProj.m);
  glUniformMatrix4fv(glGetUniformLocation(s.sun, "invView"), 1, GL_FALSE, s.invView.m);
  // The three M4 values are contiguous 16-float blocks, so one call uploads the whole array.
  glUniformMatrix4fv(glGetUniformLocation(s.sun, "lightVP"), 3, GL_FALSE, lightVP[0].m);
  glUniform3f(glGetUniformLocation(s.sun, "toLight"), setup.toLight.x, setup.toLight.y, setup.toLight.z);
  // The shader reads only x and y, so anything beyond cascades[1] uses cascade 2.
  glUniform4f(glGetUniformLocation(s.sun, "splits"), setup.cascades[0], setup.cascades[1], setup.cascades[2], 0);
  Quad();
  glUseProgram(0);
  // Unbinds each unit used, ending with unit 0 active.
  for (int unit : {4, 2, 1, 0}) {
    glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopClientAttrib();
  glPopAttrib();
  // Makes the timed iteration include the GPU's work.
  glFinish();
}
