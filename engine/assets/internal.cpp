#include "engine/assets/internal.h"

#include <GL/glew.h>

#include <cctype>

#include "engine/core/log.h"
#include "engine/core/platform/platform.h"

namespace vtassets {

void LogLine(const std::string& text) { AppLog(text, 0); }
void Warn(const std::string& text) { AppLog(text, kLogWarning); }
void Fatal(const std::string& text) {
  AppLog(text, kLogError);
  RuntimeError("Error: " + text);  // AppLog raises already; kept for [[noreturn]]
}
void MessageBox(const std::string& text, bool serious) { Notify(text, serious); }

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool GLReady() {
  // glewInit has run when its entry points are filled; a current context is
  // needed as well.
  return glGenBuffersARB != nullptr && WindowOpen();
}

}  // namespace vtassets
