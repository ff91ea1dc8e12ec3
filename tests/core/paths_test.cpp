/*
 * Tests how the engine turns names into files and reads them. An abstract:: name is looked up by
 * its bare file name, in any case, in the registered directories, and this includes entries of zip
 * archives found there. zip:: and incbin:: names point straight at archive entries and embedded
 * files. Plain paths are made absolute, with a fallback for case and separators. Reads refuse
 * special files and files past a size cap and log why, and the script rules confine what a script
 * may read or write. Each fixture builds a fresh tree and clears the registrations before and
 * after each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/paths.h"

namespace fs = std::filesystem;

namespace {
// Parent directories are created first, and binary mode keeps CR LF in the text as given.
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct ZipEntry {
  std::string name, data;
  bool store = false;  // no compression, so the data bytes lie in the file as they are
};

void MakeZip(const fs::path& p, const std::vector<ZipEntry>& entries) {
  // An ASSERT here returns only from this helper, so SetUp goes on after a failure is reported.
  zipFile zf = zipOpen64(p.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const ZipEntry& e : entries) {
    zip_fileinfo info = {};
    ASSERT_EQ(zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    e.store ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    // An empty entry, such as the directory "textures/", is opened and closed with no data
    // written.
    if (!e.data.empty()) zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size()));
    zipCloseFileInZip(zf);
  }
  zipClose(zf, nullptr);
}

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A real directory tree with archives and odd entries, made fresh per test.
class AbstractPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vt_paths_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    WriteFile(root_ / "one/Data/Holz1.MAT", "first");
    WriteFile(root_ / "one/Data/sub/deeper/Notes.TXT", "line1\r\nline2\nline3");
    WriteFile(root_ / "two/holz1.mat", "second");
    MakeZip(root_ / "one/base.pak",
            {{"textures/", ""}, {"textures/Wood.dds", "wood bytes"}, {"README", "no extension"}});
    WriteFile(root_ / "one/bad.pak", "this is not a zip archive");
    // Registrations are global, so each test starts with none, whatever an earlier test left
    // behind.
    ClearAbstractPaths();
  }
  void TearDown() override {
    ClearAbstractPaths();
    fs::remove_all(root_);
  }
  // Builds the absolute path of a file in the tree, in the form the lookups are expected to
  // return.
  std::string P(const std::string& rel) const { return (root_ / rel).string(); }
  fs::path root_;
};
}  // namespace

TEST_F(AbstractPaths, NamesAreFoundByBareNameInAnyCase) {
  RegisterAbstractPath(P("one"));
  struct Case {
    const char* name;
    std::string want;
  } cases[] = {
      {"abstract::Holz1.MAT", P("one/Data/Holz1.MAT")},  // real case kept
      {"abstract::holz1.mat", P("one/Data/Holz1.MAT")},
      {"ABSTRACT::notes.txt", P("one/Data/sub/deeper/Notes.TXT")},
      {"abstract::Data/holz1.mat", ""},  // a directory part is not looked up
      {"abstract::sub\\notes.txt", ""},
      {"abstract::missing.mat", ""},
      {"abstract::", ""},
  };
  // Only a bare file name is looked up, and the path comes back in the file's real case. A
  // directory part with either separator, an unknown name or an empty name gives an empty string.
  for (const Case& c : cases) EXPECT_EQ(AbstractPath(c.name), c.want) << c.name;

  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadFileBytes("abstract::HOLZ1.mat", bytes));
  EXPECT_EQ(Text(bytes), "first");
  EXPECT_FALSE(ReadFileBytes("abstract::missing.mat", bytes));
  // A failed read leaves the output vector empty.
  EXPECT_TRUE(bytes.empty());
}

TEST_F(AbstractPaths, TheLastRegistrationWins) {
  RegisterAbstractPath(P("one"));
  RegisterAbstractPath(P("two"));
  EXPECT_EQ(AbstractPath("abstract::holz1.mat"), P("two/holz1.mat"));
  // Registering a directory again makes it win again, after one, two and then one.
  RegisterAbstractPath(P("one"));
  EXPECT_EQ(AbstractPath("abstract::holz1.mat"), P("one/Data/Holz1.MAT"));
  ClearAbstractPaths();
  EXPECT_EQ(AbstractPath("abstract::holz1.mat"), "");
  EXPECT_EQ(AbstractPathCount(), 0u);
  // A directory that does not exist is not registered.
  RegisterAbstractPath(P("no/such/dir"));
  EXPECT_EQ(AbstractPathCount(), 0u);
}

TEST_F(AbstractPaths, ArchiveEntriesAreIndexedAndRead) {
  RegisterAbstractPath(P("one"));
  // An archive entry resolves to zip::<archive>//<entry>, with the case stored in the archive.
  EXPECT_EQ(AbstractPath("abstract::WOOD.dds"), "zip::" + P("one/base.pak") + "//textures/Wood.dds");
  EXPECT_EQ(AbstractPath("abstract::textures"), "");  // directory entry
  EXPECT_EQ(AbstractPath("abstract::readme"), "");    // no extension
  // The broken archive is skipped, the rest of the directory is indexed.
  EXPECT_EQ(AbstractPath("abstract::bad.pak"), P("one/bad.pak"));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadFileBytes("abstract::wood.dds", bytes));
  EXPECT_EQ(Text(bytes), "wood bytes");
  // Entry names inside a zip:: path match in any case.
  ASSERT_TRUE(ReadFileBytes("zip::" + P("one/base.pak") + "//TEXTURES/wood.DDS", bytes));
  EXPECT_EQ(Text(bytes), "wood bytes");
  EXPECT_FALSE(ReadFileBytes("zip::" + P("one/base.pak") + "//textures/none.dds", bytes));
  // Reading from the file that is not a zip archive fails and does not return its bytes.
  EXPECT_FALSE(ReadFileBytes("zip::" + P("one/bad.pak") + "//x.dds", bytes));
}

TEST_F(AbstractPaths, ACorruptArchiveEntryFailsCleanly) {
  const std::string payload(64, 'Q');
  MakeZip(root_ / "c.pak", {{"data.bin", payload, true}});
  std::string raw;
  {
    std::ifstream in(root_ / "c.pak", std::ios::binary);
    raw.assign(std::istreambuf_iterator<char>(in), {});
  }
  // An entry stored without compression keeps its 64 bytes as they are, so they can be found and
  // changed in place.
  size_t at = raw.find(payload);
  ASSERT_NE(at, std::string::npos);
  raw[at + 10] = 'X';  // the CRC no longer matches
  std::ofstream(root_ / "c.pak", std::ios::binary) << raw;
  std::vector<uint8_t> bytes;
  // The changed byte fails the CRC check, and the read reports failure with nothing in bytes.
  EXPECT_FALSE(ReadFileBytes("zip::" + P("c.pak") + "//data.bin", bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST_F(AbstractPaths, OddEntriesAreSkippedAndLoopsEnd) {
  fs::create_directories(root_ / "odd");
  // The dangling link, the FIFO and the link back to its own directory are named to sort before
  // z_last.txt. The walk must skip each of them, not block on the FIFO and not loop through
  // c_loop.
  fs::create_symlink(root_ / "odd/nowhere", root_ / "odd/a_dangling");
  ASSERT_EQ(mkfifo((root_ / "odd/b_fifo").c_str(), 0644), 0);
  fs::create_directory_symlink(root_ / "odd", root_ / "odd/c_loop");
  WriteFile(root_ / "odd/z_last.txt", "after the odd ones");
  RegisterAbstractPath(P("odd"));
  EXPECT_EQ(AbstractPath("abstract::z_last.txt"), P("odd/z_last.txt"));
  // The FIFO is not indexed.
  EXPECT_EQ(AbstractPath("abstract::b_fifo"), "");
}

TEST_F(AbstractPaths, SchemesOtherThanAbstract) {
  RegisterEmbeddedFile("Arial9.dds", std::vector<uint8_t>{1, 2, 3});
  // incbin:: names are returned as given, and the embedded file is then found in any case.
  EXPECT_EQ(AbstractPath("incbin::Arial9.dds"), "incbin::Arial9.dds");
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadFileBytes("incbin::ARIAL9.DDS", bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(ReadFileBytes("incbin::nothing.dds", bytes));
  ASSERT_NE(FindEmbeddedFile("arial9.dds"), nullptr);

  // A backslash in the archive part becomes a slash. The entry part is not checked for existence.
  EXPECT_EQ(AbstractPath("zip::" + P("one") + "\\base.pak//a/b.dds"), "zip::" + P("one/base.pak") + "//a/b.dds");
  // A zip:: name without "//" and an entry resolves to nothing.
  EXPECT_EQ(AbstractPath("zip::" + P("one/base.pak")), "");
  // An unknown scheme is lower-cased with its backslashes made slashes, and it is not looked up.
  EXPECT_EQ(AbstractPath("Other::Some\\Thing.TXT"), "other::some/thing.txt");
  EXPECT_FALSE(ReadFileBytes("other::x", bytes));
}

TEST_F(AbstractPaths, PlainPathsAreMadeAbsoluteWithCaseAndSeparatorFallback) {
  fs::path old = fs::current_path();
  // Relative paths resolve against the working directory, so the test moves into the tree and
  // moves back at the end.
  fs::current_path(root_);
  EXPECT_EQ(AbstractPath("one/Data/Holz1.MAT"), P("one/Data/Holz1.MAT"));
  // Dot segments are folded away, and a directory resolves just as a file does.
  EXPECT_EQ(AbstractPath("./one/../one/Data"), P("one/Data"));
  // A wrong case or backslashes still find the file, which comes back with its real case and
  // slashes.
  EXPECT_EQ(AbstractPath("ONE\\data\\HOLZ1.mat"), P("one/Data/Holz1.MAT"));
  EXPECT_EQ(AbstractPath("one/missing.mat"), "");
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(ReadFileBytes("ONE\\DATA\\holz1.mat", bytes));
  EXPECT_EQ(Text(bytes), "first");
  EXPECT_FALSE(ReadFileBytes("one/Data", bytes));  // a directory is not a file
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadTextLines("one/data/sub/deeper/notes.txt", lines));
  // CR LF and LF are both taken off, and a last line without an end is kept.
  EXPECT_EQ(lines, (std::vector<std::string>{"line1", "line2", "line3"}));
  // The new file is created in Data, although that directory was named here in another case.
  ASSERT_TRUE(WriteFileBytes("ONE\\DATA\\new.txt", "n", 1));
  EXPECT_TRUE(fs::exists(root_ / "one/Data/new.txt"));  // into the existing directory
  fs::current_path(old);
}

// Huge, endless and special files are refused at once with a log line that
// names the file and says why; nothing is read into memory.
TEST_F(AbstractPaths, OnlyRegularFilesWithinTheCapAreRead) {
  fs::create_directories(root_ / "big");
  // Sparse files: a gigabyte of zeros that costs no disk.
  std::ofstream(root_ / "big/huge.mat").close();
  ASSERT_EQ(truncate((root_ / "big/huge.mat").c_str(), off_t(1) << 30), 0);
  std::ofstream(root_ / "big/huge.gmf").close();
  ASSERT_EQ(truncate((root_ / "big/huge.gmf").c_str(), off_t(1) << 30), 0);
  std::ofstream(root_ / "big/text.mat").close();
  // One byte past kMaxTextBytes, which pairs with the later read of exactly kMaxTextBytes to test
  // the edge of the cap.
  ASSERT_EQ(truncate((root_ / "big/text.mat").c_str(), off_t(kMaxTextBytes) + 1), 0);
  ASSERT_EQ(mkfifo((root_ / "big/fifo.mat").c_str(), 0644), 0);
  // Following the link leads to a character device, which has no end to read to.
  fs::create_symlink("/dev/urandom", root_ / "big/random.mat");
  fs::create_directories(root_ / "big/dir.mat");
  struct Case {
    std::string file;
    bool text;
    const char* says;
  } cases[] = {
      {"huge.mat", true, "larger than the cap of 16777216 bytes"},
      {"text.mat", true, "larger than the cap of 16777216 bytes"},
      {"huge.gmf", false, "larger than the cap of 268435456 bytes"},
      {"fifo.mat", true, "not a regular file"},
      {"random.mat", false, "not a regular file"},
      {"dir.mat", false, "not a regular file"},
  };
  // The expected messages give the caps: 16777216 bytes for text reads and 268435456 for the byte
  // read of huge.gmf.
  for (const Case& c : cases) {
    const std::string path = P("big/" + c.file);
    std::vector<uint8_t> bytes;
    std::string text;
    // The refusal is logged on standard output, which is captured around the single read.
    testing::internal::CaptureStdout();
    const bool ok = c.text ? ReadFileText(path, text) : ReadFileBytes(path, bytes);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok) << c.file;
    EXPECT_TRUE(bytes.empty() && text.empty()) << c.file;
    EXPECT_NE(log.find(c.says), std::string::npos) << c.file << ": " << log;
    EXPECT_NE(log.find(path), std::string::npos) << c.file << ": " << log;
  }
  // Just under the text cap is still read.
  ASSERT_EQ(truncate((root_ / "big/text.mat").c_str(), off_t(kMaxTextBytes)), 0);
  std::string text;
  EXPECT_TRUE(ReadFileText(P("big/text.mat"), text));
  // A file of exactly kMaxTextBytes is read whole.
  EXPECT_EQ(text.size(), kMaxTextBytes);
}

// An entry larger than the cap is refused before it is inflated, with a
// message that says so rather than "corrupt". One whose stored size claims it
// is small is inflated only up to that claim and then fails its check.
TEST_F(AbstractPaths, ArchiveEntriesPastTheCapAreRefused) {
  // Explicit cap of 1 MiB for these reads. honest.bin holds 3 MiB of zeros, which deflate makes a
  // small entry.
  const size_t cap = 1 << 20;
  const std::string zeros(3 << 20, '\0');
  MakeZip(root_ / "bomb.pak", {{"honest.bin", zeros}, {"liar.bin", zeros}, {"small.bin", std::string(cap, 'a')}});
  std::string raw;
  {
    std::ifstream in(root_ / "bomb.pak", std::ios::binary);
    raw.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Make "liar.bin" claim 100 bytes in both its local and its central header.
  auto claimSmall = [&](const std::string& sig, size_t sizeAt, size_t nameAt) {
    // In a zip local header, offset 22 holds the uncompressed size and offset 30 the name. In a
    // central header they are at 24 and 46. The 32-bit size is overwritten only in the header
    // whose name is liar.bin.
    for (size_t at = raw.find(sig); at != std::string::npos; at = raw.find(sig, at + 4)) {
      if (raw.compare(at + nameAt, 8, "liar.bin") != 0) continue;
      const uint32_t v = 100;
      std::memcpy(&raw[at + sizeAt], &v, 4);
      return true;
    }
    return false;
  };
  ASSERT_TRUE(claimSmall(std::string("PK\x03\x04", 4), 22, 30));
  ASSERT_TRUE(claimSmall(std::string("PK\x01\x02", 4), 24, 46));
  std::ofstream(root_ / "bomb.pak", std::ios::binary) << raw;

  const std::string pak = "zip::" + P("bomb.pak") + "//";
  struct Case {
    const char* entry;
    const char* says;
  } cases[] = {{"honest.bin", "larger than the cap of 1048576 bytes; it is refused"},
               {"liar.bin", "Corrupt archive entry"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    testing::internal::CaptureStdout();
    // The third argument sets the cap for this read instead of the default.
    EXPECT_FALSE(ReadFileBytes(pak + c.entry, bytes, cap)) << c.entry;
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(bytes.empty());
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    EXPECT_NE(log.find(c.entry), std::string::npos) << log;
  }
  std::vector<uint8_t> bytes;
  // An entry of exactly the cap is still read.
  EXPECT_TRUE(ReadFileBytes(pak + "small.bin", bytes, cap));
  EXPECT_EQ(bytes.size(), cap);
}

TEST(ByteReader, NeverReadsPastTheEnd) {
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 'h', 'i', 0, 'a', '\r', '\n', 'b'};
  TByteReader r(data, sizeof data);
  // Values are read little-endian: the bytes 01 02 03 04 give 0x04030201.
  EXPECT_EQ(r.U32(), 0x04030201u);
  EXPECT_EQ(r.CStr(), "hi");
  // CStr stops at the NUL and moves past it. Line accepts CR LF and a last line with no end.
  EXPECT_EQ(r.Line(), "a");
  EXPECT_EQ(r.Line(), "b");
  EXPECT_TRUE(r.Eof());
  EXPECT_FALSE(r.Failed());
  // A read past the end returns 0 and sets Failed.
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_TRUE(r.Failed());

  TByteReader s(data, 6);
  EXPECT_EQ(s.CStr(), "");  // no NUL before the end
  EXPECT_TRUE(s.Failed());
  TByteReader t(data, 3);
  EXPECT_FALSE(t.Skip(4));
  // After the failed Skip, Str(1) also gives an empty string.
  EXPECT_EQ(t.Str(1), "");
  // A null buffer of length 0 is allowed, and each read fails with its zero value.
  TByteReader empty(nullptr, 0);
  EXPECT_EQ(empty.F32(), 0.0f);
  EXPECT_EQ(empty.CStr(), "");
  EXPECT_TRUE(empty.Failed());
}

// The installed data directory, its override, and the line a loader logs for
// a file it cannot find.
TEST_F(AbstractPaths, DataDirectoryOverrideAndSearchReport) {
  // The variable is cleared first, so a value inherited from the environment cannot change the
  // results.
  unsetenv(kDataDirVariable);
  EXPECT_EQ(SearchReport("abstract::gone.vert"),
            "Looked for \"gone.vert\" but no directory is registered (RegisterAbstractPath, VANTREL_DATA_DIR).");
  // An empty directory registers nothing and returns an empty string.
  EXPECT_EQ(RegisterDataDirectory(""), "");
  EXPECT_EQ(RegisterDataDirectory(P("one")), P("one"));
  EXPECT_EQ(AbstractPath("abstract::holz1.mat"), P("one/Data/Holz1.MAT"));

  ClearAbstractPaths();
  setenv(kDataDirVariable, P("two").c_str(), 1);
  // When the variable is set, its directory is registered and returned instead of the argument.
  EXPECT_EQ(RegisterDataDirectory(P("one")), P("two"));  // the variable wins
  EXPECT_EQ(AbstractPath("abstract::holz1.mat"), P("two/holz1.mat"));
  setenv(kDataDirVariable, P("no/such/dir").c_str(), 1);
  EXPECT_EQ(RegisterDataDirectory(P("one")), "");  // a wrong override is not silently replaced
  unsetenv(kDataDirVariable);

  RegisterAbstractPath(P("one"));
  RegisterAbstractPath(P("two"));
  RegisterAbstractPath(P("one"));  // listed once
  // Each directory appears once. A repeated registration moves to the end, and the report below
  // lists the directories in the same order.
  EXPECT_EQ(RegisteredDirectories(), (std::vector<std::string>{P("two"), P("one")}));
  // The report names only the bare file name requested, with its case, and drops the directory
  // part.
  EXPECT_EQ(SearchReport("abstract::Sub\\Gone.DDS"),
            "Looked for \"Gone.DDS\" in the registered directories: \"" + P("two") + "\", \"" + P("one") + "\".");
  // For a plain path the report gives only the absolute path.
  EXPECT_EQ(SearchReport("models/gone.gmf"), "Looked for \"" + AbsolutePath("models/gone.gmf") + "\".");
  ClearAbstractPaths();
  EXPECT_TRUE(RegisteredDirectories().empty());
}

// A NUL cuts a name short in the C library, so "name\0.raw" would pass an
// extension check and write "name": every reader and writer refuses it.
TEST_F(AbstractPaths, ANameWithANulReachesNoFile) {
  const std::string dir = root_.string() + "/one/Data";
  const std::string cut = dir + "/written";
  // The NUL is part of the std::string, so the name ends in .raw, while C functions would see only
  // "written".
  const std::string withNul = cut + std::string("\0.raw", 5);
  EXPECT_FALSE(WriteFileBytes(withNul, "x", 1));
  EXPECT_FALSE(fs::exists(cut));
  const std::string readable = dir + "/Holz1.MAT";
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(ReadFileBytes(readable + std::string("\0.raw", 5), bytes));
  // AbstractPath refuses such a name as well and returns an empty string.
  EXPECT_EQ(AbstractPath(readable + std::string("\0x", 2)), "");
  RegisterAbstractPath(dir);
  // The length 24 takes in the NUL and ".raw". The same name without them resolves, as the next
  // line shows.
  EXPECT_EQ(AbstractPath(std::string("abstract::holz1.mat\0.raw", 24)), "");
  EXPECT_NE(AbstractPath("abstract::holz1.mat"), "");
}

// What a script names is resolved against its folder and the registered
// directories only, and whatever it reaches, links followed, lies inside
// them; writes go below the save directory alone.
class ScriptPaths : public AbstractPaths {
 protected:
  void SetUp() override {
    AbstractPaths::SetUp();
    WriteFile(root_ / "game/Scene.txt", "scene");
    WriteFile(root_ / "game/fonts/big.dds", "dds");
    WriteFile(root_ / "outside/secret.txt", "secret");
    WriteFile(root_ / "outside/font.ini", "ini");
    fs::create_directories(root_ / "cwd");
    WriteFile(root_ / "cwd/only_here.txt", "cwd");
    // Ways out of the tree: a link with an indexed name, a linked folder, linked files and a FIFO.
    fs::create_symlink(root_ / "outside/secret.txt", root_ / "one/Data/secret_link.txt");
    fs::create_symlink(root_ / "outside", root_ / "game/out_dir");
    fs::create_symlink(root_ / "outside/font.ini", root_ / "game/fonts/sly.ini");
    fs::create_symlink(root_ / "outside/secret.txt", root_ / "game/evil.raw");
    fs::create_directories(root_ / "game/fifo_dir");
    ASSERT_EQ(mkfifo((root_ / "game/pipe.raw").c_str(), 0600), 0);
    RegisterAbstractPath((root_ / "one").string());
    rules_.folder = (root_ / "game").string();
    // The script folder and the save directory are the same here, so read and write cases share
    // file names.
    rules_.saveDirectory = (root_ / "game").string();
    cwd_ = fs::current_path();
    // The working directory holds a file found nowhere else, which shows that it is never
    // searched.
    fs::current_path(root_ / "cwd");
  }
  void TearDown() override {
    fs::current_path(cwd_);
    AbstractPaths::TearDown();
  }
  TScriptPathRules rules_;
  fs::path cwd_;
};

TEST_F(ScriptPaths, ReadsStayInsideTheFolderAndTheRegisteredDirectories) {
  // Expected paths are canonical, with any links in the temporary directory resolved, which is how
  // the results are compared.
  const std::string game = fs::canonical(root_ / "game").string();
  const std::string one = fs::canonical(root_ / "one").string();
  struct TReadCase {
    std::string path;
    std::string resolved;  // "" when refused
    const char* error;     // part of the refusal
  };
  const TReadCase cases[] = {
      {"Scene.txt", game + "/Scene.txt", ""},                  // beside the script
      {"scene.TXT", game + "/Scene.txt", ""},                  // case is matched
      {"Data/Holz1.MAT", one + "/Data/Holz1.MAT", ""},         // below a registered directory
      {game + "/Scene.txt", game + "/Scene.txt", ""},          // absolute, inside
      {"abstract::holz1.mat", "abstract::holz1.mat", ""},      // the name is kept
      {"abstract::missing.mat", "abstract::missing.mat", ""},  // the loader reports it missing
      {"incbin::Arial9.dds", "incbin::Arial9.dds", ""},
      {"fonts/big", game + "/fonts/big", ""},          // a name the loader completes
      {"new.txt", game + "/new.txt", ""},              // missing: the first place looked at
      {"only_here.txt", game + "/only_here.txt", ""},  // never from the working directory
      {"/etc/passwd", "", "outside"},
      {"../outside/secret.txt", "", "outside"},
      {"../../../../../../etc/passwd", "", "outside"},
      {"abstract::secret_link.txt", "", "outside"},  // indexed, but a link that leads out
      {"Data/secret_link.txt", "", "outside"},
      {"out_dir/secret.txt", "", "outside"},  // through a linked folder
      {"fonts/sly", "", "outside"},           // "sly.ini" leads out
      {"abstract::../x.gmf", "", "outside"},
      {"zip::/tmp/a.zip//a.gmf", "", "outside"},
      {"http::example", "", "outside"},
      {std::string("Scene.txt\0.raw", 14), "", "control character"},
      {"Scene\n.txt", "", "control character"},
  };
  // Each case either resolves with an empty error or returns an empty string with an error that
  // contains the given text. Allowed names with a scheme come back unchanged.
  for (const TReadCase& c : cases) {
    std::string error;
    const std::string got = ScriptReadPath(c.path, rules_, error);
    EXPECT_EQ(got, c.resolved) << c.path;
    if (*c.error)
      EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
    else
      EXPECT_EQ(error, "") << c.path;
  }
  // Without a folder, relative names start at the registered directories.
  std::string error;
  EXPECT_EQ(ScriptReadPath("Data/Holz1.MAT", TScriptPathRules{}, error), one + "/Data/Holz1.MAT");
  // Only one directory is registered, so a name missing everywhere resolves below it.
  EXPECT_EQ(ScriptReadPath("Scene.txt", TScriptPathRules{}, error), one + "/Scene.txt");
  // An archive entry is reachable when its archive is.
  EXPECT_EQ(ScriptReadPath("zip::base.pak//textures/Wood.dds", rules_, error),
            "zip::" + one + "/base.pak//textures/Wood.dds");
}

TEST_F(ScriptPaths, WritesGoOnlyBelowTheSaveDirectory) {
  const std::string game = fs::canonical(root_ / "game").string();
  struct TSaveCase {
    std::string path;
    std::string resolved;
    const char* error;
  };
  // An empty name counts as outside the save directory, not as the directory itself.
  const TSaveCase cases[] = {
      {"shot.png", game + "/shot.png", ""},
      {"fonts/shot.png", game + "/fonts/shot.png", ""},
      {"SCENE.txt", game + "/Scene.txt", ""},  // an existing file keeps its case
      {game + "/x.raw", game + "/x.raw", ""},
      {"../x.raw", "", "outside the save directory"},
      {"/tmp/x.raw", "", "outside the save directory"},
      {"abstract::holz1.mat", "", "outside the save directory"},
      {"out_dir/x.raw", "", "outside the save directory"},  // a linked folder leads out
      {"evil.raw", "", "symbolic link"},
      {"pipe.raw", "", "not a regular file"},
      {"fifo_dir", "", "not a regular file"},
      {"nowhere/x.raw", "", "does not exist"},
      {std::string(".bashrc\0.raw", 12), "", "control character"},
      {"", "", "outside the save directory"},
  };
  for (const TSaveCase& c : cases) {
    std::string error;
    // Writes follow the same pattern: either a path and no error, or an empty string and an error
    // that contains the given text.
    const std::string got = ScriptSavePath(c.path, rules_, error);
    EXPECT_EQ(got, c.resolved) << c.path;
    if (*c.error)
      EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
    else
      EXPECT_EQ(error, "") << c.path;
  }
  std::string error;
  // When the save directory is empty, each write is refused with its own message.
  EXPECT_EQ(ScriptSavePath("shot.png", TScriptPathRules{(root_ / "game").string(), ""}, error), "");
  EXPECT_NE(error.find("no save directory"), std::string::npos) << error;
}
