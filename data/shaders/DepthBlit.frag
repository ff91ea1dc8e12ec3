// Copies a depth texture into the current depth buffer.
uniform sampler2D texture0;

void main() {
  gl_FragDepth = texture2D(texture0, gl_TexCoord[0].xy).r;
  gl_FragColor = vec4(0.0);
}
