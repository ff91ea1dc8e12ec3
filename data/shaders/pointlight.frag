#if VT_SHADOWQUALITY > 0 && defined(VT_CUBESHADOWMAP)
#extension GL_EXT_gpu_shader4 : enable
#endif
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

uniform vec3 lightposition0;  // camera space
uniform vec2 buffersize;

// Falls to 0 at the light's range (kept in light 0's linear attenuation).
float vt_Attenuation(float dist) {
  float range = gl_LightSource[0].linearAttenuation;
  float k = clamp(1.0 - dist / range, 0.0, 1.0);
#ifdef VT_INVERSESQUAREFALLOFF
  float q = dist / range;
  return k / (1.0 + 16.0 * q * q);
#else
  return k;
#endif
}

// Perspective depth of a shadow map with near 0.1 and far at the range.
float vt_ShadowDepth(float z) {
  float n = 0.1;
  float f = gl_LightSource[0].linearAttenuation;
  return ((f + n) / (f - n) - 2.0 * f * n / ((f - n) * z)) * 0.5 + 0.5;
}

uniform mat3 lightmatrix0;  // camera to world rotation
#if VT_SHADOWQUALITY > 0
#ifdef VT_CUBESHADOWMAP
uniform samplerCubeShadow texture4;
#else
uniform sampler2DShadow texture4;  // six faces in a 4 x 2 grid
#endif

float vt_Shadow(vec3 r) {
  vec3 a = abs(r);
  float ma = max(a.x, max(a.y, a.z));
  float d = vt_ShadowDepth(ma);
#ifdef VT_CUBESHADOWMAP
  return shadowCube(texture4, vec4(r, d)).r;
#else
  // Faces in the cube-map convention; tiles +X, +Z, -X, -Z on the bottom row,
  // -Y, +Y on the top row.
  float sc, tc;
  vec2 tile;
  if (a.x >= a.y && a.x >= a.z) {
    if (r.x > 0.0) { sc = -r.z; tc = -r.y; tile = vec2(0.0, 0.0); }
    else { sc = r.z; tc = -r.y; tile = vec2(2.0, 0.0); }
  } else if (a.z >= a.y) {
    if (r.z > 0.0) { sc = r.x; tc = -r.y; tile = vec2(1.0, 0.0); }
    else { sc = -r.x; tc = -r.y; tile = vec2(3.0, 0.0); }
  } else {
    if (r.y > 0.0) { sc = r.x; tc = r.z; tile = vec2(1.0, 1.0); }
    else { sc = r.x; tc = -r.z; tile = vec2(0.0, 1.0); }
  }
  vec2 st = clamp(vec2(sc, tc) / ma * 0.5 + 0.5, 0.002, 0.998);
  return shadow2D(texture4, vec3((tile + st) / vec2(4.0, 2.0), d)).r;
#endif
}
#endif

void main() {
  vec2 uv = gl_FragCoord.xy / buffersize;
  float depth = texture2D(texture1, uv).r;
  if (depth >= 1.0) discard;
  vec3 eye = vt_EyePosition(uv, depth);
  vec3 lightEye = vec3(lightposition0.xy, -lightposition0.z);
  vec3 toLight = lightEye - eye;
  float dist = length(toLight);
  float att = vt_Attenuation(dist);
  if (att <= 0.0) discard;
  vec3 diffuse = gl_LightSource[0].diffuse.rgb * att;
#if VT_SHADOWQUALITY > 0
  vec3 cam = vec3(eye.xy, -eye.z);
  diffuse *= vt_Shadow(lightmatrix0 * (cam - lightposition0));
#endif
  vec3 albedo = texture2D(texture0, uv).rgb;
  gl_FragColor = vec4(vt_Shade(uv, eye, toLight / dist, albedo, diffuse), 1.0);
}
