// A kind of entity the renderer has never heard of, defined only here: a flat
// coloured square drawn by its own GL code. Registered for drawing, shadows
// and picking, it must show in real frames, darken the floor under a light
// and come back from picks, beside the engine's meshes.
#include <GL/glew.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/assets/shader.h"
#include "engine/core/log.h"
#include "engine/pick/pick.h"
#include "engine/render/internal.h"
#include "engine/render/kinds.h"
#include "engine/render/view.h"
#include "engine/scene/group.h"
#include "tests/render/fixture.h"

namespace render_test {
namespace {

int SquareKind() {
  static const int kind = NewEntityKind();
  return kind;
}

// A horizontal square of side 2 * half centred on its entity.
class TColorSquare : public TEntity {
 public:
  explicit TColorSquare(float half) : half(half) {
    localAABB = new TAABB();
    localAABB->x0 = localAABB->z0 = -half;
    localAABB->x1 = localAABB->z1 = half;
    localAABB->y0 = -0.01f;
    localAABB->y1 = 0.01f;
    localAABB->Update();
    if (world && world->root) SetGroup(world->root, 0);
  }
  int Kind() const override { return SquareKind(); }
  // The groups' list for kinds without a class list of their own.
  TList<TEntity>::Link AddToGroup(TGroup* g) override { return g->renderableentities.AddFirst(this); }
  TEntity* Copy(int recursive) override {
    auto* c = new TColorSquare(half);
    CopyTo(c, recursive);
    return c;
  }
  const float half;
};

bool gBreakGeometryPass = false;  // the next geometry draw makes a GL error

GLuint SquareProgram() {
  static GLuint program = 0;
  if (program) return program;
  const char* vs =
      "varying vec3 n;\n"
      "void main() { gl_FrontColor = gl_Color; n = gl_NormalMatrix * gl_Normal; gl_Position = ftransform(); }\n";
  const char* fs =
      "varying vec3 n;\n"
      "void main() {\n"
      "  vec3 m = gl_FrontFacing ? n : -n;\n"
      "  gl_FragData[0] = gl_Color;\n"
      "  gl_FragData[1] = vec4(normalize(m) * 0.5 + 0.5, 1.0);\n"
      "}\n";
  program = glCreateProgram();
  for (auto [type, text] : {std::pair{GLenum(GL_VERTEX_SHADER), vs}, std::pair{GLenum(GL_FRAGMENT_SHADER), fs}}) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    glAttachShader(program, s);
  }
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, 1);
  return program;
}

void DrawSquares(const std::vector<TEntity*>& queued, GLuint program) {
  if (queued.empty()) return;
  SetShader(nullptr);  // the engine's bound-shader cache then matches program 0 again below
  glUseProgram(program);
  glDisable(GL_CULL_FACE);
  glMatrixMode(GL_MODELVIEW);
  for (TEntity* e : queued) {
    auto* sq = static_cast<TColorSquare*>(e);
    glPushMatrix();
    glMultMatrixf(sq->mat.Pointer());
    glColor4f(sq->color.x, sq->color.y, sq->color.z, 1);
    glNormal3f(0, 1, 0);
    const float h = sq->half;
    glBegin(GL_QUADS);
    glVertex3f(-h, 0, -h);
    glVertex3f(-h, 0, h);
    glVertex3f(h, 0, h);
    glVertex3f(h, 0, -h);
    glEnd();
    glPopMatrix();
  }
  glColor4f(1, 1, 1, 1);  // meshes without vertex colours draw in the current colour
  glEnable(GL_CULL_FACE);
  glUseProgram(0);
}

int PickSquare(TEntity* e, TPickContext& pick) {
  auto* sq = static_cast<TColorSquare*>(e);
  const TVec3 c = e->mat.Translation();
  const float dy = pick.end.y - pick.start.y;
  if (dy == 0) return 1;
  const float t = (c.y - pick.start.y) / dy;
  if (t < 0 || t > 1) return 1;
  const TVec3 hit = pick.start + (pick.end - pick.start) * t;
  if (std::fabs(hit.x - c.x) > sq->half || std::fabs(hit.z - c.z) > sq->half) return 1;
  pick.Record(e, nullptr, 0, hit, {0, dy < 0 ? 1.0f : -1.0f, 0});
  return pick.stopAtFirstHit ? 0 : 1;
}

void RegisterSquares() {
  TDrawKind draw;
  draw.draw = [](TView&, const std::vector<TEntity*>& squares) {
    DrawSquares(squares, SquareProgram());
    if (gBreakGeometryPass) glEnable(GL_TRIANGLES);  // not a capability: GL_INVALID_ENUM
  };
  draw.shadow = [](TView&, const std::vector<TEntity*>& squares) { DrawSquares(squares, 0); };
  RegisterDrawKind(SquareKind(), draw);
  TPickKind pick;
  pick.test = PickSquare;
  pick.groupList = kRenderableEntitiesList;
  RegisterPickKind(SquareKind(), pick);
}

class NewKind : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    RegisterSquares();
  }
  TColorSquare* Square(const TVec3& pos, float half, const TVec4& color) {
    auto* sq = new TColorSquare(half);
    PositionEntity(sq, pos, 1);
    EntityColor(sq, color);
    return sq;
  }
};

TEST_F(NewKind, IsDrawnShadowsTheFloorAndIsPicked) {
  TCamera* cam = LookingCamera({0, 20, 0.01f}, {0, 0, 0});
  Floor(60);
  TDirectionalLight* light = CreateDirectionalLight(nullptr);
  Aim(light, {1, -1, 0});  // the shadow falls 3 units towards +x of the square
  EntityColor(light, {0.6f, 0.6f, 0.6f, 1});
  TColorSquare* square = Square({0, 3, 0}, 2, {1, 0, 0, 1});
  Image img = Frame();
  img.Dump("new_kind");

  const TVec3 top = img.At(ScreenOf(cam, {0, 3, 0}));
  EXPECT_GT(top.x, 100) << "red " << top.x;
  EXPECT_LT(top.y, 20);
  EXPECT_LT(top.z, 20);  // not the blue of the clear colour either
  const float shadow = img.Luma(ScreenOf(cam, {4, 0, 0}));
  const float lit = img.Luma(ScreenOf(cam, {-4, 0, 0}));
  EXPECT_LT(shadow, lit - 40) << "shadow " << shadow << " lit " << lit;

  // Along one vertical line the square lies above the floor mesh: each
  // direction finds the nearer one, whichever kind it is.
  enum { kNothing, kSquare, kFloor };
  const struct {
    TVec3 from, to;
    int hit;
    float y;
  } lines[] = {{{1, 10, 1}, {1, -10, 1}, kSquare, 3},
               {{1, -10, 1}, {1, 10, 1}, kFloor, 0},
               {{5, 10, 5}, {5, 1, 5}, kNothing, 0}};  // beside the square, stopping above the floor
  for (const auto& l : lines) {
    SCOPED_TRACE(testing::Message() << l.from.y << " to " << l.to.y << " at x " << l.from.x);
    TRef<TPick> p = LinePick(l.from, l.to);
    ASSERT_EQ(bool(p), l.hit != kNothing);
    if (!p) continue;
    EXPECT_EQ(p->entity == square, l.hit == kSquare);
    EXPECT_NEAR(p->y, l.y, 1e-3f);
  }
  const TVec3 onSquare = ScreenOf(cam, {0.5f, 3, 0.5f});
  TRef<TPick> p = CameraPick(cam, {onSquare.x, onSquare.y, 100});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->entity, square);

  HideEntity(square);
  EXPECT_NE(LinePick({1, 10, 1}, {1, -10, 1})->entity, square);
  const TVec3 hidden = Frame().At(ScreenOf(cam, {0, 3, 0}));
  EXPECT_NEAR(hidden.x, hidden.y, 10) << "a hidden square is not drawn: the grey floor shows";
}

// A kind drawn over the scene: a translucent blue sheet that neither tests
// nor writes depth, so whatever opaque drawing comes after it covers it.
int VeilKind() {
  static const int kind = NewEntityKind();
  return kind;
}

class TVeil : public TEntity {
 public:
  TVeil() {
    localAABB = new TAABB();
    localAABB->x0 = localAABB->z0 = -3;
    localAABB->x1 = localAABB->z1 = 3;
    localAABB->y0 = 0;
    localAABB->y1 = 1;
    localAABB->Update();
    if (world && world->root) SetGroup(world->root, 0);
  }
  int Kind() const override { return VeilKind(); }
  TList<TEntity>::Link AddToGroup(TGroup* g) override { return g->renderableentities.AddFirst(this); }
  TEntity* Copy(int recursive) override {
    auto* c = new TVeil();
    CopyTo(c, recursive);
    return c;
  }
};

TDrawKind VeilDrawKind() {
  TDrawKind k;
  k.order = TDrawOrder::Overlay;
  k.draw = [](TView&, const std::vector<TEntity*>& veils) {
    SetShader(nullptr);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glDisable(GL_CULL_FACE);
    for (TEntity* e : veils) {
      const TVec3 c = e->mat.Translation();
      glColor4f(0, 0, 0.6f, 1);
      glBegin(GL_QUADS);
      glVertex3f(c.x - 3, c.y + 1, c.z - 3);
      glVertex3f(c.x - 3, c.y + 1, c.z + 3);
      glVertex3f(c.x + 3, c.y + 1, c.z + 3);
      glVertex3f(c.x + 3, c.y + 1, c.z - 3);
      glEnd();
    }
    glColor4f(1, 1, 1, 1);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
  };
  return k;
}

// Kinds draw in their declared order (opaque, blended, overlay) whatever the
// order in which modules registered them: registering the engine's meshes,
// the opaque square and the overlay again in the reverse order draws the
// same picture.
TEST_F(NewKind, RegistrationOrderDoesNotChangeThePicture) {
  TCamera* cam = LookingCamera({0, 20, 0.01f}, {0, 0, 0});
  AmbientLight({0.5f, 0.5f, 0.5f});
  EntityColor(Floor(60), {0.3f, 0.3f, 0.3f, 1});
  Square({4, 0.5f, 0}, 1, {1, 0, 0, 1});
  new TVeil();
  RegisterDrawKind(VeilKind(), VeilDrawKind());
  const Image first = Frame();
  first.Dump("kinds_registered_first");
  // The sheet shows over the floor, bluer than the floor around it.
  const TVec3 under = first.At(ScreenOf(cam, {-2, 0, 0}));
  const TVec3 beside = first.At(ScreenOf(cam, {-6, 0, 0}));
  EXPECT_GT(under.z, beside.z + 40) << "the overlay is drawn over the opaque floor";

  const TDrawKind square = *FindDrawKind(SquareKind());
  for (int kind : {int(CLASS_MESH), SquareKind(), VeilKind()}) ForgetDrawKind(kind);
  RegisterDrawKind(VeilKind(), VeilDrawKind());
  RegisterDrawKind(SquareKind(), square);
  RegisterDrawKind(CLASS_MESH, MeshDrawKind());
  const Image second = Frame();
  second.Dump("kinds_registered_reversed");
  ForgetDrawKind(VeilKind());

  ASSERT_EQ(first.rgba.size(), second.rgba.size());
  int differing = 0;
  for (size_t i = 0; i < first.rgba.size(); ++i) differing += first.rgba[i] != second.rgba[i];
  EXPECT_EQ(differing, 0);
}

// Debug outlines: the box of every visible entity, whatever its kind (the
// square is no mesh), and the boxes of the groups. Each switch must change
// the pixels along the square's edge and nothing once the square is hidden.
TEST_F(NewKind, DebugOutlinesDrawEveryVisibleEntityAndTheGroups) {
  TCamera* cam = LookingCamera({6, 10, 6}, {0, 0, 0});
  AmbientLight({1, 1, 1});
  TColorSquare* square = Square({0, 0, 0}, 2, {1, 0, 0, 1});
  SetEntityGroup(square, CreateGroup(nullptr));  // a group whose box is the square's
  const struct {
    const char* name;
    void (*set)(int);
  } switches[] = {{"DebugEntities", DebugEntities}, {"DebugSceneGraph", DebugSceneGraph}};
  auto changed = [](const Image& a, const Image& b) {
    int n = 0;
    for (int y = 0; y < a.h; ++y)
      for (int x = 0; x < a.w; ++x) n += (a.At(x, y) - b.At(x, y)).Length() > 40;
    return n;
  };
  for (const auto& sw : switches) {
    SCOPED_TRACE(sw.name);
    ShowEntity(square);
    const Image off = Frame();
    sw.set(1);
    const Image on = Frame();
    HideEntity(square);
    const Image hiddenOff = [&] {
      sw.set(0);
      return Frame();
    }();
    sw.set(1);
    const Image hiddenOn = Frame();
    sw.set(0);
    // The outline runs along the square's border: a few hundred pixels.
    EXPECT_GT(changed(off, on), 50);
    const TVec3 corner = ScreenOf(cam, {2, 0.01f, 2});
    bool nearCorner = false;
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx)
        nearCorner |=
            (off.At(int(corner.x) + dx, int(corner.y) + dy) - on.At(int(corner.x) + dx, int(corner.y) + dy)).Length() >
            40;
    EXPECT_TRUE(nearCorner) << "the outline passes the square's corner";
    if (std::string(sw.name) == "DebugEntities") EXPECT_EQ(changed(hiddenOff, hiddenOn), 0) << "hidden: no box";
  }
  ShowEntity(square);
}

// A GL error made inside a pass stops the frame with the pass's name.
TEST_F(NewKind, GLErrorInsideAPassNamesThePass) {
  LookingCamera({0, 20, 0.01f}, {0, 0, 0});
  Square({0, 3, 0}, 2, {1, 0, 0, 1});
  gBreakGeometryPass = true;
  std::string message;
  try {
    Frame();
  } catch (const TRuntimeException& e) {
    message = e.what();
  }
  gBreakGeometryPass = false;
  // Leave the state a thrown frame left behind as the next test expects.
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  EXPECT_EQ(message, "OpenGL error GL_INVALID_ENUM in the geometry pass.");

  // Outside the tests a release build logs and goes on; the flags are read
  // empty, so the next pass does not report the same error again.
  SetGLErrorsFatal(0);
  glEnable(GL_TRIANGLES);
  EXPECT_NO_THROW(CheckPassGLErrors("geometry pass"));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  SetGLErrorsFatal(1);
}

}  // namespace
}  // namespace render_test
