// Untextured surfaces: the vertex and entity colours.
uniform float specular;
uniform float gloss;
varying vec4 vt_color;
varying vec3 vt_normal;
varying vec2 vt_uv;

void main() {
  vec3 n = gl_FrontFacing ? vt_normal : -vt_normal;
  gl_FragData[0] = vt_color;
  gl_FragData[1] = vec4(normalize(n) * 0.5 + 0.5, 1.0);
  gl_FragData[2] = vec4(specular, gloss, 0.0, 1.0);
  gl_FragData[3] = vec4(0.0, 0.0, 0.0, 1.0);
}
