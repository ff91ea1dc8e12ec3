#include "engine/assets/internal.h"

#include <GL/glew.h>

#include <algorithm>
#include <cctype>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/platform/platform.h"

namespace vtassets {

void LogLine(const std::string& text) { AppLog(text, 0); }
void Warn(const std::string& text) { AppLog(text, kLogWarning); }
void Fatal(const std::string& text) {
  AppLog(text, kLogError);
  RuntimeError("Error: " + text);  // AppLog raises already; kept for [[noreturn]]
}
void MessageBox(const std::string& text, bool serious) { Notify(text, serious); }

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string ExtensionOf(const std::string& path) {
  std::string base = StripDir(path);
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? "" : Lower(base.substr(dot + 1));
}

std::string StripDir(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string StripExt(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

std::string DirOf(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? "" : path.substr(0, p);
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

std::string Resolve(const std::string& path) {
  if (path.empty()) return "";
  return AbstractPath(path);
}

bool ReadAll(const std::string& path, std::vector<uint8_t>& out) { return ReadFileBytes(path, out); }

bool ReadAllText(const std::string& path, std::string& out) {
  std::vector<uint8_t> b;
  if (!ReadFileBytes(path, b)) return false;
  out.assign(b.begin(), b.end());
  return true;
}

bool FileExists(const std::string& path) { return ::FileType(path) == TFileType::File; }

long long FileTime(const std::string& path) { return static_cast<long long>(::FileTime(path)); }

bool GLReady() {
  // glewInit has run when its entry points are filled; a current context is
  // needed as well.
  return glGenBuffersARB != nullptr && WindowOpen();
}

}  // namespace vtassets
