#ifdef VT_INSTANCED
#extension GL_ARB_draw_instanced : enable
#endif
// Instancing convention (kept by every mesh vertex shader): instancepasssize
// is the row count of the instance texture on unit 10 while a batch is drawn
// instanced, 0 while instances are drawn one by one through meshmatrix.
uniform mat4 meshmatrix;
uniform float instancepasssize;
uniform sampler2D texture10;

mat4 vt_InstanceMatrix() {
#ifdef VT_INSTANCED
  if (instancepasssize > 0.0) {
    float row = (float(gl_InstanceIDARB) + 0.5) / instancepasssize;
    return mat4(texture2DLod(texture10, vec2(0.5 / 64.0, row), 0.0),
                texture2DLod(texture10, vec2(1.5 / 64.0, row), 0.0),
                texture2DLod(texture10, vec2(2.5 / 64.0, row), 0.0),
                texture2DLod(texture10, vec2(3.5 / 64.0, row), 0.0));
  }
#endif
  return meshmatrix;
}

// Splits the instance record into its matrix and the colour kept in the
// fourth components of its rows.
mat4 vt_Instance(out vec4 color) {
  mat4 m = vt_InstanceMatrix();
  color = vec4(m[0].w, m[1].w, m[2].w, m[3].w);
  m[0].w = 0.0;
  m[1].w = 0.0;
  m[2].w = 0.0;
  m[3].w = 1.0;
  return m;
}

include "skinning.glsl"

// Shadow maps: depth only, drawn without a fragment shader.
void main() {
  vec4 color;
  mat4 m = vt_Instance(color);
#ifdef VT_SKINNED
  m = vt_Skin();
#endif
  gl_TexCoord[0] = gl_MultiTexCoord0;
  gl_Position = gl_ModelViewProjectionMatrix * (m * gl_Vertex);
}
