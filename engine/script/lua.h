// Lua 5.1 states for engine scripts: a sandboxed state with the script API
// installed, errors parsed and logged, and automatic garbage collection.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "engine/core/object.h"
#include "engine/core/paths.h"

struct lua_State;
struct TLuaCore;

// How far a state's scripts may go. A state made by a script (NewTLua) is
// part of its maker's family: it takes the maker's limits and path rules and
// counts against the same memory.
struct TLuaLimits {
  // Bytes the family's states may hold; 0 for no cap.
  size_t memory = size_t(1) << 30;
  // Lua instructions one call (DoString, DoFile, Invoke) may run, counted in
  // steps of kLuaHookStep; 0 for no limit.
  long long instructions = 4000000000LL;
  // States made from scripts inside states made from scripts, and runs of a
  // family nested inside each other.
  int nesting = 16;
};
inline constexpr int kLuaHookStep = 1000;
struct TLuaFamily;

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
  // A state made by the script running in `maker` (NewTLua): null, with
  // `error` set, when the family is nested as deep as its limit allows.
  static TLua* NewFromScript(lua_State* maker, std::string& error);

  lua_State* L = nullptr;
  int corrupt = 0;
  std::string file;
  int lastcollectgarbagetime = 0;
  int autogc = 1;
  // What the scripts of this state may name as files (TFilePath, TSavePath).
  TScriptPathRules paths;

  // The limits of this state's family; changing them changes them for all.
  const TLuaLimits& Limits() const;
  void SetLimits(const TLuaLimits& limits);
  // Bytes the family's states hold now.
  size_t MemoryUsed() const;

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
  // lua_pcall with the state's limits: a fresh instruction budget and the
  // memory cap in force. Returns Lua's status and leaves the results or the
  // error object on the stack, for programs that read errors themselves.
  int ProtectedCall(int nargs, int nresults);
  void CollectGarbage();

 private:
  struct TChild {};
  explicit TLua(TChild);
  void HandleError();
  void Open();
  std::unique_ptr<TLuaCore> core_;
};

// The path rules of the state a script runs in; null for a state not made by
// TLua.
const TScriptPathRules* ScriptPathRulesOf(lua_State* L);
// Starts the instruction budget of the running call over: for a program
// whose main chunk runs as long as the program does (a frame is one call).
void RestartScriptBudget(lua_State* L);

// Native code called from a script runs inside one of these: while it lives
// the memory cap lets allocations through, so that no memory error unwinds
// (by longjmp) over C++ frames with live objects. Once it is gone, the
// native function calls RaiseIfOverMemory before returning to Lua.
class TNativeFrame {
 public:
  explicit TNativeFrame(lua_State* L);
  ~TNativeFrame();
  TNativeFrame(const TNativeFrame&) = delete;
  TNativeFrame& operator=(const TNativeFrame&) = delete;

 private:
  TLuaFamily* family_;
};
// Raises Lua's memory error when the state's family holds more than its cap.
// Only where no C++ object is alive.
void RaiseIfOverMemory(lua_State* L);

// The last error of any state.
const TLuaError& LastLuaError();
// Called with every new state after the API is installed; returns the old one.
using TLuaInitHook = void (*)(TLua&);
TLuaInitHook SetLuaInitHook(TLuaInitHook hook);
inline constexpr int kLuaGCInterval = 5000;

// Loads a chunk as luaL_loadbuffer does, refusing binary chunks (which can
// break the interpreter's memory safety). Pushes the function or a message.
int LoadLuaChunk(lua_State* L, const char* data, size_t size, const char* chunkname);
