// Coronas: the material's texture (unit 0) when it has one, otherwise a soft
// disc bright in the middle and gone at the rim. The colour comes out
// multiplied by its alpha, so the default additive blending adds less light
// as the corona fades.
uniform sampler2D texture0;
uniform int coronatexture;
varying vec2 uv;

void main() {
  vec4 c = gl_Color;
  if (coronatexture != 0) {
    c *= texture2D(texture0, uv);
  } else {
    vec2 p = uv * 2.0 - 1.0;
    float edge = max(1.0 - dot(p, p), 0.0);
    c.a *= edge * edge;
  }
  gl_FragData[0] = vec4(c.rgb * c.a, c.a);
}
