// The operating-system services on Windows. Text crosses the API as UTF-16;
// the engine's strings are UTF-8 with "/" or "\" as separators.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/core/platform/os.h"

namespace vtplatform {
namespace {

// Supplies the Windows side of the engine's operating-system services: child processes with
// captured output, program lookup, opening addresses through the shell, durable file replacement,
// the per-user data folder, invariant lower-casing and library loading. Every call into the API
// goes through Wide and Narrow. Each of those converts in two passes: the first only measures the
// length, and the second fills a buffer of exactly that size. RunProcess builds one command line
// with AppendArgument and reads both output pipes with DrainPipe. LastError turns the thread's
// last error code into the text of ReplaceFileDurably's messages.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The code is read before any other call can replace it. FormatMessageW allocates the text, and
// LocalFree releases it. Trailing CR, LF and periods are stripped so the text can end a longer
// message. With no system text the result is "error " followed by the number.
std::string LastError() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s = text ? Narrow(text) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
  return s;
}

// One argument as the C runtime's command-line parser reads it back:
// quotes around it when it has blanks, backslashes doubled before a quote.
void AppendArgument(std::wstring& line, const std::wstring& a) {
  // Arguments are separated by a single space.
  if (!line.empty()) line.push_back(L' ');
  // A non-empty argument with no blank, tab, newline, vertical tab or quote goes in unchanged. An
  // empty one takes the quoted path, since an empty word would vanish from the line.
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += a;
    return;
  }
  line.push_back(L'"');
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < a.size() && a[i] == L'\\') ++i, ++backslashes;
    if (i == a.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (a[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line.push_back(a[i]);
  }
  line.push_back(L'"');
}

// Reads until ReadFile fails or returns no bytes, which happens once every write end of the pipe
// is closed.
void DrainPipe(HANDLE pipe, std::string* into) {
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
}

}  // namespace

bool RunProcess(const std::string& program, const std::vector<std::string>& args, std::string& out, std::string& err,
                int* exitCode) {
  // The handles are inheritable, so the child can receive the pipe ends through its startup info.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &sa, 0)) return false;
  if (!CreatePipe(&errRead, &errWrite, &sa, 0)) {
    CloseHandle(outRead);
    CloseHandle(outWrite);
    return false;
  }
  // Only the write ends go to the child.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  std::wstring line;
  AppendArgument(line, Wide(program));
  for (const std::string& a : args) AppendArgument(line, Wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  // The child shares the caller's standard input; only output and error are captured.
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  // No application name: the system finds the program as a command line would
  // (its own directory, then PATH, ".exe" added), but no shell runs.
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // The parent's copies of the write ends are closed once the child holds its own. While one
  // stayed open, DrainPipe would never see the pipe end and would block.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    return false;
  }
  // Both pipes are read at once, so a chatty program cannot block on a full one.
  std::thread errReader(DrainPipe, errRead, &err);
  DrainPipe(outRead, &out);
  errReader.join();
  // The pipes are read to their end before the wait, so the child never waits on a full pipe while
  // the parent waits on the child.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  // A nonzero exit code still returns true. False means only that the pipes or the process could
  // not be created.
  if (exitCode) *exitCode = int(code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(outRead);
  CloseHandle(errRead);
  return true;
}

// Tries the name as given, then with ".exe" added, skipping directories. Example: dir "tools" and
// name "cc" try "tools/cc", then "tools/cc.exe". The result is empty when neither is a file.
std::string ProgramIn(const std::string& dir, const std::string& name) {
  for (const std::string& path : {dir + "/" + name, dir + "/" + name + ".exe"}) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return path;
  }
  return "";
}

bool OpenURL(const std::string& address) {
  auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", Wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32; 32 or below is an error code.
  return rc > 32;
}

// Writes target plus ".tmp", flushes it, then renames it over target, so target holds either its
// old bytes or all the new ones. On each failure the temp file is deleted, and the message names
// the step and the system's text.
bool ReplaceFileDurably(const std::string& target, const std::string& bytes, std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  const std::string temp = target + ".tmp";
  const std::wstring wtemp = Wide(temp), wtarget = Wide(target);
  // Share mode 0 keeps other openers out while writing. CREATE_ALWAYS truncates a temp file left
  // from an earlier run.
  HANDLE f = CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return fail("cannot create " + temp + ": " + LastError());
  size_t written = 0;
  // WriteFile may write fewer bytes than asked, so the loop continues from the count written so
  // far.
  while (written < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(f, bytes.data() + written, DWORD(bytes.size() - written), &n, nullptr)) {
      // The error text is taken before CloseHandle and DeleteFileW, which could overwrite the last
      // error.
      const std::string why = LastError();
      CloseHandle(f);
      DeleteFileW(wtemp.c_str());
      return fail("cannot write " + temp + ": " + why);
    }
    written += n;
  }
  // The bytes reach the disk before the name points at them.
  const bool flushed = FlushFileBuffers(f) != 0;
  const std::string flushError = flushed ? "" : LastError();
  CloseHandle(f);
  if (!flushed) {
    DeleteFileW(wtemp.c_str());
    return fail("cannot flush " + temp + ": " + flushError);
  }
  // Write-through: the call returns once the rename itself is on the disk.
  if (!MoveFileExW(wtemp.c_str(), wtarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string why = LastError();
    DeleteFileW(wtemp.c_str());
    return fail("cannot replace " + target + ": " + why);
  }
  return true;
}

// Prefers the shell's roaming app-data folder and falls back to APPDATA. Returns empty when
// neither is available. Backslashes become "/", so a folder C:\X\Roaming with app "Game" gives
// "C:/X/Roaming/Game".
std::string UserDataDir(const std::string& app) {
  std::string base;
  PWSTR path = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path))) base = Narrow(path);
  // The path is freed whether or not the lookup succeeded.
  CoTaskMemFree(path);
  if (base.empty()) {
    const char* env = std::getenv("APPDATA");
    if (env) base = env;
  }
  if (base.empty()) return "";
  for (char& c : base)
    if (c == '\\') c = '/';
  return base + "/" + app;
}

std::string LowerCaseUTF8(const std::string& text) {
  // The invariant locale keeps the result the same on every machine.
  const std::wstring w = Wide(text);
  // Empty input, like a failed mapping below, returns the text unchanged.
  if (w.empty()) return text;
  int n =
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr, 0);
  if (n <= 0) return text;
  std::wstring lower(size_t(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), int(w.size()), lower.data(), n, nullptr, nullptr, 0);
  return Narrow(lower);
}

// Null when LoadLibraryW fails. A non-null result is what CloseSharedLibrary takes back.
void* OpenSharedLibrary(const std::string& name) { return reinterpret_cast<void*>(LoadLibraryW(Wide(name).c_str())); }

void CloseSharedLibrary(void* library) {
  if (library) FreeLibrary(reinterpret_cast<HMODULE>(library));
}

}  // namespace vtplatform
