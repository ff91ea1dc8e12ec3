// Built-in meshes: plane, cube, sphere, cylinder and cone.
#include <cmath>

#include "engine/assets/mesh.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
// Degrees are turned into radians.
float Cos(float deg) { return std::cos(deg * kPi / 180.0f); }
float Sin(float deg) { return std::sin(deg * kPi / 180.0f); }

// Every built-in vertex gets the same fixed trailing arguments; the returned vertex index is what
// AddTriangle takes.
int V(TSurface* s, float x, float y, float z, float nx, float ny, float nz, float u, float v) {
  return s->AddVertex2(x, y, z, nx, ny, nz, u, v, 0, 0, 255, 255, 255, 255);
}

}  // namespace

// The plane is a 2 by 2 square in y = 0 with every normal pointing up.
TMesh* CreatePlane(TEntity* parent) {
  TMesh* m = CreateMesh(parent);
  TSurface* s = m->AddSurface(nullptr);
  V(s, -1, 0, -1, 0, 1, 0, 1, 1);
  V(s, -1, 0, 1, 0, 1, 0, 0, 1);
  V(s, 1, 0, 1, 0, 1, 0, 0, 0);
  V(s, 1, 0, -1, 0, 1, 0, 1, 0);
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(2, 3, 0);
  m->UpdateMesh();
  return m;
}

// The cube has 24 vertices, four per group, so each face gets its own normals. Group g holds
// vertices 4g to 4g+3, and groups reuse the front and back quads with other normals. For example,
// triangle {14, 13, 9} takes front corners 2 and 1 from group 3 and back corner 1 from group 2,
// all facing up: the top face.
TMesh* CreateCube(TEntity* parent) {
  TMesh* m = CreateMesh(parent);
  TSurface* s = m->AddSurface(nullptr);
  const float h = 0.5f;
  const float front[4][3] = {{-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {h, -h, -h}};  // z = -1/2
  const float back[4][3] = {{-h, -h, h}, {-h, h, h}, {h, h, h}, {h, -h, h}};       // z = +1/2
  struct Group {
    const float (*pos)[3];
    float n[4][3];
    float t[4][2];
  };
  const Group groups[6] = {
      {front, {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}}, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
      {back, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, {{1, 1}, {1, 0}, {0, 0}, {0, 1}}},
      {back, {{0, -1, 0}, {0, 1, 0}, {0, 1, 0}, {0, -1, 0}}, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
      {front, {{0, -1, 0}, {0, 1, 0}, {0, 1, 0}, {0, -1, 0}}, {{0, 0}, {0, 1}, {1, 1}, {1, 0}}},
      {back, {{-1, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
      {front, {{-1, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {{1, 1}, {1, 0}, {0, 0}, {0, 1}}},
  };
  for (const Group& g : groups)
    for (int k = 0; k < 4; ++k)
      V(s, g.pos[k][0], g.pos[k][1], g.pos[k][2], g.n[k][0], g.n[k][1], g.n[k][2], g.t[k][0], g.t[k][1]);
  const int tris[12][3] = {{0, 1, 2},   {0, 2, 3},   {6, 5, 4},    {7, 6, 4},    {14, 13, 9},  {10, 14, 9},
                           {8, 12, 15}, {8, 15, 11}, {22, 18, 19}, {23, 22, 19}, {16, 17, 21}, {16, 21, 20}};
  for (const auto& t : tris) s->AddTriangle(t[0], t[1], t[2]);
  m->UpdateMesh();
  return m;
}

TMesh* CreateSphere(int seg, TEntity* parent) {
  // seg is the number of steps from pole to pole; with 2 * seg steps around, seg = 8 gives d =
  // 22.5 degrees and du = 1/16.
  if (seg < 2 || seg > 100) return nullptr;
  TMesh* m = CreateMesh(parent);
  TSurface* s = m->AddSurface(nullptr);
  const float d = 180.0f / seg;
  const float du = 1.0f / (2 * seg);
  auto point = [&](float polar, float az, float u, float v) {
    float r = Sin(polar), y = Cos(polar);
    return V(s, -Cos(az) * r, y, Sin(az) * r, 0, 0, 0, u, v);
  };
  // Caps: a fan of triangles around each pole.
  float a = 90, u = 1;
  for (int k = 0; k < 2 * seg; ++k) {
    // Each column gets its own pole vertex, with u set to the middle of the column.
    int top = V(s, 0, 1, 0, 0, 0, 0, u - du / 2, 0);
    int bottom = V(s, 0, -1, 0, 0, 0, 0, u - du / 2, 1);
    int up0 = point(d, a, u, 1.0f / seg);
    int lo0 = point(180 - d, a, u, 1 - 1.0f / seg);
    a += d;
    if (a >= 360) a -= 360;
    u -= du;
    int up1 = point(d, a, u, 1.0f / seg);
    int lo1 = point(180 - d, a, u, 1 - 1.0f / seg);
    s->AddTriangle(top, up0, up1);
    s->AddTriangle(lo1, lo0, bottom);
  }
  // Bands between the caps.
  u = 1;
  a = 90;
  for (int k = 0; k < 2 * seg; ++k) {
    float v = 1.0f / seg;
    // Bands run between polar angles d and 180 - d; with seg = 2 there are none, and the two caps
    // meet at the equator.
    for (int j = 1; j <= seg - 2; ++j) {
      int p1 = point(j * d, a, u, v);
      int p2 = point((j + 1) * d, a, u, v + 1.0f / seg);
      int p3 = point(j * d, a + d, u - du, v);
      int p4 = point((j + 1) * d, a + d, u - du, v + 1.0f / seg);
      s->AddTriangle(p3, p1, p2);
      s->AddTriangle(p4, p3, p2);
      v += 1.0f / seg;
    }
    u -= du;
    a += d;
  }
  int n = s->CountVertices();
  for (int i = 0; i < n; ++i) {
    TVec3 p = s->GetVertexPosition(i);
    // The points are built on a unit sphere and then halved to radius 0.5, while the normal comes
    // from the unscaled point, which already has unit length.
    s->VertexPosition(i, p.x * 0.5f, p.y * 0.5f, p.z * 0.5f);
    TVec3 nn = p.Normalize();
    s->VertexNormal(i, nn.x, nn.y, nn.z);
  }
  m->UpdateMesh();
  return m;
}

TMesh* CreateCylinder(int n, int solid, TEntity* parent) {
  if (n < 3) return nullptr;
  TMesh* m = CreateMesh(parent);
  TSurface* side = m->AddSurface(nullptr);
  const float step = 360.0f / n;
  for (int ring = 0; ring < 2; ++ring) {
    float y = ring == 0 ? 0.5f : -0.5f;
    // Each ring has n + 1 vertices; the first and last share a position but have u 1 and 0, so the
    // seam carries both ends of the texture.
    for (int k = 0; k <= n; ++k) {
      float a = 90 + k * step;
      float x = -Cos(a) * 0.5f, z = Sin(a) * 0.5f;
      V(side, x, y, z, x, 0, z, 1 - float(k) / n, float(ring));
    }
  }
  for (int k = 1; k <= n; ++k) {
    // The lower ring starts at index n + 1.
    int up = k, upPrev = k - 1, lo = n + 1 + k, loPrev = n + 1 + k - 1;
    side->AddTriangle(up, upPrev, loPrev);
    side->AddTriangle(lo, up, loPrev);
  }
  if (solid == 1) {
    TSurface* caps = m->AddSurface(nullptr);
    for (int k = 0; k < n; ++k) {
      float a = 90 + k * step;
      float x = -Cos(a) * 0.5f, z = Sin(a) * 0.5f;
      // Cap vertices alternate, top at 2k and bottom at 2k + 1, so the top fan turns around vertex
      // 0 and the bottom fan around vertex 1.
      V(caps, x, 0.5f, z, 0, 1, 0, x / 2 + 0.5f, z / 2 + 0.5f);
      V(caps, x, -0.5f, z, 0, -1, 0, x / 2 + 0.5f, z / 2 + 0.5f);
    }
    for (int k = 2; k < n; ++k) {
      caps->AddTriangle(0, 2 * (k - 1), 2 * k);
      caps->AddTriangle(2 * k + 1, 2 * (k - 1) + 1, 1);
    }
  }
  m->UpdateMesh();
  return m;
}

TMesh* CreateCone(int n, int solid, TEntity* parent) {
  // The cone has radius 1 and runs from y = -1 to 1; each side triangle has its own apex vertex
  // with u in the middle of its column.
  if (n < 3 || n > 100) return nullptr;
  TMesh* m = CreateMesh(parent);
  TSurface* side = m->AddSurface(nullptr);
  const float step = 360.0f / n;
  auto base = [&](TSurface* s, int k, float u) {
    float a = 90 + k * step;
    return V(s, -Cos(a), -1, Sin(a), 0, 0, 0, u, 1);
  };
  int prev = base(side, 0, 1);
  for (int k = 0; k < n; ++k) {
    int apex = V(side, 0, 1, 0, 0, 0, 0, 1 - (k + 0.5f) / n, 0);
    int next = base(side, k + 1, 1 - float(k + 1) / n);
    side->AddTriangle(next, apex, prev);
    prev = next;
  }
  if (solid == 1) {
    TSurface* cap = m->AddSurface(nullptr);
    for (int k = 0; k < n; ++k) {
      float a = 90 + k * step;
      float x = -Cos(a), z = Sin(a);
      V(cap, x, -1, z, 0, 0, 0, x / 2 + 0.5f, z / 2 + 0.5f);
    }
    for (int k = 2; k < n; ++k) cap->AddTriangle(k, k - 1, 0);
  }
  // Normals were added as zero and are computed here from the triangles.
  m->UpdateNormals(1);
  m->UpdateMesh();
  return m;
}
