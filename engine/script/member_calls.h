// The C++ calls behind script members that have no engine method of their
// shape: frame commands on a world that need not be current, the terrain's
// argument checks, setters of fields whose engine setter takes more than the
// one value, and script forms of engine methods that take raw memory (tables
// of numbers instead).
#pragma once

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/geometry.h"
#include "engine/core/math.h"
#include "engine/core/object.h"

class TBody;
class TBuffer;
class TEntity;
class TModel;
class TPick;
class TSector;
class TSurface;
class TTerrain;
class TTexture;
class TWorld;

namespace vtscript {

// A binding error; the binding turns it into a Lua error once no C++ object
// is left on the way (lua_error unwinds with longjmp).
struct TScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class... A>
[[noreturn]] void Fail(const char* format, A... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  throw TScriptError(text);
}

}  // namespace vtscript

// The line from p0 to p1.
TLine ScriptLineOf(const TVec3& p0, const TVec3& p1);

// Frame commands as methods of a world that need not be current.
void ScriptRenderWorld(TWorld& w, int mask);
void ScriptRenderLights(TWorld& w, TBuffer* gbuffer);

// A model's script function by name, with the model.
void InvokeModelScriptOf(TModel& model, const std::string& function);

// Terrain members.
int ScriptTerrainLayer(int layer, int index);
TVec3 ScriptTerrainNormal(const TTerrain& t, int x, int y);
int ScriptTerrainSectorsAt(TTerrain& t, int x, int y);
std::vector<std::vector<TSector*>> ScriptTerrainSectorGrid(TTerrain& t);
void ScriptTerrainColorMap(TTerrain& t, int size);
void ScriptSetTerrainResolution(TTerrain& t, int resolution);
void ScriptInitializeTerrain(TTerrain& t);

// Field setters.
void ScriptSetEntityMass(TEntity& e, float mass);
void ScriptSetEntityWorld(TEntity& e, TWorld* world);
void ScriptSetFluidPlane(TWorld& w, const TPlane* plane);

// Ray casts against one body or one surface.
std::optional<TVec3> ScriptBodyRayCast(const TBody& b, const TVec3& p0, const TVec3& p1);
TRef<TPick> ScriptSurfaceRayCast(TSurface& s, const TVec3& p0, const TVec3& p1);

// Pixels as tables of bytes: red, green, blue, alpha per pixel, top row first.
std::vector<int> ScriptTextureGetPixels(TTexture& t, int level);
int ScriptTextureSetPixels(TTexture& t, const std::vector<int>& rgba, int level);
std::vector<int> ScriptBufferGetPixels(TBuffer& b);
