// Billboards of distant vegetation. Every instance is four vertices at its
// centre; texture set 1 holds the corner's offset in layer radii, texture set
// 0 the corner in an atlas cell, and normal, texture sets 2 and 3 the
// instance's X, Y and Z axes. The quad is spread in the camera's plane, the
// atlas view seen most nearly from the camera's side is chosen, and quads
// outside (model range, view range) are dropped.
uniform vec2 billboardviewrange;
// The direction each of the six atlas views looks along, in model space.
uniform vec3 billboardviews[6];

varying vec4 vt_color;
varying vec3 vt_normal;
varying vec3 vt_tangent;
varying vec3 vt_binormal;
varying vec2 vt_uv;

void main() {
  vec3 centre = gl_Vertex.xyz;
  vec3 eye = gl_ModelViewMatrixInverse[3].xyz;
  vec3 look = centre - eye;
  float dist = length(look);

  vec3 ax = normalize(gl_Normal);
  vec3 ay = normalize(gl_MultiTexCoord2.xyz);
  vec3 az = normalize(gl_MultiTexCoord3.xyz);
  vec3 local = normalize(vec3(dot(look, ax), dot(look, ay), dot(look, az)));
  int best = 0;
  float bestDot = -2.0;
  for (int i = 0; i < 6; ++i) {
    float d = dot(local, billboardviews[i]);
    if (d > bestDot) {
      bestDot = d;
      best = i;
    }
  }
  vec2 cell = best < 4 ? vec2(float(best) * 0.25, 0.0) : vec2(float(best - 4) * 0.25, 0.5);
  vt_uv = cell + gl_MultiTexCoord0.xy * vec2(0.25, 0.5);

  // The camera's right and up axes in world space (rows of the modelview).
  vec3 right = vec3(gl_ModelViewMatrix[0][0], gl_ModelViewMatrix[1][0], gl_ModelViewMatrix[2][0]);
  vec3 up = vec3(gl_ModelViewMatrix[0][1], gl_ModelViewMatrix[1][1], gl_ModelViewMatrix[2][1]);
  vec4 world = vec4(centre + right * gl_MultiTexCoord1.x + up * gl_MultiTexCoord1.y, 1.0);

  vt_color = gl_Color;
  // The atlas normals are eye-space normals of a view rendered upside down.
  vt_tangent = vec3(1.0, 0.0, 0.0);
  vt_binormal = vec3(0.0, -1.0, 0.0);
  vt_normal = vec3(0.0, 0.0, 1.0);
  gl_ClipVertex = gl_ModelViewMatrix * world;
  gl_Position = gl_ModelViewProjectionMatrix * world;
  // Inside the model range the instances are drawn as models; beyond the
  // view range nothing is drawn. All four corners land outside the volume.
  if (dist < billboardviewrange.x || dist > billboardviewrange.y) gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
}
