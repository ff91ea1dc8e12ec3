#ifdef VT_INSTANCED
#extension GL_ARB_draw_instanced : enable
#endif
include "terrain.glsl"

// Shadow maps: depth only, drawn without a fragment shader.
void main() {
  vec2 grid;
  vec4 world = vt_TerrainVertex(grid);
  gl_Position = gl_ModelViewProjectionMatrix * world;
}
