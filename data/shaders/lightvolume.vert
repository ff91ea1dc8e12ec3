// Light volumes (sphere or cone) in the camera's matrices.
void main() {
  gl_Position = ftransform();
}
