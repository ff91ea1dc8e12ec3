// Skinning (VT_SKINNED): the mesh's bone matrices are rows of the float
// texture on unit 10, four RGBA texels each, `bonecount` rows high. Each
// vertex names four bones in the `boneindices` attribute and weighs them with
// its colour channel (bytes 0..255, so the weights arrive as 0..1). A bone
// matrix maps the bind pose to the bone's current place in the world, so the
// skinned position is already in world space.
#ifdef VT_SKINNED
attribute vec4 boneindices;
uniform float bonecount;

mat4 vt_Bone(float index) {
  float row = (index + 0.5) / bonecount;
  mat4 b = mat4(texture2DLod(texture10, vec2(0.5 / 64.0, row), 0.0),
                texture2DLod(texture10, vec2(1.5 / 64.0, row), 0.0),
                texture2DLod(texture10, vec2(2.5 / 64.0, row), 0.0),
                texture2DLod(texture10, vec2(3.5 / 64.0, row), 0.0));
  b[0].w = 0.0;
  b[1].w = 0.0;
  b[2].w = 0.0;
  b[3].w = 1.0;
  return b;
}

mat4 vt_Skin() {
  return vt_Bone(boneindices.x) * gl_Color.x + vt_Bone(boneindices.y) * gl_Color.y +
         vt_Bone(boneindices.z) * gl_Color.z + vt_Bone(boneindices.w) * gl_Color.w;
}
#endif
