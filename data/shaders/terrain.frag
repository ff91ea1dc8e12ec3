// Terrain surface into the G-buffer. Layer 0 is the base; layers 1-4 are laid
// over it by the alpha map's r, g, b, a on unit 13, each only where the slope
// (degrees) and height lie within its constraints, softened over a few units.
uniform sampler2D texture0, texture2, texture4, texture6, texture8;
uniform sampler2D texture11, texture12, texture13, texture14;
uniform vec3 terrainscale;
uniform float terrainsize;
uniform float layerscale[5];
uniform vec2 layerrotation[5];
uniform vec4 layerconstraints[5];
uniform vec4 layercolor[5];

varying vec3 vt_world;
varying vec2 vt_grid;

vec2 vt_LayerCoords(int i, vec3 n, bool vertical) {
  vec2 p = vt_world.xz;
  if (vertical) p = abs(n.x) > abs(n.z) ? vt_world.zy : vt_world.xy;
  vec2 r = layerrotation[i];
  p = vec2(p.x * r.x - p.y * r.y, p.x * r.y + p.y * r.x);
  return p / max(layerscale[i], 0.0001);
}

float vt_Allowed(int i, float slope, float height) {
  vec4 c = layerconstraints[i - 1];
  float s = smoothstep(c.x - 2.0, c.x + 2.0, slope) * (1.0 - smoothstep(c.y - 2.0, c.y + 2.0, slope));
  float h = smoothstep(c.z - 2.0, c.z + 2.0, height) * (1.0 - smoothstep(c.w - 2.0, c.w + 2.0, height));
  return s * h;
}

void vt_Blend(inout vec4 color, int i, float weight, vec4 texel, float slope, float height) {
  color = mix(color, layercolor[i] * texel, weight * vt_Allowed(i, slope, height));
}

void main() {
  float n = floor(terrainsize / terrainscale.x + 0.5);
#ifdef VT_VISIBILITYMAP
  // Hidden tiles: tile (x, y) covers grid x..x+1, y..y+1.
  vec2 tile = (clamp(floor(vt_grid), vec2(0.0), vec2(n - 1.0)) + 0.5) / n;
  if (texture2D(texture11, tile).r < 0.5) discard;
#endif
  vec2 uv = (vt_grid + 0.5) / n;
  vec3 normal = normalize(texture2D(texture14, uv).xyz * 2.0 - 1.0);
  float slope = degrees(acos(clamp(normal.y, 0.0, 1.0)));
  float height = vt_world.y;
  vec4 weights = texture2D(texture13, uv);

  vec4 color = layercolor[0];
#ifdef VT_LAYER0
#ifdef VT_LAYER0_VERTICAL
  color *= texture2D(VT_LAYER0, vt_LayerCoords(0, normal, true));
#else
  color *= texture2D(VT_LAYER0, vt_LayerCoords(0, normal, false));
#endif
#endif
#ifdef VT_LAYER1
#ifdef VT_LAYER1_VERTICAL
  vt_Blend(color, 1, weights.r, texture2D(VT_LAYER1, vt_LayerCoords(1, normal, true)), slope, height);
#else
  vt_Blend(color, 1, weights.r, texture2D(VT_LAYER1, vt_LayerCoords(1, normal, false)), slope, height);
#endif
#else
  vt_Blend(color, 1, weights.r, vec4(1.0), slope, height);
#endif
#ifdef VT_LAYER2
#ifdef VT_LAYER2_VERTICAL
  vt_Blend(color, 2, weights.g, texture2D(VT_LAYER2, vt_LayerCoords(2, normal, true)), slope, height);
#else
  vt_Blend(color, 2, weights.g, texture2D(VT_LAYER2, vt_LayerCoords(2, normal, false)), slope, height);
#endif
#else
  vt_Blend(color, 2, weights.g, vec4(1.0), slope, height);
#endif
#ifdef VT_LAYER3
#ifdef VT_LAYER3_VERTICAL
  vt_Blend(color, 3, weights.b, texture2D(VT_LAYER3, vt_LayerCoords(3, normal, true)), slope, height);
#else
  vt_Blend(color, 3, weights.b, texture2D(VT_LAYER3, vt_LayerCoords(3, normal, false)), slope, height);
#endif
#else
  vt_Blend(color, 3, weights.b, vec4(1.0), slope, height);
#endif
#ifdef VT_LAYER4
#ifdef VT_LAYER4_VERTICAL
  vt_Blend(color, 4, weights.a, texture2D(VT_LAYER4, vt_LayerCoords(4, normal, true)), slope, height);
#else
  vt_Blend(color, 4, weights.a, texture2D(VT_LAYER4, vt_LayerCoords(4, normal, false)), slope, height);
#endif
#else
  vt_Blend(color, 4, weights.a, vec4(1.0), slope, height);
#endif

#ifdef VT_RENDERTERRAINCOLORMAP
  gl_FragColor = vec4(color.rgb, 1.0);
#else
  vec3 eye = normalize(gl_NormalMatrix * normal);
  gl_FragData[0] = vec4(color.rgb, 1.0);
  gl_FragData[1] = vec4(eye * 0.5 + 0.5, 1.0);
  gl_FragData[2] = vec4(0.0, 0.0, 0.0, 1.0);
  gl_FragData[3] = vec4(0.0, 0.0, 0.0, 1.0);
#endif
}
