/*
 * Walks a GMF byte buffer and appends one line per chunk to a string, indented by depth. Each
 * chunk is read as three 32-bit fields (tag, child count, data size), then its data, and its
 * children follow that data directly. Run drives the walk with a stack of children still owed to
 * each open chunk, and Describe decodes the start of the data for a few known tags. Any header
 * that does not fit the bytes stops the walk with an "error:" line.
 */
#include "tools/gmf/gmf_dump.h"

#include <cstring>

#include "tools/gmf/gmf_writer.h"

namespace vt::gmf {

namespace {

// Checked against the stack of open chunks before each new level is pushed, so the listing and the
// stack both stay bounded.
constexpr size_t kMaxNesting = 1000;    // deeper files are refused, not walked
// Caps the listing even when a pair count claims far more pairs than the data holds.
constexpr int32_t kMaxPairsShown = 64;  // properties listed per chunk

// Kind codes 1 to 8 index the table. Every other value, including 0 and negatives, gets "unknown
// kind" instead of reading outside it.
const char* KindName(int32_t kind) {
  static const char* names[] = {"positions", "normals",   "texcoords",    "colours",
                                "tangents",  "binormals", "bone indices", "bone weights"};
  return kind >= 1 && kind <= 8 ? names[kind - 1] : "unknown kind";
}

struct Dumper {
  const std::vector<uint8_t>& b;
  std::string& out;

  // Copies four bytes in host byte order only when they end at or before end. Callers pass the
  // chunk's data end, so a description never reads into the next chunk.
  bool I32(size_t at, size_t end, int32_t* v) const {
    if (at + 4 > end) return false;
    std::memcpy(v, b.data() + at, 4);
    return true;
  }

  // Returns an empty string for unlisted tags and for data too short to hold the fields read.
  std::string Describe(int32_t tag, size_t data, size_t end) const {
    int32_t a = 0, k = 0, t = 0, c = 0;
    switch (tag) {
      case kTagFile:
        if (I32(data, end, &a)) return " version " + std::to_string(a);
        break;
      case kTagBone:
        if (I32(data + kMatrixBytes, end, &a)) return " bone index " + std::to_string(a);
        break;
      case kTagVertexArray:
        if (I32(data, end, &a) && I32(data + 4, end, &k) && I32(data + 8, end, &t) && I32(data + 12, end, &c))
          return " " + std::to_string(a) + " x " + KindName(k) + " (type " + std::to_string(t) + ", " +
                 std::to_string(c) + " components)";
        break;
      case kTagIndiceArray:
        // The primitive field at offset 4 is skipped. Only the count and the index type are shown.
        if (I32(data, end, &a) && I32(data + 8, end, &t))
          return " " + std::to_string(a) + " indices (type " + std::to_string(t) + ")";
        break;
      case kTagAnimationKeys:
        if (I32(data, end, &a)) return " " + std::to_string(a) + " frames";
        break;
      case kTagProperties: {
        if (!I32(data, end, &a)) break;
        std::string s = " " + std::to_string(a) + " pairs:";
        size_t at = data + 4;
        // Stops at the claimed count, at the display cap, or at the end of the data, whichever
        // comes first.
        for (int32_t i = 0; i < a && i < kMaxPairsShown && at < end; ++i) {
          std::string line[2];
          for (std::string& l : line) {
            // Reads the key and then the value, each ended by LF or NUL. CR bytes are dropped, and
            // the ++at below steps over the terminator.
            while (at < end && b[at] != '\n' && b[at] != 0) {
              if (b[at] != '\r') l.push_back(static_cast<char>(b[at]));
              ++at;
            }
            ++at;
          }
          s += " " + line[0] + "=" + line[1];
        }
        return s;
      }
    }
    return "";
  }

  // Iterative walk: a stack of remaining child counts keeps hostile nesting
  // off the call stack.
  bool Run() {
    // Trace for a FILE with one childless NODE: FILE is read and 1 is pushed. NODE takes that to 0
    // and is printed at indent 2, then pushes 0. Both zeros are popped and the loop ends.
    size_t at = 0;
    std::vector<int32_t> remaining;
    bool root = true;
    // root lets the first pass run while the stack is still empty.
    while (root || !remaining.empty()) {
      if (!remaining.empty() && remaining.back() == 0) {
        remaining.pop_back();
        continue;
      }
      // The count is taken before the header is read, because this chunk is the parent's next
      // child.
      if (!remaining.empty()) --remaining.back();
      root = false;
      int32_t tag, count, size;
      if (!I32(at, b.size(), &tag) || !I32(at + 4, b.size(), &count) || !I32(at + 8, b.size(), &size)) {
        out += "error: chunk header at offset " + std::to_string(at) + " runs past the end\n";
        return false;
      }
      size_t data = at + kChunkHeaderBytes;
      // Negative values are refused before the cast, so a huge size_t cannot pass the bounds test.
      if (count < 0 || size < 0 || data + static_cast<size_t>(size) > b.size()) {
        out += "error: chunk at offset " + std::to_string(at) + " has count " + std::to_string(count) + " and size " +
               std::to_string(size) + ", beyond the file\n";
        return false;
      }
      const char* name = TagName(tag);
      const std::string desc = Describe(tag, data, data + size);
      out += std::string(remaining.size() * 2, ' ') + (name ? name : "UNKNOWN " + std::to_string(tag)) + ", " +
             std::to_string(size) + " bytes, " + std::to_string(count) + " children" +
             (desc.empty() ? "" : ":" + desc) + "\n";
      // The next chunk, whether first child or sibling, starts right after this chunk's data,
      // since data size excludes children.
      at = data + size;
      if (remaining.size() > kMaxNesting) {
        out += "error: nesting deeper than " + std::to_string(kMaxNesting) + "\n";
        return false;
      }
      // A leaf pushes 0, which is popped on the next pass.
      remaining.push_back(count);
    }
    // Trailing bytes are reported but do not make the dump fail.
    if (at != b.size()) out += "(" + std::to_string(b.size() - at) + " bytes after the root chunk)\n";
    return true;
  }
};

}  // namespace

// Appends to *out without clearing it.
bool DumpChunks(const std::vector<uint8_t>& bytes, std::string* out) {
  Dumper d{bytes, *out};
  return d.Run();
}

}  // namespace vt::gmf
