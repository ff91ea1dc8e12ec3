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

uniform vec3 lightdirection;  // the light's axis, camera space
uniform vec2 coneanglecos;   // cos inner, cos outer
uniform mat3 lightmatrix0;   // camera space to the light's map space
#ifdef VT_LIGHTTEXTURE
uniform sampler2D texture6;
#endif
#if VT_SHADOWQUALITY > 0
uniform sampler2DShadow texture4;
#endif

void main() {
  vec2 uv = gl_FragCoord.xy / buffersize;
  float depth = texture2D(texture1, uv).r;
  if (depth >= 1.0) discard;
  vec3 eye = vt_EyePosition(uv, depth);
  vec3 cam = vec3(eye.xy, -eye.z);
  vec3 toPoint = cam - lightposition0;
  float dist = length(toPoint);
  float cone = smoothstep(coneanglecos.y, coneanglecos.x, dot(toPoint / dist, normalize(lightdirection)));
  float att = vt_Attenuation(dist) * cone;
  if (att <= 0.0) discard;
  vec3 diffuse = gl_LightSource[0].diffuse.rgb * att;
  vec3 s = lightmatrix0 * toPoint;
  vec2 map = -s.xy / s.z * 0.5 + 0.5;  // lightmatrix0 scales x and y by -tan(cone)
#ifdef VT_LIGHTTEXTURE
  diffuse *= texture2D(texture6, map).rgb;
#endif
#if VT_SHADOWQUALITY > 0
  diffuse *= shadow2D(texture4, vec3(map, vt_ShadowDepth(s.z))).r;
#endif
  vec3 lightEye = vec3(lightposition0.xy, -lightposition0.z);
  vec3 albedo = texture2D(texture0, uv).rgb;
  gl_FragColor = vec4(vt_Shade(uv, eye, normalize(lightEye - eye), albedo, diffuse), 1.0);
}
