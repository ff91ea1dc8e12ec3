// Operating-system services for the engine's layers and the game: child
// processes, durable file replacement, the per-user data directory, Unicode
// lower-casing and shared libraries. One implementation per system
// (os_posix.cpp, os_windows.cpp); nothing above this layer includes a system
// header for these.
#pragma once

#include <string>
#include <vector>

namespace vtplatform {

// Runs program with an argument vector (no shell, so no argument can change
// the command) and collects its standard output and error until it ends.
// program is looked up on PATH when it has no directory. False when it could
// not be started; exitCode receives its exit status otherwise.
bool RunProcess(const std::string& program, const std::vector<std::string>& args, std::string& out, std::string& err,
                int* exitCode = nullptr);

// The program `name` in directory dir when it is there and can be run
// (on Windows also as name + ".exe"), else "".
std::string ProgramIn(const std::string& dir, const std::string& name);

// Starts the desktop's handler for an address and returns without waiting.
bool OpenURL(const std::string& address);

// Writes bytes to a temporary file beside target, flushes it to the disk and
// puts it in target's place in one step, so a crash leaves either the old or
// the new file. On failure the temporary is removed and error says why.
bool ReplaceFileDurably(const std::string& target, const std::string& bytes, std::string* error);

// The directory for a program's per-user files: %APPDATA%\<app> on Windows,
// $XDG_DATA_HOME/<app> (or ~/.local/share/<app>) elsewhere; "" when unknown.
// Not created here.
std::string UserDataDir(const std::string& app);

// Lower case of UTF-8 text over all of Unicode, the same on every machine.
std::string LowerCaseUTF8(const std::string& text);

// A shared library by file name (counted: each open wants its close), or null.
void* OpenSharedLibrary(const std::string& name);
void CloseSharedLibrary(void* library);

}  // namespace vtplatform
