// Particles: every particle arrives as four identical vertices at its centre
// (world space); w is the corner number (4 * index + corner, or the corner
// alone for bursts) or negative for a hidden particle. The quad is expanded
// here, facing the camera, sized between the two radii as the particle fades
// and turned by the rotation uniforms.
uniform vec2 particleoffset[4];
uniform vec2 particleradius;
uniform float particlecount;
uniform float rotationspeed;
uniform float rotationoffset;
varying vec2 corner;

void main() {
  gl_FrontColor = gl_Color;
  if (gl_Vertex.w < 0.0) {
    corner = vec2(0.0);
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);  // outside the view: no fragment
    return;
  }
  int k = int(mod(gl_Vertex.w + 0.5, 4.0));
  float index = floor((gl_Vertex.w + 0.5) / 4.0);
  vec2 offset = particleoffset[0];
  if (k == 1) offset = particleoffset[1];
  if (k == 2) offset = particleoffset[2];
  if (k == 3) offset = particleoffset[3];
  corner = offset;
  // Young particles are small, old ones large.
  float radius = mix(particleradius.y, particleradius.x, gl_Color.a);
  float angle = radians(rotationoffset + rotationspeed * index * 37.0 / max(particlecount, 1.0));
  vec2 turned = vec2(offset.x * cos(angle) - offset.y * sin(angle), offset.x * sin(angle) + offset.y * cos(angle));
  vec4 centre = gl_ModelViewMatrix * vec4(gl_Vertex.xyz, 1.0);
  gl_Position = gl_ProjectionMatrix * (centre + vec4(turned * radius, 0.0, 0.0));
}
