// Full-screen passes: the renderer gives the rectangle in clip space, so the
// pass covers the viewport whatever matrices are loaded.
//
// For the directional light it also hands the fragment shader everything
// that is linear across the screen: the eye position before its division by
// w at window depth 0.5 and its change per unit of normalised depth, and the
// same for each shadow cascade's coordinates. A pixel then needs a few
// multiply-adds instead of matrix products (software rasterisers pay for
// every one of those per pixel).
#ifdef VT_SHADOWQUALITY
varying vec4 vt_eyebase;
varying vec4 vt_eyedepth;
#if VT_SHADOWQUALITY > 0
uniform mat3 lightmatrix0;
uniform mat3 lightmatrix1;
uniform mat3 lightmatrix2;
uniform vec3 lightposition0;
uniform vec3 lightposition1;
uniform vec3 lightposition2;
varying vec3 vt_cascadebase0, vt_cascadebase1, vt_cascadebase2;
varying vec3 vt_cascadedepth0, vt_cascadedepth1, vt_cascadedepth2;

// Cascade coordinates of homogeneous eye position p times p.w: x, y halved,
// z mapped from the light's near plane (0.1) to its far plane (light 0's
// linear attenuation) onto 0..1. The light's matrices work in camera space,
// which is eye space with z negated.
vec3 vt_Cascade(mat3 m, vec3 origin, vec4 p) {
  vec3 s = m * (vec3(p.x, p.y, -p.z) - origin * p.w);
  float nearz = 0.1;
  float farz = gl_LightSource[0].linearAttenuation;
  return vec3(s.xy * 0.5, (s.z - nearz * p.w) / (farz - nearz));
}
#endif
#endif

void main() {
  gl_TexCoord[0] = gl_MultiTexCoord0;
  gl_Position = vec4(gl_Vertex.xy, 0.0, 1.0);
#ifdef VT_SHADOWQUALITY
  vt_eyebase = gl_ProjectionMatrixInverse * vec4(gl_MultiTexCoord0.xy * 2.0 - 1.0, 0.0, 1.0);
  vt_eyedepth = gl_ProjectionMatrixInverse[2];
#if VT_SHADOWQUALITY > 0
  vt_cascadebase0 = vt_Cascade(lightmatrix0, lightposition0, vt_eyebase);
  vt_cascadebase1 = vt_Cascade(lightmatrix1, lightposition1, vt_eyebase);
  vt_cascadebase2 = vt_Cascade(lightmatrix2, lightposition2, vt_eyebase);
  vt_cascadedepth0 = vt_Cascade(lightmatrix0, lightposition0, vt_eyedepth);
  vt_cascadedepth1 = vt_Cascade(lightmatrix1, lightposition1, vt_eyedepth);
  vt_cascadedepth2 = vt_Cascade(lightmatrix2, lightposition2, vt_eyedepth);
#endif
#endif
}
