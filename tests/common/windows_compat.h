// The few POSIX calls the tests use to set up their environment, on Windows
// (the Windows build force-includes this into every test source).
#pragma once

#ifdef _WIN32
#include <direct.h>
#include <errno.h>
#include <io.h>
#include <stdlib.h>

#include <string>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
inline char* mkdtemp(char* tmpl) {
  if (_mktemp_s(tmpl, std::char_traits<char>::length(tmpl) + 1) != 0) return nullptr;
  return _mkdir(tmpl) == 0 ? tmpl : nullptr;
}
// Windows has no FIFOs: the cases that make one fail visibly there.
inline int mkfifo(const char*, unsigned) {
  errno = ENOSYS;
  return -1;
}
#endif
