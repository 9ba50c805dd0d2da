// The export's ZIP writer against the ZIP format (read byte by byte), and the import's reader
// against archives that lie: symbolic links, sizes that are not what they say, a name twice.
#include "databackup/archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/temp_folder.h"
#include "databackup/zip_bytes.h"
#include "databackup/test_zips.h"

namespace databackup {
namespace {

using namespace databackup_test;
namespace fs = std::filesystem;

// A stream that fails at `open` or at its first read with `sentence`.
class FailingStream final : public EntryStream {
 public:
  FailingStream(bool at_open, std::string sentence) : at_open_(at_open), sentence_(std::move(sentence)) {}
  util::Status open() override { return at_open_ ? util::fail(sentence_) : util::ok(); }
  util::Result<std::size_t> read(std::span<char>) override { return util::fail(sentence_); }

 private:
  bool at_open_;
  std::string sentence_;
};

class Archive : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return folder_.path() / name; }
  core_test::TempFolder folder_{"archive-test"};
};

TEST_F(Archive, EntriesKeepTheirOrderMethodFixedDateRegularModeAndZip64LocalSizes) {
  const std::string photo(200'000, '\x7f');
  const std::string sheet = "Console Reference,Action\nabc,lot\n";
  std::string seen_before_manifest;
  {
    auto zip = ZipWriter::create(path("out.zip"));
    ASSERT_TRUE(zip.has_value()) << zip.error();
    ASSERT_TRUE(zip->add("files/photos/a.jpg", Method::stored, std::make_unique<BytesStream>(photo)).has_value());
    ASSERT_TRUE(zip->add("spreadsheets/x.csv", Method::deflated, std::make_unique<BytesStream>(sheet)).has_value());
    // The last entry is made when its turn comes, after the earlier ones were read.
    auto late = [&]() -> util::Result<std::string> { return "manifest after " + std::to_string(photo.size()); };
    ASSERT_TRUE(zip->add("manifest.json", Method::deflated, std::make_unique<BytesStream>(late)).has_value());
    ASSERT_TRUE(zip->finish().has_value());
  }
  const std::string bytes = core_test::read_bytes(path("out.zip"));
  const auto locals = local_headers(bytes);
  ASSERT_EQ(locals.size(), 3u);
  const struct {
    const char* name;
    std::uint32_t method;
    std::uint64_t size;
  } expected[] = {{"files/photos/a.jpg", 0, photo.size()}, {"spreadsheets/x.csv", 8, sheet.size()},
                  {"manifest.json", 8, std::string("manifest after 200000").size()}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(locals[i].name, expected[i].name);
    EXPECT_EQ(locals[i].method, expected[i].method);
    EXPECT_EQ(locals[i].dos_time, 0u);       // 00:00:00
    EXPECT_EQ(locals[i].dos_date, 0x0021u);  // 1980-01-01
    EXPECT_TRUE(locals[i].zip64_sizes);
    EXPECT_EQ(locals[i].size, expected[i].size);
    EXPECT_EQ(locals[i].flags & 0x0008u, 0u) << "sizes in the header, no data descriptor";
  }
  EXPECT_LT(locals[0].compressed, photo.size() + 1) << "stored";
  const auto central = central_records(bytes);
  ASSERT_EQ(central.size(), 3u);
  for (const auto& record : central) {
    SCOPED_TRACE(record.name);
    EXPECT_EQ(record.made_by >> 8, 3u);  // Unix
    EXPECT_EQ(record.external >> 16, 0100644u);
    EXPECT_EQ(record.dos_date, 0x0021u);
    EXPECT_EQ(record.dos_time, 0u);
  }
  const auto entries = read_zip(path("out.zip"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].second, photo);
  EXPECT_EQ(entries[1].second, sheet);
  EXPECT_EQ(entries[2].second, "manifest after 200000");
}

TEST_F(Archive, AStreamsSentenceEndsTheWriteAndNoZipIsLeft) {
  for (const bool at_open : {true, false}) {
    SCOPED_TRACE(at_open);
    core_test::write_bytes(path("old.zip"), "an earlier export of the same name");
    auto zip = ZipWriter::create(path("old.zip"));
    ASSERT_TRUE(zip.has_value());
    ASSERT_TRUE(zip->add("files/a", Method::stored, std::make_unique<BytesStream>("fine")).has_value());
    ASSERT_TRUE(
        zip->add("files/b", Method::stored, std::make_unique<FailingStream>(at_open, "files/b could not be read.")).has_value());
    EXPECT_EQ(zip->finish().error(), "files/b could not be read.");
    // The archive never had the name: an earlier export of that name is left as it was.
    EXPECT_EQ(core_test::read_bytes(path("old.zip")), "an earlier export of the same name");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1) << "no temporary left";
  }
}

// Until it is whole the archive has only a name the import's listing never shows (it does not end
// in ".zip"), so an export cut short leaves nothing that looks like an export; once whole it is
// renamed into place, private to the user.
// While it is written, every name it has carries the console's own mark (kPartialSuffix), which
// the sweep at start looks for: the partial file and the ZIP writer's temporary file beside it.
TEST_F(Archive, TheArchiveGetsItsNameOnlyWhenWhole) {
  auto zip = ZipWriter::create(path("Gate Export.zip"));
  ASSERT_TRUE(zip.has_value());
  const auto names = [this] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_.path())) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  std::vector<std::string> while_written;
  ASSERT_TRUE(zip->add("files/a", Method::stored, std::make_unique<BytesStream>([&]() -> util::Result<std::string> {
                         while_written = names();
                         return "fine";
                       })).has_value());
  EXPECT_EQ(names(), std::vector<std::string>{"Gate Export.zip.dravenley-export-partial"});
  ASSERT_TRUE(zip->finish().has_value());
  ASSERT_EQ(while_written.size(), 2u);
  EXPECT_EQ(while_written[0], "Gate Export.zip.dravenley-export-partial");
  EXPECT_EQ(while_written[1].size(), while_written[0].size() + 7) << while_written[1];
  EXPECT_TRUE(while_written[1].starts_with("Gate Export.zip.dravenley-export-partial.")) << while_written[1];
  EXPECT_EQ(names(), std::vector<std::string>{"Gate Export.zip"});
  EXPECT_EQ(fs::status(path("Gate Export.zip")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(ZipReader::open(path("Gate Export.zip")).has_value());
}

TEST_F(Archive, AFolderThatTakesNoFileRefusesTheZipAtOnce) {
  auto zip = ZipWriter::create(path("missing") / "out.zip");
  ASSERT_FALSE(zip.has_value());
  EXPECT_EQ(zip.error(), "The export ZIP could not be created in Documents.");
  // Said of the folder that holds the exports folder on a PC without Documents.
  EXPECT_EQ(ZipWriter::create(path("missing") / "out.zip", "the home folder").error(),
            "The export ZIP could not be created in the home folder.");
}

TEST_F(Archive, OpeningTellsAFileThatCannotBeOpenedFromOneThatIsNoZip) {
  core_test::write_bytes(path("text.zip"), "PK but not really a ZIP");
  EXPECT_EQ(ZipReader::open(path("text.zip")).error(), OpenFailure::not_a_zip);
  EXPECT_EQ(ZipReader::open(path("absent.zip")).error(), OpenFailure::cannot_open);
}

// Sets the declared uncompressed size of every entry named `name`, in its local header and its
// directory record.
void declare_size(std::string& zip, const std::string& name, std::uint32_t size) {
  for (const auto& local : local_headers(zip))
    if (local.name == name) put_le(zip, local.offset + 22, size, 4);
  for (const auto& record : central_records(zip))
    if (record.name == name) put_le(zip, record.offset + 24, size, 4);
}

TEST_F(Archive, ReadingAnEntryTrustsOnlyTheBytesThatComeOut) {
  const std::string big(5000, 'z');
  write_zip(path("a.zip"), {{"files/plain", "0123456789"},
                            {"files/link", "/etc/passwd", false, 0120777},
                            {"files/liar", big, true},
                            {"files/short", big, true},
                            {"files/dir/", ""},
                            {"files/locked", big},
                            {"files/method", big}});
  std::string bytes = core_test::read_bytes(path("a.zip"));
  declare_size(bytes, "files/liar", 100);    // says 100, gives 5,000
  declare_size(bytes, "files/short", 6000);  // says 6,000, gives 5,000
  make_unopenable(bytes, "files/locked", 1, 0);   // encrypted
  make_unopenable(bytes, "files/method", 0, 15);  // a method no reader inflates
  core_test::write_bytes(path("a.zip"), bytes);
  auto zip = ZipReader::open(path("a.zip"));
  ASSERT_TRUE(zip.has_value());

  const struct {
    const char* name;
    std::uint64_t limit;
    const char* answer;  // the content, or the sentence
    bool ok;
  } cases[] = {
      {"files/plain", 10, "0123456789", true},  // exactly the limit
      {"files/plain", 9, "files/plain in the ZIP is too large to import.", false},
      {"files/Plain", 100, "files/Plain is missing from the ZIP.", false},  // letter case counts
      {"manifest.json", 100, "manifest.json is missing from the ZIP.", false},
      {"files/link", 100, "files/link in the ZIP is a symbolic link, so it can't be imported.", false},
      {"files/liar", 1000, "files/liar in the ZIP is too large to import.", false},
      {"files/liar", 10'000, "files/liar in the ZIP could not be read.", false},
      {"files/short", 10'000, "files/short in the ZIP could not be read.", false},
      {"files/short", 5'999, "files/short in the ZIP is too large to import.", false},
      // An entry that cannot be opened is missing, whatever size it declares.
      {"files/locked", 10'000, "files/locked is missing from the ZIP.", false},
      {"files/locked", 100, "files/locked is missing from the ZIP.", false},
      {"files/method", 100, "files/method is missing from the ZIP.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.limit));
    auto read = read_entry(*zip, c.name, c.limit);
    ASSERT_EQ(read.has_value(), c.ok) << (read ? *read : read.error());
    EXPECT_EQ(read ? *read : read.error(), c.answer);
  }
}

TEST_F(Archive, ANameTheDirectoryHoldsTwiceIsFound) {
  write_zip(path("twice.zip"), {{"files/photos/a.jpg", "one"}, {"files/photos/b.jpg", "two"}});
  auto zip = ZipReader::open(path("twice.zip"));
  ASSERT_TRUE(zip.has_value());
  EXPECT_EQ(zip->repeated_name(), std::nullopt);

  std::string bytes = core_test::read_bytes(path("twice.zip"));
  for (std::size_t at = bytes.find("photos/b.jpg"); at != std::string::npos; at = bytes.find("photos/b.jpg", at))
    bytes[at + 7] = 'a';
  core_test::write_bytes(path("twice.zip"), bytes);
  auto doubled = ZipReader::open(path("twice.zip"));
  ASSERT_TRUE(doubled.has_value());
  EXPECT_EQ(doubled->repeated_name(), "files/photos/a.jpg");
}

}  // namespace
}  // namespace databackup
