#ifdef VT_INSTANCED
#extension GL_ARB_draw_instanced : enable
#endif
include "terrain.glsl"

varying vec3 vt_world;
varying vec2 vt_grid;

void main() {
  vec4 world = vt_TerrainVertex(vt_grid);
  vt_world = world.xyz;
  gl_ClipVertex = gl_ModelViewMatrix * world;
  gl_Position = gl_ModelViewProjectionMatrix * world;
}
