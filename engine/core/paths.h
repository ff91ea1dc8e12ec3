// Abstract search paths, embedded files and the one file-reading entry every
// loader uses.
//
// Names a loader may be given:
//   "abstract::holz1.mat"  found by bare file name (any case) in the index of
//                          registered directories and their ".pak" archives;
//   "zip::/dir/base.pak//textures/wood.dds"  an entry of a zip archive;
//   "incbin::noise.dds"    a file embedded in the program;
//   plain paths            relative or absolute; "\" works as a separator and
//                          a name that misses on case is matched without it.
// Index keys are lower case; stored paths keep the real case of the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/core/commands.h"  // RegisterAbstractPath, AbstractPath, ClearAbstractPaths
// Number of names in the index.
size_t AbstractPathCount();
// The directories given to RegisterAbstractPath, as found on disk, in order.
const std::vector<std::string>& RegisteredDirectories();
// One log line for a file that was not found: the path looked for and, for an
// "abstract::" name, every registered directory, so the reader knows where to
// put the file.
std::string SearchReport(const std::string& path);

// The engine's installed data (shaders and the like). The environment variable
// overrides the directory a program was built against; an empty or missing
// directory is logged and skipped. Returns the directory registered, or "".
inline constexpr const char* kDataDirVariable = "VANTREL_DATA_DIR";
std::string RegisterDataDirectory(const std::string& installed);

// Embedded files, opened as "incbin::<name>" (name matched without case).
// The bytes are copied; registering a name again replaces it.
void RegisterEmbeddedFile(const std::string& name, const void* data, size_t size);
void RegisterEmbeddedFile(const std::string& name, std::vector<uint8_t> bytes);
// The embedded bytes for a name (with or without "incbin::"), or null.
const std::vector<uint8_t>* FindEmbeddedFile(const std::string& name);

// Size caps of whole-file reads: a file (or archive entry) larger than its cap
// is refused with a log line naming it and the cap, so a huge or endless file
// can't exhaust memory or hang a load.
constexpr size_t kMaxFileBytes = size_t(256) << 20;  // binary files
constexpr size_t kMaxTextBytes = size_t(16) << 20;   // materials, shaders, ini and text files

// Reads a whole file: "abstract::", "zip::", "incbin::" or a plain path.
// False (and `out` cleared) when it cannot be found or read, when it is not a
// regular file (a FIFO, a device, a directory: logged), or when it holds more
// than `maxBytes` bytes (logged; an archive entry is refused as soon as its
// inflated bytes pass the cap).
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes = kMaxFileBytes);
// Reads a whole file as text (bytes as they are). False when it cannot be read.
bool ReadFileText(const std::string& path, std::string& out, size_t maxBytes = kMaxTextBytes);
// Reads a text file and splits it into lines ending at LF, a CR before the
// LF dropped. False when the file cannot be read.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines, size_t maxBytes = kMaxTextBytes);
// Writes a whole plain file (created or truncated). False on failure.
bool WriteFileBytes(const std::string& path, const void* data, size_t size);

// A name with a NUL is refused by every reader and writer (nothing found,
// nothing written): the C library would cut the name at the NUL and reach
// another file than the one checked.
bool HasNul(const std::string& path);
// NUL, the other control characters below 32, and DEL.
bool HasControlCharacter(const std::string& path);

// What a script may name as a file (the arguments typed TFilePath and
// TSavePath in the command tables). Reads: "incbin::" names; "abstract::"
// names; relative paths, looked for from the script's folder and then from
// each registered directory in order, never from the working directory; and
// absolute or "zip::" paths. Whatever is read must lie, once symbolic links
// are followed, below the script's folder, a registered directory or the save
// directory. Writes: plain paths below the save directory only (relative ones
// start there); the folder must exist and the file must not be a symbolic
// link or anything but a regular file.
struct TScriptPathRules {
  std::string folder;         // "" when the script has none
  std::string saveDirectory;  // "" when the program names none: no writes
};
// The name the command is given in place of `path`, or "" with `error` set
// (a sentence without the argument's place).
std::string ScriptReadPath(const std::string& path, const TScriptPathRules& rules, std::string& error);
std::string ScriptSavePath(const std::string& path, const TScriptPathRules& rules, std::string& error);

// Path helpers for plain files.
// "\" -> "/", made absolute against the working directory, "." and ".."
// resolved (purely textual).
std::string AbsolutePath(const std::string& path);
// The real path of an existing file or directory: exact first, then matching
// each component without case. "" when nothing matches (or the name holds a
// NUL).
std::string ResolveFilePath(const std::string& path);
enum class TFileType { None = 0, File = 1, Directory = 2 };
TFileType FileType(const std::string& path);    // after ResolveFilePath
std::time_t FileTime(const std::string& path);  // 0 when missing
// Entry names of a directory, sorted, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& path);
// Pieces of a path (either separator).
std::string StripDir(const std::string& path);    // "a/b/c.txt" -> "c.txt"
std::string ExtractDir(const std::string& path);  // "a/b/c.txt" -> "a/b"
std::string ExtractExt(const std::string& path);  // "a/b/c.TXT" -> "TXT"
std::string StripExt(const std::string& path);    // "a/b/c.txt" -> "a/b/c"
std::string ToLower(std::string s);

// Little-endian writes appended to a byte buffer (the writers' side of
// TByteReader).
void AppendU16(std::vector<uint8_t>& out, uint16_t v);
void AppendU32(std::vector<uint8_t>& out, uint32_t v);

// Little-endian reader over a byte buffer that never reads past the end: a
// short read sets the failed flag and yields zeros, so a loader checks Failed()
// once after a block of reads.
class TByteReader {
 public:
  TByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit TByteReader(const std::vector<uint8_t>& bytes) : data_(bytes.data()), size_(bytes.size()) {}

  size_t Pos() const { return pos_; }
  size_t Size() const { return size_; }
  size_t Remaining() const { return size_ - pos_; }
  bool Eof() const { return pos_ >= size_; }
  bool Failed() const { return failed_; }
  // Moves to an absolute offset; past the end fails.
  bool Seek(size_t pos);
  bool Skip(size_t n);
  // Copies n bytes; false (and zeros) when fewer remain.
  bool Read(void* out, size_t n);
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  int32_t I32();
  float F32();
  // A string of exactly n bytes.
  std::string Str(size_t n);
  // Bytes up to a NUL (consumed); fails when no NUL comes before the end.
  std::string CStr();
  // A line up to LF (consumed), CR dropped; the last line may lack its LF.
  std::string Line();
  const uint8_t* Data() const { return data_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};
