// Diffuse texture on unit 0 (alpha below one half is cut out), tangent-space
// normal map on unit 1 whose alpha scales the specular intensity.
uniform sampler2D texture0;
uniform sampler2D texture1;
uniform float specular;
uniform float gloss;
varying vec4 vt_color;
varying vec3 vt_normal;
varying vec3 vt_tangent;
varying vec3 vt_binormal;
varying vec2 vt_uv;

void main() {
  vec4 diffuse = texture2D(texture0, vt_uv) * vt_color;
  if (diffuse.a < 0.5) discard;
  vec4 bump = texture2D(texture1, vt_uv);
  vec3 t = bump.xyz * 2.0 - 1.0;
  vec3 n = normalize(vt_tangent) * t.x + normalize(vt_binormal) * t.y + normalize(vt_normal) * t.z;
  if (!gl_FrontFacing) n = -n;
  gl_FragData[0] = diffuse;
  gl_FragData[1] = vec4(normalize(n) * 0.5 + 0.5, 1.0);
  gl_FragData[2] = vec4(specular * bump.a, gloss, 0.0, 1.0);
  gl_FragData[3] = vec4(0.0, 0.0, 0.0, 1.0);
}
