// Terrain normal map from the height texture on unit 15 (nearest filtering,
// heights 0..1): Sobel gradients over the eight neighbours, edges clamped.
// heightscale turns a height step per grid step into a world slope
// (altitude / metres per tile). Written as normal * 0.5 + 0.5, y up.
uniform sampler2D texture15;
uniform float gridsize;
uniform float heightscale;

float h(vec2 texel) { return texture2D(texture15, (clamp(texel, vec2(0.0), vec2(gridsize - 1.0)) + 0.5) / gridsize).r; }

void main() {
  vec2 c = floor(gl_FragCoord.xy);
  float tl = h(c + vec2(-1.0, 1.0)), t = h(c + vec2(0.0, 1.0)), tr = h(c + vec2(1.0, 1.0));
  float l = h(c + vec2(-1.0, 0.0)), r = h(c + vec2(1.0, 0.0));
  float bl = h(c + vec2(-1.0, -1.0)), b = h(c + vec2(0.0, -1.0)), br = h(c + vec2(1.0, -1.0));
  float dx = ((tr + 2.0 * r + br) - (tl + 2.0 * l + bl)) / 8.0;
  float dz = ((tl + 2.0 * t + tr) - (bl + 2.0 * b + br)) / 8.0;
  vec3 n = normalize(vec3(-dx * heightscale, 1.0, -dz * heightscale));
  gl_FragColor = vec4(n * 0.5 + 0.5, 1.0);
}
