// Terrain surface into the G-buffer. Layer 0 is the base; layers 1-4 are laid
// over it by the alpha map's r, g, b, a on unit 13, each only where the slope
// (degrees) and height lie within its constraints, softened over a few units.
// Layer normal maps bend the surface normal by the same weights, except at
// the lowest light quality.
uniform sampler2D texture0, texture2, texture4, texture6, texture8;
uniform sampler2D texture1, texture3, texture5, texture7, texture9;
uniform sampler2D texture11, texture12, texture13, texture14;
uniform vec3 terrainscale;
uniform float terrainsize;
uniform float layerscale[5];
uniform vec2 layerrotation[5];
uniform vec4 layerconstraints[5];
uniform vec4 layercolor[5];
// Eye distances over which the blend gives way to the colour map (unit 12);
// equal when there is none.
uniform vec2 colormapfade;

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

// Layer i's normal map sample, tangent x along the layer's texture x (world
// x turned by the layer's rotation), bent around the surface normal n.
vec3 vt_Bump(int i, sampler2D map, vec2 coords, vec3 n) {
  vec3 b = texture2D(map, coords).xyz * 2.0 - 1.0;
  vec2 r = layerrotation[i];
  vec3 dir = vec3(r.x, 0.0, -r.y);
  vec3 t = normalize(dir - n * dot(dir, n));
  vec3 bt = cross(t, n);
  return normalize(t * b.x + bt * b.y + n * max(b.z, 0.0));
}

#ifdef VT_LAYER0_VERTICAL
#define VT_VERTICAL0 true
#else
#define VT_VERTICAL0 false
#endif
#ifdef VT_LAYER1_VERTICAL
#define VT_VERTICAL1 true
#else
#define VT_VERTICAL1 false
#endif
#ifdef VT_LAYER2_VERTICAL
#define VT_VERTICAL2 true
#else
#define VT_VERTICAL2 false
#endif
#ifdef VT_LAYER3_VERTICAL
#define VT_VERTICAL3 true
#else
#define VT_VERTICAL3 false
#endif
#ifdef VT_LAYER4_VERTICAL
#define VT_VERTICAL4 true
#else
#define VT_VERTICAL4 false
#endif
#if !defined(VT_LIGHTQUALITY0) && !defined(VT_RENDERTERRAINCOLORMAP)
#define VT_NORMALMAPS
#endif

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
  float weight[5];
  weight[0] = 1.0;
  weight[1] = weights.r * vt_Allowed(1, slope, height);
  weight[2] = weights.g * vt_Allowed(2, slope, height);
  weight[3] = weights.b * vt_Allowed(3, slope, height);
  weight[4] = weights.a * vt_Allowed(4, slope, height);

  vec4 color = layercolor[0];
  vec3 lit = normal;
#ifdef VT_LAYER0
  color *= texture2D(VT_LAYER0, vt_LayerCoords(0, normal, VT_VERTICAL0));
#endif
#if defined(VT_BUMPMAP0) && defined(VT_NORMALMAPS)
  lit = vt_Bump(0, VT_BUMPMAP0, vt_LayerCoords(0, normal, VT_VERTICAL0), normal);
#endif
#ifdef VT_LAYER1
  color = mix(color, layercolor[1] * texture2D(VT_LAYER1, vt_LayerCoords(1, normal, VT_VERTICAL1)), weight[1]);
#else
  color = mix(color, layercolor[1], weight[1]);
#endif
#if defined(VT_BUMPMAP1) && defined(VT_NORMALMAPS)
  lit = mix(lit, vt_Bump(1, VT_BUMPMAP1, vt_LayerCoords(1, normal, VT_VERTICAL1), normal), weight[1]);
#else
  lit = mix(lit, normal, weight[1]);
#endif
#ifdef VT_LAYER2
  color = mix(color, layercolor[2] * texture2D(VT_LAYER2, vt_LayerCoords(2, normal, VT_VERTICAL2)), weight[2]);
#else
  color = mix(color, layercolor[2], weight[2]);
#endif
#if defined(VT_BUMPMAP2) && defined(VT_NORMALMAPS)
  lit = mix(lit, vt_Bump(2, VT_BUMPMAP2, vt_LayerCoords(2, normal, VT_VERTICAL2), normal), weight[2]);
#else
  lit = mix(lit, normal, weight[2]);
#endif
#ifdef VT_LAYER3
  color = mix(color, layercolor[3] * texture2D(VT_LAYER3, vt_LayerCoords(3, normal, VT_VERTICAL3)), weight[3]);
#else
  color = mix(color, layercolor[3], weight[3]);
#endif
#if defined(VT_BUMPMAP3) && defined(VT_NORMALMAPS)
  lit = mix(lit, vt_Bump(3, VT_BUMPMAP3, vt_LayerCoords(3, normal, VT_VERTICAL3), normal), weight[3]);
#else
  lit = mix(lit, normal, weight[3]);
#endif
#ifdef VT_LAYER4
  color = mix(color, layercolor[4] * texture2D(VT_LAYER4, vt_LayerCoords(4, normal, VT_VERTICAL4)), weight[4]);
#else
  color = mix(color, layercolor[4], weight[4]);
#endif
#if defined(VT_BUMPMAP4) && defined(VT_NORMALMAPS)
  lit = mix(lit, vt_Bump(4, VT_BUMPMAP4, vt_LayerCoords(4, normal, VT_VERTICAL4), normal), weight[4]);
#else
  lit = mix(lit, normal, weight[4]);
#endif

#ifdef VT_RENDERTERRAINCOLORMAP
  gl_FragColor = vec4(color.rgb, 1.0);
#else
#ifdef VT_VARIATIONMAP
  if (colormapfade.y > colormapfade.x) {
    float fade = smoothstep(colormapfade.x, colormapfade.y, 1.0 / gl_FragCoord.w);
    color.rgb = mix(color.rgb, texture2D(VT_VARIATIONMAP, uv).rgb, fade);
  }
#endif
  vec3 eye = normalize(gl_NormalMatrix * normalize(lit));
  gl_FragData[0] = vec4(color.rgb, 1.0);
  gl_FragData[1] = vec4(eye * 0.5 + 0.5, 1.0);
  gl_FragData[2] = vec4(0.0, 0.0, 0.0, 1.0);
  gl_FragData[3] = vec4(0.0, 0.0, 0.0, 1.0);
#endif
}
