// Full-target filters: the rectangle is given in normalised device coordinates.
void main() { gl_Position = vec4(gl_Vertex.xy, 0.0, 1.0); }
