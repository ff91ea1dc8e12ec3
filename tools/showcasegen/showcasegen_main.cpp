// showcasegen: writes the showcase game's data into one folder, from code alone.
//
//   showcasegen OUTDIR
//
// OUTDIR/land.vaz           the scene: the terrain with its layers and vegetation, and
//                           the static models (lamps, rocks, the score keeper, the gems)
// OUTDIR/land_height.raw    128 x 128 heights: a flat plaza, a gully for the bridge, hills
// OUTDIR/land_alpha.dds     layer weights: a dirt ring round the plaza
// OUTDIR/land_vegetation{0,1}.dat   pine and bush instances (64-byte matrices)
// OUTDIR/*.gmf, *.phy       the models; figure.gmf is a skinned figure with a walk cycle
// OUTDIR/*.dds              small noisy textures the materials name
// OUTDIR/*.wav              a crackling fire, a pickup chime and a lamp's hum
// The same run always writes the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/physics/shape.h"
#include "tools/assetgen/dds_writer.h"
#include "tools/assetgen/mesh_build.h"
#include "tools/gmf/gmf_writer.h"
#include "tools/terrainmap/landscape.h"

namespace {

using vt::assetgen::Image;
using vt::assetgen::MeshBuilder;
using vt::assetgen::RY;
using vt::assetgen::V3;
namespace gmf = vt::gmf;

constexpr float kPi = 3.14159265358979f;
constexpr int kResolution = 128;    // one sample per metre, centred on the origin
constexpr float kAltitude = 16.0f;  // metres for a height of 1

bool Fail(const std::string& what) {
  std::fprintf(stderr, "showcasegen: %s\n", what.c_str());
  return false;
}

// ---- noise -----------------------------------------------------------------

float Hash(int x, int y, uint32_t seed) {
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return float((h ^ (h >> 16)) & 0xffff) / 65535.0f;
}

float Smooth(float t) { return t * t * (3 - 2 * t); }

float ValueNoise(float x, float y, uint32_t seed) {
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const float fx = Smooth(x - float(x0)), fy = Smooth(y - float(y0));
  const float a = Hash(x0, y0, seed) + (Hash(x0 + 1, y0, seed) - Hash(x0, y0, seed)) * fx;
  const float b = Hash(x0, y0 + 1, seed) + (Hash(x0 + 1, y0 + 1, seed) - Hash(x0, y0 + 1, seed)) * fx;
  return a + (b - a) * fy;
}

float Fractal(float x, float y, uint32_t seed) {
  float sum = 0, amplitude = 0.5f, frequency = 1.0f / 16;
  for (int octave = 0; octave < 4; ++octave, amplitude *= 0.5f, frequency *= 2)
    sum += amplitude * ValueNoise(x * frequency, y * frequency, seed + uint32_t(octave));
  return sum / 0.9375f;
}

float SmoothStep(float a, float b, float x) { return Smooth(std::clamp((x - a) / (b - a), 0.0f, 1.0f)); }

// ---- the land --------------------------------------------------------------

// Height 0..1 at world (x, z): a flat plaza of radius 22 at 4 m, a gully along
// x = -20 that the bridge spans, hills rising towards the edge.
float LandHeight(float x, float z) {
  const float r = std::sqrt(x * x + z * z);
  float h = 0.25f;
  h += SmoothStep(30, 58, r) * (0.2f + 0.45f * Fractal(x + 64, z + 64, 11));
  h += SmoothStep(18, 34, r) * 0.03f * (Fractal(x * 3, z * 3, 23) - 0.5f);
  const float d = std::fabs(x + 20);
  if (d < 3.5f) h -= (1 - (d / 3.5f) * (d / 3.5f)) * 0.15f * (1 - SmoothStep(10, 18, std::fabs(z)));
  return std::clamp(h, 0.0f, 1.0f);
}

// Grid sample (gx, gz) lies at world (gx - 64, gz - 64).
float WorldOf(int g) { return float(g - kResolution / 2); }

bool WriteLand(const std::string& out, std::vector<float>* heightsOut) {
  TLandscape land;
  land.resolution = kResolution;
  const size_t n = size_t(kResolution) * kResolution;
  land.heights.resize(n);
  land.alpha.assign(n * 4, 0);
  std::vector<float>& h = *heightsOut;
  h.resize(n);
  for (int gz = 0; gz < kResolution; ++gz)
    for (int gx = 0; gx < kResolution; ++gx) {
      const size_t i = size_t(gx + gz * kResolution);
      h[i] = LandHeight(WorldOf(gx), WorldOf(gz));
      land.heights[i] = uint16_t(std::lround(h[i] * 65535));
    }
  for (int gz = 0; gz < kResolution; ++gz)
    for (int gx = 0; gx < kResolution; ++gx) {
      const float x = WorldOf(gx), z = WorldOf(gz), r = std::sqrt(x * x + z * z);
      // Dirt: a worn ring round the plaza and the gully's floor, frayed by noise.
      const float ring = 1 - SmoothStep(2.5f, 5.0f, std::fabs(r - 24) + 3 * Fractal(x * 4, z * 4, 5));
      const float gully = 1 - SmoothStep(2.0f, 3.5f, std::fabs(x + 20));
      const float dirt = std::max(ring, gully * (1 - SmoothStep(14, 20, std::fabs(z))));
      land.alpha[size_t(gx + gz * kResolution) * 4] = uint8_t(std::lround(dirt * 255));
    }
  if (!WriteBytes(out + "/land_height.raw", LandscapeRaw(land))) return Fail("cannot write land_height.raw");
  if (!WriteBytes(out + "/land_alpha.dds", LandscapeAlphaDDS(land))) return Fail("cannot write land_alpha.dds");
  return true;
}

// The height in metres at a world point, interpolated like the engine does.
float Elevation(const std::vector<float>& h, float x, float z) {
  const float gx = std::clamp(x + kResolution / 2, 0.0f, float(kResolution - 1));
  const float gz = std::clamp(z + kResolution / 2, 0.0f, float(kResolution - 1));
  const int x0 = int(gx), z0 = int(gz), x1 = std::min(x0 + 1, kResolution - 1), z1 = std::min(z0 + 1, kResolution - 1);
  const float fx = gx - float(x0), fz = gz - float(z0);
  auto at = [&](int a, int b) { return h[size_t(a + b * kResolution)]; };
  const float top = at(x0, z0) + (at(x1, z0) - at(x0, z0)) * fx;
  const float bottom = at(x0, z1) + (at(x1, z1) - at(x0, z1)) * fx;
  return (top + (bottom - top) * fz) * kAltitude;
}

// ---- textures --------------------------------------------------------------

bool WriteGrain(const std::string& out, const std::string& name, int r, int g, int b, float spread, uint32_t seed) {
  Image im;
  im.width = im.height = 64;
  im.channels = 3;
  im.pixels.resize(64 * 64 * 3);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // Tiling noise: the lattice wraps every 64 pixels.
      const float fine = Hash(x & 63, y & 63, seed), coarse = ValueNoise(float(x) / 8, float(y) / 8, seed + 1);
      const float k = 1 + spread * (0.6f * (fine - 0.5f) + 0.8f * (coarse - 0.5f));
      uint8_t* p = &im.pixels[size_t(x + y * 64) * 3];
      p[0] = uint8_t(std::clamp(float(r) * k, 0.0f, 255.0f));
      p[1] = uint8_t(std::clamp(float(g) * k, 0.0f, 255.0f));
      p[2] = uint8_t(std::clamp(float(b) * k, 0.0f, 255.0f));
    }
  std::string error;
  if (!vt::assetgen::WriteDDS(out + "/" + name, im, &error)) return Fail(error);
  return true;
}

// ---- models ----------------------------------------------------------------

// Appends one finished part to a surface, every vertex weighted to `bone`
// (bone < 0 writes no bone streams).
void Append(gmf::Surface& to, const gmf::Surface& part, int bone) {
  const uint32_t base = uint32_t(to.VertexCount());
  to.positions.insert(to.positions.end(), part.positions.begin(), part.positions.end());
  to.normals.insert(to.normals.end(), part.normals.begin(), part.normals.end());
  to.texcoords0.insert(to.texcoords0.end(), part.texcoords0.begin(), part.texcoords0.end());
  to.tangents.insert(to.tangents.end(), part.tangents.begin(), part.tangents.end());
  to.binormals.insert(to.binormals.end(), part.binormals.begin(), part.binormals.end());
  for (uint32_t i : part.indices) to.indices.push_back(base + i);
  if (bone >= 0)
    for (size_t v = 0; v < part.VertexCount(); ++v) {
      to.boneIndices.insert(to.boneIndices.end(), {uint8_t(bone), 0, 0, 0});
      to.boneWeights.insert(to.boneWeights.end(), {255, 0, 0, 0});
    }
}

// A model file and its collision shape (a triangle tree of all its surfaces).
bool WriteModel(const std::string& out, const std::string& name, const std::vector<gmf::Surface>& surfaces) {
  gmf::Node root;
  root.properties = {{"name", name}};
  root.surfaces = surfaces;
  std::string error;
  if (!gmf::WriteFile(root, out + "/" + name + ".gmf", &error)) return Fail(error);
  gmf::Surface all;
  for (const gmf::Surface& s : surfaces) Append(all, s, -1);
  auto shape =
      TShape::CreateTree(all.positions.data(), int(all.VertexCount()), all.indices.data(), int(all.TriangleCount()));
  if (!shape || !shape->Save(out + "/" + name + ".phy")) return Fail("cannot write " + name + ".phy");
  return true;
}

bool WriteModels(const std::string& out) {
  {  // A lamp post: a turned iron post, an arm and a square shade at its end; the
     // game hangs the bulb under the shade, clear of the post so its halo is seen.
    MeshBuilder post, shade;
    post.Lathe({{0, 0}, {0.22f, 0}, {0.22f, 0.15f}, {0.09f, 0.3f}, {0.06f, 2.8f}, {0.1f, 3.0f}, {0, 3.0f}}, 10);
    post.Box({0.0f, 2.9f, -0.04f}, {0.5f, 2.98f, 0.04f});
    const float x = 0.5f;
    shade.Prism({{x - 0.3f, 2.8f, -0.3f}, {x + 0.3f, 2.8f, -0.3f}, {x + 0.3f, 2.8f, 0.3f}, {x - 0.3f, 2.8f, 0.3f}},
                {{x - 0.1f, 3.02f, -0.1f}, {x + 0.1f, 3.02f, -0.1f}, {x + 0.1f, 3.02f, 0.1f}, {x - 0.1f, 3.02f, 0.1f}});
    if (!WriteModel(out, "lamp", {post.Finish("metal"), shade.Finish("metal")})) return false;
  }
  {  // A boulder: a lumpy turned stone.
    MeshBuilder rock;
    rock.Lathe({{0, -0.3f}, {0.9f, -0.3f}, {1.1f, 0.3f}, {0.95f, 0.8f}, {0.5f, 1.2f}, {0, 1.3f}}, 7, {}, 25);
    gmf::Surface s = rock.Finish("stone");
    for (size_t v = 0; v < s.VertexCount(); ++v) {  // dents, the same for shared corners
      float* p = &s.positions[v * 3];
      const float k = 0.8f + 0.4f * ValueNoise(p[0] * 2 + 7, p[2] * 2 + p[1] * 3, 3);
      p[0] *= k, p[2] *= k;
    }
    gmf::ComputeNormals(s);
    if (!WriteModel(out, "rock", {s})) return false;
  }
  {  // The score keeper: a stone pillar with a gold cap; its script counts the gems.
    MeshBuilder pillar, cap;
    pillar.Lathe({{0, 0}, {0.7f, 0}, {0.7f, 0.3f}, {0.45f, 0.4f}, {0.4f, 2.2f}, {0.55f, 2.3f}, {0, 2.3f}}, 8);
    cap.Lathe({{0, 2.3f}, {0.35f, 2.3f}, {0.0f, 2.95f}}, 8);
    if (!WriteModel(out, "keeper", {pillar.Finish("stone"), cap.Finish("gem")})) return false;
  }
  {  // A gem to collect: a double cone standing on its point.
    MeshBuilder gem;
    gem.Lathe({{0, 0}, {0.3f, 0.35f}, {0.0f, 0.8f}}, 6, {}, 10);
    if (!WriteModel(out, "gem", {gem.Finish("gem")})) return false;
  }
  {  // Vegetation: a pine (trunk and three cones) and a round bush.
    MeshBuilder trunk, crown;
    trunk.Lathe({{0, 0}, {0.25f, 0}, {0.15f, 2.0f}, {0, 2.0f}}, 6);
    for (int k = 0; k < 3; ++k) {
      const float y = 1.4f + 1.3f * float(k), r = 1.6f - 0.4f * float(k);
      crown.Lathe({{0, y}, {r, y}, {0, y + 2.2f}}, 8, {}, 60);
    }
    if (!WriteModel(out, "pine", {trunk.Finish("bark"), crown.Finish("leaf")})) return false;
    MeshBuilder bush;
    bush.Lathe({{0, 0}, {0.6f, 0.05f}, {0.95f, 0.45f}, {0.8f, 0.95f}, {0.35f, 1.2f}, {0, 1.22f}}, 9, {}, 50);
    if (!WriteModel(out, "bush", {bush.Finish("leaf")})) return false;
  }
  return true;
}

// ---- the figure ------------------------------------------------------------

gmf::Mat4 Pitch(float degrees, float x, float y, float z) {
  const float a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, x, y, z, 1};
}

// A figure of boxes on seven bones (hips, chest, head, arms, legs), every
// vertex on one bone, with 32 keys of a walk: legs and arms swing in turn.
bool WriteFigure(const std::string& out) {
  struct Part {
    int bone;
    V3 lo, hi;
  };
  // Bind pose: hips at 1.0 m; joints: chest 1.05, neck 1.5, shoulders 1.45, hips' legs 0.95.
  const Part parts[] = {
      {0, {-0.2f, 0.85f, -0.12f}, {0.2f, 1.05f, 0.12f}},    // pelvis
      {1, {-0.24f, 1.05f, -0.14f}, {0.24f, 1.5f, 0.14f}},   // chest
      {2, {-0.12f, 1.53f, -0.12f}, {0.12f, 1.8f, 0.12f}},   // head
      {3, {-0.38f, 0.8f, -0.07f}, {-0.26f, 1.45f, 0.07f}},  // left arm
      {4, {0.26f, 0.8f, -0.07f}, {0.38f, 1.45f, 0.07f}},    // right arm
      {5, {-0.19f, 0.0f, -0.09f}, {-0.03f, 0.9f, 0.09f}},   // left leg
      {6, {0.03f, 0.0f, -0.09f}, {0.19f, 0.9f, 0.09f}},     // right leg
  };
  gmf::Surface skin, cloth;
  for (const Part& p : parts) {
    MeshBuilder b;
    b.Box(p.lo, p.hi, 0.5f);
    Append(p.bone == 2 || p.bone == 3 || p.bone == 4 ? skin : cloth, b.Finish(""), p.bone);
  }
  skin.material = "skin";
  cloth.material = "cloth";
  gmf::Node mesh;
  mesh.properties = {{"name", "figure"}};
  mesh.surfaces = {cloth, skin};
  // Joints in their parent's space; the swing of each bone at key f.
  struct Joint {
    int parent;
    V3 at;
    float swing;  // degrees at the peak of the stride, signed by side
  };
  const Joint joints[] = {
      {-1, {0, 0.95f, 0}, 0},     {0, {0, 0.1f, 0}, 0},     {1, {0, 0.45f, 0}, 0},  {1, {-0.32f, 0.4f, 0}, 30},
      {1, {0.32f, 0.4f, 0}, -30}, {0, {-0.11f, 0, 0}, -28}, {0, {0.11f, 0, 0}, 28},
  };
  constexpr int kFrames = 32;
  std::vector<gmf::Node> bones(7);
  for (int k = 0; k < 7; ++k) {
    gmf::Node& bone = bones[size_t(k)];
    bone.kind = gmf::Node::Kind::Bone;
    bone.boneIndex = k;
    bone.properties = {{"name", "bone" + std::to_string(k)}};
    const Joint& j = joints[k];
    bone.matrix = gmf::TranslationMatrix(j.at.x, j.at.y, j.at.z);
    for (int f = 0; f < kFrames; ++f) {
      const float phase = std::sin(2 * kPi * float(f) / kFrames);
      // The hips bob twice a stride; the head nods a little.
      const float bob = k == 0 ? 0.04f * std::fabs(phase) : 0.0f;
      const float degrees = k == 2 ? 4 * phase : j.swing * phase;
      bone.animationFrames.push_back(Pitch(degrees, j.at.x, j.at.y + bob, j.at.z));
    }
  }
  // Assemble parent first: chest holds head and arms, hips hold chest and legs.
  bones[1].children = {bones[2], bones[3], bones[4]};
  bones[0].children = {bones[1], bones[5], bones[6]};
  mesh.children = {bones[0]};
  std::string error;
  if (!gmf::WriteFile(mesh, out + "/figure.gmf", &error)) return Fail(error);
  return true;
}

// ---- sounds ----------------------------------------------------------------

constexpr int kRate = 22050;

bool WriteWav(const std::string& out, const std::string& name, const std::vector<float>& samples) {
  std::ofstream f(out + "/" + name, std::ios::binary);
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.put(char((v >> (8 * i)) & 0xff));
  };
  const uint32_t data = uint32_t(samples.size() * 2);
  f.write("RIFF", 4);
  put(36 + data, 4);
  f.write("WAVEfmt ", 8);
  put(16, 4), put(1, 2), put(1, 2), put(kRate, 4), put(kRate * 2, 4), put(2, 2), put(16, 2);
  f.write("data", 4);
  put(data, 4);
  for (float s : samples) put(uint32_t(uint16_t(int16_t(std::lround(32767 * std::clamp(s, -1.0f, 1.0f))))), 2);
  if (!f) return Fail("cannot write " + name);
  return true;
}

bool WriteSounds(const std::string& out) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1, 1);
  {  // Fire: low rumbling noise with random crackles; its ends meet for looping.
    const int n = kRate * 2;
    std::vector<float> s(size_t(n), 0.0f);
    float low = 0;
    for (int i = 0; i < n; ++i) {
      low += 0.02f * (unit(random) - low);
      s[size_t(i)] = 1.5f * low;
    }
    for (int c = 0; c < 60; ++c) {
      const int at = int((unit(random) + 1) * 0.5f * float(n - 600));
      const float strength = 0.2f + 0.4f * std::fabs(unit(random));
      for (int i = 0; i < 500; ++i) s[size_t(at + i)] += strength * unit(random) * std::exp(-float(i) / 60.0f);
    }
    for (int i = 0; i < 400; ++i) {  // fade the seam
      const float k = float(i) / 400;
      s[size_t(i)] *= k;
      s[size_t(n - 1 - i)] *= k;
    }
    if (!WriteWav(out, "fire.wav", s)) return false;
  }
  {  // Chime: two bell tones a fifth apart.
    const int n = kRate * 6 / 10;
    std::vector<float> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const float t = float(i) / kRate;
      const float second = t > 0.12f ? std::sin(2 * kPi * 1320 * t) * std::exp(-(t - 0.12f) * 7) : 0.0f;
      s[size_t(i)] = 0.3f * (std::sin(2 * kPi * 880 * t) * std::exp(-t * 7) + second) * std::min(1.0f, float(i) / 40);
    }
    if (!WriteWav(out, "chime.wav", s)) return false;
  }
  {  // Hum: a soft mains buzz, exactly 60 periods so it loops cleanly.
    const int n = kRate / 2;
    std::vector<float> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const float t = float(i) / kRate;
      s[size_t(i)] = 0.12f * std::sin(2 * kPi * 120 * t) + 0.05f * std::sin(2 * kPi * 240 * t);
    }
    if (!WriteWav(out, "hum.wav", s)) return false;
  }
  return true;
}

// ---- the scene file --------------------------------------------------------

struct Placed {
  std::string model;
  float x, z, yaw;
  std::string extra;  // further lines of the block
};

// Instances of one vegetation layer: count of them in the ring r0..r1, kept
// clear of the gully, the paths and each other.
bool WriteVegetation(const std::string& out, const std::vector<float>& h, int layer, int count, float r0, float r1,
                     uint32_t seed, float minScale, float maxScale) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0, 1);
  std::vector<float> records;
  std::vector<std::pair<float, float>> taken;
  for (int tries = 0; int(taken.size()) < count && tries < count * 50; ++tries) {
    const float a = unit(random) * 2 * kPi, r = r0 + (r1 - r0) * std::sqrt(unit(random));
    const float x = r * std::cos(a), z = r * std::sin(a);
    if (std::fabs(x + 20) < 5 && std::fabs(z) < 20) continue;       // the gully and the bridge
    if (std::fabs(std::sqrt(x * x + z * z) - 24) < 2.5f) continue;  // the dirt ring
    if (std::fabs(x) > 60 || std::fabs(z) > 60) continue;
    bool near = false;
    for (const auto& [tx, tz] : taken) near = near || (tx - x) * (tx - x) + (tz - z) * (tz - z) < 9;
    if (near) continue;
    taken.push_back({x, z});
    const float yaw = unit(random) * 2 * kPi, s = minScale + (maxScale - minScale) * unit(random);
    const float c = std::cos(yaw) * s, n = std::sin(yaw) * s;
    const float m[16] = {c, 0, -n, 0, 0, s, 0, 0, n, 0, c, 0, x, Elevation(h, x, z) - 0.1f, z, 1};
    records.insert(records.end(), m, m + 16);
  }
  std::ofstream f(out + "/land_vegetation" + std::to_string(layer) + ".dat", std::ios::binary);
  for (float v : records) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) f.put(char((bits >> (8 * i)) & 0xff));
  }
  if (!f) return Fail("cannot write the vegetation");
  return true;
}

bool WriteScene(const std::string& out, const std::vector<float>& h) {
  std::ostringstream o;
  o << "VAZ_1_0\n"
       "// The showcase's land and its static objects, written by showcasegen.\n"
       "terrain {\n"
       "resolution="
    << kResolution << "\nmeterspertile=1\naltitude=" << kAltitude
    << "\n"
       "heightmap=land_height.raw\n"
       "texture0=grass.dds\ntexturescale0=6\n"
       "texture1=dirt.dds\ntexturescale1=6\n"
       "texture2=cliff.dds\ntexturescale2=8\nconstraints2=32,90,0,1000\n"
       "vegetationmodel0=pine.gmf\nvegetationviewrange0=110\nvegetationloddistance0=110\n"
       "vegetationcastshadows0=1\nvegetationbillboards0=0\n"
       "vegetationmodel1=bush.gmf\nvegetationviewrange1=70\nvegetationloddistance1=70\n"
       "vegetationcastshadows1=1\nvegetationbillboards1=0\n"
       "\"name\"=land\n"
       "}\n";
  std::vector<Placed> placed = {
      {"keeper", 0, -27, 0, "id=keeper\n\"name\"=keeper\n\"score\"=0\n"},
      {"lamp", -5, -21, 0, "\"name\"=lamp\n"},
      {"lamp", 5, -21, 0, "\"name\"=lamp\n"},
      {"lamp", -14, 9, 0, "\"name\"=lamp\n"},
      {"lamp", 13, 12, 0, "\"name\"=lamp\n"},
      {"rock", 17, -4, 20, "\"name\"=rock\n"},
      {"rock", -9, 17, 140, "\"name\"=rock\n"},
      {"rock", 20, 18, 75, "\"name\"=rock\n"},
  };
  // Gems: each names the keeper as its target 0, the one it reports to.
  const float gems[][2] = {{0, -12}, {9, -9}, {15, 4}, {5, 17}, {-11, 12}, {-26, 1}, {-8, -7}, {30, 28}};
  for (const auto& g : gems) placed.push_back({"gem", g[0], g[1], 0, "target0=keeper\n\"name\"=gem\n"});
  for (const Placed& p : placed) {
    const float y = p.model == "gem" ? Elevation(h, p.x, p.z) + 0.6f : Elevation(h, p.x, p.z);
    o << "model {\npath=" << p.model << ".gmf\nposition=" << p.x << "," << y << "," << p.z << "\nrotation=0," << p.yaw
      << ",0\n"
      << p.extra << "}\n";
  }
  const std::string text = o.str();
  std::ofstream f(out + "/land.vaz", std::ios::binary);
  f << text;
  if (!f) return Fail("cannot write land.vaz");
  return WriteVegetation(out, h, 0, 90, 30, 62, 101, 0.8f, 1.4f) &&
         WriteVegetation(out, h, 1, 70, 10, 48, 202, 0.6f, 1.2f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: showcasegen OUTDIR\n");
    return 2;
  }
  const std::string out = argv[1];
  std::vector<float> heights;
  const bool ok =
      WriteLand(out, &heights) && WriteGrain(out, "grass.dds", 70, 120, 45, 0.5f, 1) &&
      WriteGrain(out, "dirt.dds", 120, 95, 65, 0.5f, 2) && WriteGrain(out, "cliff.dds", 115, 110, 105, 0.6f, 3) &&
      WriteGrain(out, "stone.dds", 140, 135, 125, 0.5f, 4) && WriteGrain(out, "metal.dds", 60, 62, 66, 0.3f, 5) &&
      WriteGrain(out, "bark.dds", 90, 60, 40, 0.6f, 6) && WriteGrain(out, "leaf.dds", 40, 95, 40, 0.6f, 7) &&
      WriteGrain(out, "crate.dds", 160, 115, 60, 0.5f, 8) && WriteGrain(out, "plank.dds", 125, 90, 55, 0.5f, 9) &&
      WriteGrain(out, "cloth.dds", 60, 80, 150, 0.3f, 10) && WriteGrain(out, "skin.dds", 220, 175, 140, 0.15f, 11) &&
      WriteGrain(out, "gem.dds", 255, 215, 60, 0.2f, 12) && WriteModels(out) && WriteFigure(out) && WriteSounds(out) &&
      WriteScene(out, heights);
  return ok ? 0 : 1;
}
