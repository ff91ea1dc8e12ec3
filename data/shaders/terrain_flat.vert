// The terrain seen flat from above for the colour map: a rectangle covering
// the target, each fragment one grid position.
uniform vec3 terrainscale;
uniform float terrainsize;
uniform sampler2D texture15;

varying vec3 vt_world;
varying vec2 vt_grid;

void main() {
  float n = floor(terrainsize / terrainscale.x + 0.5);
  vec2 uv = gl_Vertex.xy * 0.5 + 0.5;
  vt_grid = uv * n;
  vec2 xz = (vt_grid - 0.5 * n) * terrainscale.x;
  float h = texture2DLod(texture15, uv, 0.0).r * terrainscale.y;
  vt_world = vec3(xz.x, h, xz.y);
  gl_Position = vec4(gl_Vertex.xy, 0.0, 1.0);
}
