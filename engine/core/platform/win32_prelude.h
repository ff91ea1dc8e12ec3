// First in every C++ file of a Windows build (compiled in with -include):
// <windows.h> comes in once, here, and the macros it defines over engine
// names (FindResource, DrawText, SendMessage...) and common words (near, far)
// are removed (the list: every macro of <windows.h> that is also a name in
// the sources), so a header that includes it again later (GL/gl.h does)
// changes nothing. The files that call the Windows API by those names define
// VT_WIN32_API and keep them.
#pragma once
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#ifndef VT_WIN32_API
#undef DrawText
#undef FindResource
#undef GetObject
#undef MessageBox
#undef NUMFONTS
#undef PlaySound
#undef SendMessage
#undef far
#undef interface
#undef near
#undef small
#endif
#endif
