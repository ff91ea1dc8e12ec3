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

// Ambient pass, used when a camera sees no directional light.
void main() {
  vec2 uv = gl_TexCoord[0].xy;
  vec4 albedo = texture2D(texture0, uv);
  float depth = texture2D(texture1, uv).r;
  if (depth >= 1.0) {
    gl_FragColor = albedo;  // background keeps the clear colour
    return;
  }
  vec3 c = albedo.rgb * gl_LightSource[0].ambient.rgb;
#ifdef VT_GLOW
  c += texture2D(texture7, uv).rgb;
#endif
  gl_FragColor = vec4(c, 1.0);
}
