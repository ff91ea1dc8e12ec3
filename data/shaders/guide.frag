void main() {
  gl_FragData[0] = gl_Color;
  gl_FragData[1] = vec4(0.5, 0.5, 1.0, 1.0);
}
