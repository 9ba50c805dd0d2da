// The legal-metrology module checksum: which texts it covers, in which order, the weighing
// library's release text from the dependency lock text, and the digest rebuilt apart from the code
// with OpenSSL over the files of the source tree.
#include "scale/module.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brv_weigh/version.h"

namespace scale {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Must be the root of the source tree: src/ and profiles/ are looked up below it while the tests
// run, so the files have to be present then, not only at build time.
const fs::path kSourceDir = CONSOLE_SOURCE_DIR;

// Binary mode keeps line endings as stored; text mode could translate them on some platforms and
// the digests would differ. A file that cannot be opened gives an empty string, not an error.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives lower-case hex with the high half of each byte first, so 0xaf becomes "af". The buffer has
// room for the largest digest OpenSSL makes; size says how much was filled, 32 bytes for SHA-256.
std::string openssl_sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0f];
  }
  return hex;
}

std::vector<std::string> names_of(std::span<const ModuleText> texts) {
  std::vector<std::string> names;
  for (const auto& text : texts) names.emplace_back(text.name);
  return names;
}

// Every file of `folder` below src/ but `except`, as "src/{folder}/{name}", in byte order.
std::vector<std::string> files_of(const std::string& folder, const std::string& except = "") {
  // Only regular files directly in the folder are taken, not those in subfolders.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kSourceDir / "src" / folder))
    if (entry.is_regular_file() && entry.path().filename() != except)
      names.push_back("src/" + folder + "/" + entry.path().filename().string());
  // The directory iterator gives no fixed order, so the names are sorted before they are compared
  // with a list whose order matters.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ModuleChecksum, CoversTheRootThenEveryOtherModuleFileThenEveryReaderFileThenTheProfile) {
  // The root file comes first, out of byte order, and is left out of the folder listing so that it
  // is not expected twice. As the rest is read from disk, a file added to either folder fails this
  // test until module_texts() has it too.
  std::vector<std::string> expected{"src/scale/module.h"};
  for (auto& name : files_of("scale", "module.h")) expected.push_back(std::move(name));
  const auto reader_files = files_of("serial");
  // Copied, not moved, because reader_files is searched again below.
  expected.insert(expected.end(), reader_files.begin(), reader_files.end());
  expected.emplace_back("profiles/dravenley-simulator.json");
  EXPECT_EQ(names_of(module_texts()), expected);
  // The lock rules, the lock record, the roles and the platform story are among them, headers too.
  for (const char* name : {"src/serial/weight_locks.cpp", "src/serial/locked_weight.h", "src/serial/role.h",
                           "src/serial/bridge.cpp", "src/serial/reader.h"}) {
    // Names these files outright: were one moved out of src/serial, the folder listing would lose
    // it without complaint.
    EXPECT_NE(std::ranges::find(reader_files, name), reader_files.end()) << name;
  }
}

TEST(ModuleChecksum, EditingTheLockRulesChangesIt) {
  const auto texts = module_texts();
  // A copy of the list, so that texts stays unedited for the last check.
  std::vector<ModuleText> edited(texts.begin(), texts.end());
  const auto rules = std::ranges::find(edited, std::string_view("src/serial/weight_locks.cpp"), &ModuleText::name);
  ASSERT_NE(rules, edited.end());
  // One freshness rule edited: what the checksum would be had the program been built from it.
  std::string changed(rules->bytes);
  const std::size_t at = changed.find("is_fresh");
  // Without this stop, replace() would throw on a position that was not found.
  ASSERT_NE(at, std::string::npos);
  // Both names have eight letters, so the length stays the same and only the content differs.
  changed.replace(at, 8, "is_stale");
  rules->bytes = changed;
  EXPECT_NE(module_digest(edited, brv_weigh_release()), module_checksum());
  // The control: the unedited texts give the program's own checksum, so the difference above comes
  // from the edit and not from another way of computing.
  EXPECT_EQ(module_digest(texts, brv_weigh_release()), module_checksum());
}

TEST(ModuleChecksum, TextsAreTheFilesAsStored) {
  // Compared byte for byte, so a changed line ending or an outdated built-in copy shows up here,
  // under the name of its file.
  for (const auto& text : module_texts()) {
    SCOPED_TRACE(std::string(text.name));
    EXPECT_EQ(text.bytes, file_bytes(kSourceDir / text.name));
  }
}

TEST(ModuleChecksum, IsSha256OfEachTextAndAZeroByteThenTheRelease) {
  std::string stream;
  for (const auto& text : module_texts()) {
    stream += file_bytes(kSourceDir / text.name);
    // Added as a character, since the literal "\0" would append nothing. The last text gets its
    // zero byte too, just before the release, and none follows the release.
    stream += '\0';
  }
  stream += brv_weigh_release();
  const std::string checksum = module_checksum();
  EXPECT_EQ(checksum, openssl_sha256_hex(stream));
  // 32 bytes at two hex digits each.
  EXPECT_EQ(checksum.size(), 64u);
  EXPECT_EQ(checksum.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(checksum, module_checksum());  // the same at every call
}

TEST(ModuleChecksum, TheSeparatorsAndTheirPlacesCount) {
  // The names "a" and "b" are not in the expected stream: only the bytes of the texts count, not
  // what they are called.
  const ModuleText texts[] = {{"a", "first"}, {"b", "second"}};
  const std::string release = "version = \"1\"";
  const std::string digest = module_digest(texts, release);
  // The s suffix keeps the zero bytes, where a plain literal would end at the first one. Take care
  // when changing the texts: an octal digit straight after \0 would be read as part of the escape.
  EXPECT_EQ(digest, openssl_sha256_hex("first\0second\0version = \"1\""s));
  EXPECT_NE(digest, openssl_sha256_hex("firstsecondversion = \"1\""));
  EXPECT_NE(digest, openssl_sha256_hex("first\0second\0version = \"1\"\0"s));
}

TEST(ModuleChecksum, OneByteOfAnyTextOrOfTheReleaseChangesIt) {
  const std::string first = "module text", profile = "{\"id\":\"dravenley-simulator\"}";
  const std::string release = "version = \"0.1.0\"\nsource = \"git+x#abc\"";
  const ModuleText texts[] = {{"root", first}, {"profile", profile}};
  const std::string digest = module_digest(texts, release);
  for (std::size_t place = 0; place < 2; ++place) {
    SCOPED_TRACE(place);
    std::string changed = place == 0 ? first : profile;
    // Flips the lowest bit of the fourth byte, which turns the 'u' of "module" into 't' and the
    // 'd' of "id" into 'e'. The length does not change.
    changed[3] ^= 0x01;
    // Copied afresh in each pass, so just one text differs at a time.
    ModuleText edited[] = {texts[0], texts[1]};
    edited[place].bytes = changed;
    EXPECT_NE(module_digest(edited, release), digest);
  }
  std::string other_release = release;
  // Replaces the closing quote, the very last byte, so the digest must reach the end of the
  // release.
  other_release.back() = 'd';
  EXPECT_NE(module_digest(texts, other_release), digest);
}

TEST(BrvWeighRelease, IsReadFromTheLockText) {
  // The release is the version and source lines joined by one line feed, with none at the end;
  // other lines such as checksum are dropped, and so are carriage returns. A missing line is left
  // out, so a block with only a source gives just that. The name line must match exactly: one
  // trailing space and the block is not found, which gives an empty release.
  struct Case {
    const char* name;
    std::string lock;
    std::string release;
  } cases[] = {
      {"the library's block",
       "version = 3\n\n[[package]]\nname = \"fmt\"\nversion = \"9\"\nsource = \"system\"\n\n[[package]]\n"
       "name = \"brv-weigh\"\nversion = \"0.1.0\"\nsource = \"git+r?tag=v0.1.0#abc\"\nchecksum = \"x\"\n",
       "version = \"0.1.0\"\nsource = \"git+r?tag=v0.1.0#abc\""},
      {"carriage returns before the line feeds",
       "[[package]]\r\nname = \"brv-weigh\"\r\nversion = \"0.1.0\"\r\nsource = \"s\"\r\n",
       "version = \"0.1.0\"\nsource = \"s\""},
      {"a name line with a trailing space", "[[package]]\nname = \"brv-weigh\" \nversion = \"1\"\n", ""},
      {"no block names the library", "[[package]]\nname = \"fmt\"\nversion = \"9\"\n", ""},
      {"the piece before the first block counts", "name = \"brv-weigh\"\nversion = \"2\"\n[[package]]\n",
       "version = \"2\""},
      {"the first naming block wins",
       "[[package]]\nname = \"brv-weigh\"\nversion = \"1\"\n[[package]]\nname = \"brv-weigh\"\nversion = \"2\"\n",
       "version = \"1\""},
      {"no line feed after the last line", "[[package]]\nname = \"brv-weigh\"\nsource = \"s\"", "source = \"s\""},
      {"an empty lock text", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(release_from_lock(c.lock), c.release);
  }
}

TEST(BrvWeighRelease, OnlyTheLibrarysVersionAndSourceLinesReachTheChecksum) {
  const std::string lock =
      "[[package]]\nname = \"brv-weigh\"\nversion = \"1\"\nsource = \"git+r#abc\"\n"
      "[[package]]\nname = \"fmt\"\nversion = \"9\"\nsource = \"system\"\n";
  const ModuleText texts[] = {{"root", "module text"}};
  // The module text is fixed, so two lock texts can differ in checksum only through the release
  // taken from them.
  const auto checksum_of = [&](const std::string& text) { return module_digest(texts, release_from_lock(text)); };
  struct Case {
    const char* name;
    std::string from, to;
    bool changes;
  } cases[] = {
      {"the library's version", "version = \"1\"", "version = \"2\"", true},
      {"the library's source", "#abc", "#abd", true},
      {"another package's version", "version = \"9\"", "version = \"10\"", false},
      {"another package's source", "\"system\"", "\"vendored\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string edited = lock;
    // Replaces the first match, so each from must occur in the lock and be unique to the line
    // meant; one that is absent would make replace() throw.
    edited.replace(edited.find(c.from), c.from.size(), c.to);
    EXPECT_EQ(checksum_of(edited) != checksum_of(lock), c.changes);
  }
}

TEST(BrvWeighRelease, TheBuiltLockNamesTheLinkedLibrary) {
  const std::string release = brv_weigh_release();
  // Ties the lock text built into the program to the version the linked library reports, so
  // updating one without the other fails here.
  EXPECT_TRUE(release.starts_with("version = \"" + std::string(brv_weigh::kVersion) + "\"\nsource = \"")) << release;
  // Looks for a second package, to show that the lock text holds more than the library's block.
  // The line feeds around the pattern make it match whole lines.
  EXPECT_NE(std::string(dependency_lock_text()).find("\n[[package]]\nname = \"openssl\"\n"), std::string::npos);
}

}  // namespace
}  // namespace scale
