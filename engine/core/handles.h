// Integer handles for engine objects, as the game keeps them.
// Handle 0 is null; handles are given out from 1 upwards and never reused.
// Giving an object a handle adds a reference, so it lives while the handle does.
#pragma once

#include "engine/core/object.h"

// 0 for null; the existing handle when the object already has one.
int MakeHandle(TObject* object);
// The object of a handle, or null for 0 or an unknown handle.
TObject* HandleObject(int handle);
// The object of a handle when it is a T (or derived from T); otherwise null.
template <class T>
T* ResolveHandle(int handle) {
  return dynamic_cast<T*>(HandleObject(handle));
}
// Forgets the handle and drops its reference (the object may be deleted).
void DropHandle(int handle);
