// Lua 5.1 states for engine scripts: a sandboxed state with the script API
// installed, errors parsed and logged, and automatic garbage collection.
#pragma once

#include <string>

#include "engine/core/object.h"

struct lua_State;

// The parsed form of a Lua error message ("file:line: text").
struct TLuaError {
  std::string fulltext;
  std::string text;
  std::string file;
  int linenumber = -1;
  static TLuaError Create(const std::string& message);
};

class TLua : public TObject {
 public:
  // Opens base, string, table and math only, installs the script API and runs
  // the state-initialisation hook.
  TLua();
  ~TLua() override;

  lua_State* L = nullptr;
  int corrupt = 0;
  std::string file;
  int lastcollectgarbagetime = 0;
  int autogc = 1;

  int StackSize() const;
  void SetStackSize(int n);  // pops down to n; never grows
  void ClearStack() { SetStackSize(0); }
  void Pop(int n);  // n <= 0 or more than the stack holds pops what there is

  void SetInt(const std::string& name, int value);
  void SetFloat(const std::string& name, double value);
  void SetString(const std::string& name, const std::string& value);
  void SetObject(const std::string& name, TObject* value);
  int GetInt(const std::string& name);
  double GetFloat(const std::string& name);
  std::string GetString(const std::string& name);
  TObject* GetObject(const std::string& name);
  int SetFunction(const std::string& name);

  void PushInt(int value);
  void PushFloat(double value);
  void PushString(const std::string& value);
  void PushObject(TObject* value);
  int PopInt();
  double PopFloat();
  std::string PopString();
  TObject* PopObject();

  // 1 on success; 0 after reporting the error. Binary chunks are refused.
  int DoString(const std::string& code);
  int DoFile(const std::string& path);
  // Runs code read elsewhere (an archive entry); errors name `chunkname`.
  int DoChunk(const std::string& code, const std::string& chunkname);
  int Invoke(int nargs, int nresults);
  void CollectGarbage();

 private:
  void HandleError();
};

// The last error of any state.
const TLuaError& LastLuaError();
// Called with every new state after the API is installed; returns the old one.
using TLuaInitHook = void (*)(TLua&);
TLuaInitHook SetLuaInitHook(TLuaInitHook hook);
inline constexpr int kLuaGCInterval = 5000;

// Loads a chunk as luaL_loadbuffer does, refusing binary chunks (which can
// break the interpreter's memory safety). Pushes the function or a message.
int LoadLuaChunk(lua_State* L, const char* data, size_t size, const char* chunkname);
