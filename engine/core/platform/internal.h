// Platform internals: the event pump, GL entry points and input injection,
// for the engine's own layers and the tests, not for programs.
#pragma once

// Address of an OpenGL entry point (for loaders other than GLEW).
void* GLProcAddress(const char* name);
// Handles pending window and input events (Flip and TTimer::Wait call it).
void PollEvents();

// Feeding input by hand, as the event loop does (tests, replays).
void InjectKeyEvent(int vk, bool down);
void InjectMouseButton(int button, bool down);
void InjectMouseMove(int x, int y);
void InjectMouseWheel(int steps);
void InjectCloseRequest();
// Typed text (UTF-8) as the text-input event delivers it, for GetChar.
void InjectText(const char* utf8);
// Whether the cursor is shown (HideMouse and ShowMouse).
bool MouseShown();
// Windows virtual-key code of an SDL keycode (0 when it has none).
int VirtualKeyFromSDL(int sdlKeycode);
