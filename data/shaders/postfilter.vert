// Full-screen passes: the renderer gives the rectangle in clip space, so the
// pass covers the viewport whatever matrices are loaded.
void main() {
  gl_TexCoord[0] = gl_MultiTexCoord0;
  gl_Position = vec4(gl_Vertex.xy, 0.0, 1.0);
}
