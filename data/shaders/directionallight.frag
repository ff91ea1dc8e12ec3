// G-buffer (see README.txt).
uniform sampler2D texture0;  // albedo
uniform sampler2D texture1;  // depth
uniform sampler2D texture2;  // normal
uniform sampler2D texture3;  // specular, gloss
uniform sampler2D texture7;  // glow

// The eye position is linear in the window depth before its division:
// postfilter.vert interpolates the part that varies across the screen, so a
// pixel only adds the depth's share (see vt_Homogeneous).
varying vec4 vt_eyebase;
varying vec4 vt_eyedepth;

// Homogeneous eye-space position of a G-buffer sample: divide xyz by w.
vec4 vt_Homogeneous(float depth) { return vt_eyebase + (depth * 2.0 - 1.0) * vt_eyedepth; }

// Lambert plus, with VT_SPECULAR, a Blinn highlight from colour 2.
vec3 vt_Shade(vec2 uv, vec3 eye, vec3 L, vec3 albedo, vec3 diffuse) {
  vec3 N = normalize(texture2D(texture2, uv).xyz * 2.0 - 1.0);
  vec3 c = albedo * diffuse * max(dot(N, L), 0.0);
#ifdef VT_SPECULAR
  vec4 s = texture2D(texture3, uv);
  vec3 H = normalize(L - normalize(eye));
  c += diffuse * s.r * pow(max(dot(N, H), 0.0), 1.0 + s.g * 127.0);
#endif
  return c;
}

uniform vec3 lightdirection;  // towards the light, eye space
#ifdef VT_LIGHTTEXTURE
uniform sampler2D texture6;
uniform vec4 mappingaxis[2];
#endif
#if VT_SHADOWQUALITY > 0
uniform sampler2DShadow texture4;  // three cascades in one atlas
uniform vec4 shadowrange;
uniform vec2 shadowmapsize;
// Cascade i's coordinates of the pixel, still to be divided by the eye
// position's w: half the x, y the cascade's matrix gives (so its window spans
// -0.25..0.25), and its z as depth between the light's near and far planes.
// Linear in the window depth like the eye position (postfilter.vert).
varying vec3 vt_cascadebase0, vt_cascadebase1, vt_cascadebase2;
varying vec3 vt_cascadedepth0, vt_cascadedepth1, vt_cascadedepth2;

// Every pixel picks one cascade by its distance and looks up that cascade
// only; the atlas holds cascade 0 bottom left, 1 bottom right, 2 top left.
float vt_Shadow(float camz, float zndc, float invw) {
  bool c0 = camz < shadowrange.x;
  bool c1 = camz < shadowrange.y;
  vec3 base = c0 ? vt_cascadebase0 : (c1 ? vt_cascadebase1 : vt_cascadebase2);
  vec3 slope = c0 ? vt_cascadedepth0 : (c1 ? vt_cascadedepth1 : vt_cascadedepth2);
  vec2 tile = c0 ? vec2(0.0, 0.0) : (c1 ? vec2(0.5, 0.0) : vec2(0.0, 0.5));
  vec3 s = (base + zndc * slope) * invw;
  bool outside = camz >= shadowrange.z || abs(s.x) > 0.25 || abs(s.y) > 0.25 || s.z >= 1.0;
  vec2 uv = s.xy + 0.25 + tile;
  // Keep the filter taps inside the cascade's tile.
  vec2 texel = 1.0 / shadowmapsize;
  vec2 lo = tile + texel, hi = tile + vec2(0.5) - texel;
#if VT_SHADOWQUALITY == 1
  float lit = shadow2D(texture4, vec3(clamp(uv, lo, hi), s.z)).r;
#else
  float sum = 0.0;
  float n = 0.0;
  for (float y = -1.0; y <= 1.0; y += 1.0) {
    for (float x = -1.0; x <= 1.0; x += 1.0) {
#if VT_SHADOWQUALITY == 2
      if (x * y != 0.0) continue;
#endif
      sum += shadow2D(texture4, vec3(clamp(uv + vec2(x, y) * texel, lo, hi), s.z)).r;
      n += 1.0;
    }
  }
  float lit = sum / n;
#endif
  return outside ? 1.0 : lit;
}
#endif

void main() {
  vec2 uv = gl_TexCoord[0].xy;
  vec4 albedo = texture2D(texture0, uv);
  float depth = texture2D(texture1, uv).r;
#ifdef VT_WRITEDEPTH
  gl_FragDepth = depth;
#endif
  if (depth >= 1.0) {
#ifdef VT_WRITEBACKGROUND
    gl_FragColor = albedo;
    return;
#else
    discard;
#endif
  }
  vec4 p = vt_Homogeneous(depth);
  float invw = 1.0 / p.w;
  vec3 eye = p.xyz * invw;
  vec3 cam = vec3(eye.xy, -eye.z);
  vec3 diffuse = gl_LightSource[0].diffuse.rgb;
#if VT_SHADOWQUALITY > 0
  diffuse *= vt_Shadow(cam.z, depth * 2.0 - 1.0, invw);
#endif
#ifdef VT_LIGHTTEXTURE
  vec2 tuv = vec2(dot(cam, mappingaxis[0].xyz) + mappingaxis[0].w, dot(cam, mappingaxis[1].xyz) + mappingaxis[1].w);
  diffuse *= texture2D(texture6, tuv).rgb;
#endif
  vec3 c = albedo.rgb * gl_LightSource[0].ambient.rgb + vt_Shade(uv, eye, normalize(lightdirection), albedo.rgb, diffuse);
#ifdef VT_GLOW
  c += texture2D(texture7, uv).rgb * gl_LightSource[0].ambient.a;
#endif
  gl_FragColor = vec4(c, 1.0);
}
