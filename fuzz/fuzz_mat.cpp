// Feeds arbitrary text to the material file parser.
#include <cstdint>
#include <string>

#include "engine/assets/material.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  TMaterialReference* ref = new TMaterialReference;
  ref->AddRef();
  TMatParse pending;
  ParseMaterialText(text, *ref, pending);
  ref->Release();
  return 0;
}
