// G-buffer (see README.txt).
uniform sampler2D texture0;  // albedo
uniform sampler2D texture1;  // depth
uniform sampler2D texture2;  // normal
uniform sampler2D texture3;  // specular, gloss
uniform sampler2D texture7;  // glow

// Eye-space position of a G-buffer sample from the camera's projection.
vec3 vt_EyePosition(vec2 uv, float depth) {
  vec4 p = gl_ProjectionMatrixInverse * vec4(uv * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
  return p.xyz / p.w;
}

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
uniform mat3 lightmatrix0;
uniform mat3 lightmatrix1;
uniform mat3 lightmatrix2;
uniform vec3 lightposition0;
uniform vec3 lightposition1;
uniform vec3 lightposition2;
uniform vec4 shadowrange;
uniform vec2 shadowmapsize;

// Cascade i maps camera space to x, y in -0.5..0.5 across its window and z
// along the light from its eye; the atlas holds cascade 0 bottom left, 1
// bottom right, 2 top left.
float vt_Shadow(vec3 cam) {
  vec3 s;
  vec2 tile;
  if (cam.z < shadowrange.x) {
    s = lightmatrix0 * (cam - lightposition0);
    tile = vec2(0.0, 0.0);
  } else if (cam.z < shadowrange.y) {
    s = lightmatrix1 * (cam - lightposition1);
    tile = vec2(0.5, 0.0);
  } else if (cam.z < shadowrange.z) {
    s = lightmatrix2 * (cam - lightposition2);
    tile = vec2(0.0, 0.5);
  } else {
    return 1.0;
  }
  if (abs(s.x) > 0.5 || abs(s.y) > 0.5) return 1.0;
  float nearz = 0.1;
  float farz = gl_LightSource[0].linearAttenuation;
  float d = (s.z - nearz) / (farz - nearz);
  if (d >= 1.0) return 1.0;
  vec2 uv = (s.xy + 0.5) * 0.5 + tile;
  // Keep the filter taps inside the cascade's tile.
  vec2 texel = 1.0 / shadowmapsize;
  vec2 lo = tile + texel, hi = tile + vec2(0.5) - texel;
#if VT_SHADOWQUALITY == 1
  return shadow2D(texture4, vec3(clamp(uv, lo, hi), d)).r;
#else
  float sum = 0.0;
  float n = 0.0;
  for (float y = -1.0; y <= 1.0; y += 1.0) {
    for (float x = -1.0; x <= 1.0; x += 1.0) {
#if VT_SHADOWQUALITY == 2
      if (x * y != 0.0) continue;
#endif
      sum += shadow2D(texture4, vec3(clamp(uv + vec2(x, y) * texel, lo, hi), d)).r;
      n += 1.0;
    }
  }
  return sum / n;
#endif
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
  vec3 eye = vt_EyePosition(uv, depth);
  vec3 cam = vec3(eye.xy, -eye.z);
  vec3 diffuse = gl_LightSource[0].diffuse.rgb;
#if VT_SHADOWQUALITY > 0
  diffuse *= vt_Shadow(cam);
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
