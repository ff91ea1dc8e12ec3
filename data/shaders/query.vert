// Occlusion-query proxy: position only.
void main() {
  gl_Position = ftransform();
}
