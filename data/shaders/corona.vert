// Coronas: one quad facing the camera, drawn with the GL colour (its alpha
// the fade) and texture coordinates 0..1 across the disc.
varying vec2 uv;

void main() {
  gl_FrontColor = gl_Color;
  uv = gl_MultiTexCoord0.xy;
  gl_Position = ftransform();
}
