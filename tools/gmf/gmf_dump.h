// Readable listing of a GMF file's chunk tree, for checking written files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::gmf {

// One line per chunk, indented by depth: tag name, data size, child count and
// what the data says (vertex count and kind, index count and width,
// properties, frame count). Headers that do not fit the bytes end the listing
// with a line starting "error:"; returns false then.
bool DumpChunks(const std::vector<uint8_t>& bytes, std::string* out);

}  // namespace vt::gmf
