// Shared by the terrain vertex shaders. A patch vertex is (x, 0, z) in tile
// units; the instance matrix moves it to its sector's corner in world units;
// the height comes from the float height texture on unit 15 (0..1, times the
// altitude). terrainscale is the terrain's scale: x the metres per tile, y
// the altitude; terrainsize its side in world units.
uniform mat4 meshmatrix;
uniform float instancepasssize;
uniform sampler2D texture10;
uniform sampler2D texture15;
uniform vec3 terrainscale;
uniform float terrainsize;

mat4 vt_InstanceMatrix() {
#ifdef VT_INSTANCED
  if (instancepasssize > 0.0) {
    float row = (float(gl_InstanceIDARB) + 0.5) / instancepasssize;
    return mat4(texture2DLod(texture10, vec2(0.5 / 64.0, row), 0.0),
                texture2DLod(texture10, vec2(1.5 / 64.0, row), 0.0),
                texture2DLod(texture10, vec2(2.5 / 64.0, row), 0.0),
                texture2DLod(texture10, vec2(3.5 / 64.0, row), 0.0));
  }
#endif
  return meshmatrix;
}

float vt_TerrainResolution() { return floor(terrainsize / terrainscale.x + 0.5); }

// Grid coordinates (fractional) of a world position.
vec2 vt_TerrainGrid(vec2 worldxz) { return worldxz / terrainscale.x + 0.5 * vt_TerrainResolution(); }

// The world position of the patch vertex, its height read from the grid.
vec4 vt_TerrainVertex(out vec2 grid) {
  mat4 m = vt_InstanceMatrix();
  m[0].w = 0.0;
  m[1].w = 0.0;
  m[2].w = 0.0;
  m[3].w = 1.0;
  vec4 world = m * vec4(gl_Vertex.x * terrainscale.x, 0.0, gl_Vertex.z * terrainscale.x, 1.0);
  grid = vt_TerrainGrid(world.xz);
  float n = vt_TerrainResolution();
  vec2 uv = (min(floor(grid + 0.5), vec2(n - 1.0)) + 0.5) / n;
  world.y = texture2DLod(texture15, uv, 0.0).r * terrainscale.y;
  return world;
}
