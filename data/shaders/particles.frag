// Particles: a soft round spot in the vertex colour, its alpha the fade.
varying vec2 corner;

void main() {
  float edge = 1.0 - dot(corner, corner);
  if (edge <= 0.0) discard;
  gl_FragData[0] = vec4(gl_Color.rgb, gl_Color.a * edge);
  gl_FragData[1] = vec4(0.5, 0.5, 1.0, 1.0);
}
