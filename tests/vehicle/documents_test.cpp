// The documents a vehicle entry may carry: their stored names, the check by content and the size
// bound, which an oversized payload meets before any of it is decoded.
#include "vehicle/documents.h"

#include <gtest/gtest.h>

#include <string>

#include "util/base64.h"

namespace vehicle {
namespace {

using namespace std::string_literals;

// Gives each payload the same general media type, whatever the file is called, so a verdict in the
// cases below comes from the file name and the bytes.
std::string data_url(std::string_view bytes) { return "data:application/octet-stream;base64," + util::base64_encode(bytes); }

// Turns a status into one string, so accepted and refused cases can share a single comparison.
std::string refusal(const util::Status& status) { return status ? "accepted" : status.error(); }

constexpr const char* kKinds = "PNG, JPG, JPEG, DOCX, PDF, CSV, XLSX, TXT, ZIP, 7Z, RAR, MP4, MOV, WEBM";

// The name is cut at the last slash or backslash, loses its reserved and control characters and is
// trimmed of white space, Unicode kinds included. What is then empty or only dots becomes
// "attachment": ".?." loses its question mark, leaves ".." and falls back, while ".hidden" stays.
TEST(SafeFileName, KeepsTheLastPartWithoutUnsafeCharacters) {
  // The control-character input is written as two literals because b is a hex digit and would
  // otherwise be read as part of the \x7f escape.
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"windows path", "C:\\Scans\\gate pass?.pdf", "gate pass.pdf"},
      {"mixed separators", "a/b\\c.pdf", "c.pdf"},
      {"trailing separator", "scans/", "attachment"},
      {"three spaces", "   ", "attachment"},
      {"two dots", "..", "attachment"},
      {"three dots", "...", "attachment"},
      {"dots left after removal", ".?.", "attachment"},
      {"unicode white space trimmed", "\u00a0\u2003invoice.pdf\u3000", "invoice.pdf"},
      {"every reserved character", "a\"*:<>?|b.txt", "ab.txt"},
      {"control characters", "a\x01\x1f\x7f" "b\u0080\u009f.txt", "ab.txt"},
      {"non-ASCII letters kept", "Rechnung März ü\u00a0.pdf", "Rechnung März ü\u00a0.pdf"},
      {"U+00A0 inside is not a control character", "a\u00a0b.pdf", "a\u00a0b.pdf"},
      {"dot file kept", ".hidden", ".hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safe_file_name(c.input), c.expected);
  }
}

// The extension, in either case, picks the check, and the content must then begin with a signature
// of that kind. Text files have none and are searched for a zero byte in their first 1024 bytes:
// one at index 1023 is refused, one at index 1024 is not looked at. The video kinds pass with any
// content, even none.
TEST(CheckDocument, ByExtensionAndContent) {
  struct Case {
    const char* name;
    std::string file;
    // Contents with a zero byte need the s suffix, since a plain literal would end there. "\0a,b"s
    // holds four bytes; without the suffix it would be an empty text, which is accepted.
    std::string content;
    std::string expected;  // "accepted" or the refusal
  } cases[] = {
      {"pdf, upper-case extension", "Report.PDF", "%PDF-1.7\n...", "accepted"},
      {"pdf with other content", "Report.PDF", "<html>", "Report.PDF is not a real PDF file. Attach the original file."},
      {"pdf shorter than its signature", "a.pdf", "%PDF", "a.pdf is not a real PDF file. Attach the original file."},
      {"png", "p.png", "\x89PNG\r\n\x1a\n rest"s, "accepted"},
      {"png missing its last byte", "p.png", "\x89PNG\r\n\x1a"s, "p.png is not a real PNG file. Attach the original file."},
      {"jpg", "photo.jpg", "\xff\xd8\xff\xe0"s, "accepted"},
      {"jpeg named by a jpeg", "photo.JPEG", "\xff\xd8\xff"s, "accepted"},
      {"jpeg that is a png", "photo.jpeg", "\x89PNG\r\n\x1a\n"s, "photo.jpeg is not a real JPEG file. Attach the original file."},
      {"docx", "a.docx", "PK\x03\x04..."s, "accepted"},
      {"xlsx, empty archive", "a.xlsx", "PK\x05\x06"s, "accepted"},
      {"zip, spanned", "a.zip", "PK\x07\x08"s, "accepted"},
      {"zip that is not", "a.zip", "PK\x01\x02"s, "a.zip is not a real ZIP file. Attach the original file."},
      {"7z", "a.7z", "7z\xbc\xaf\x27\x1c"s, "accepted"},
      {"rar 4", "a.rar", "Rar!\x1a\x07\x00"s, "accepted"},
      {"rar 5", "a.rar", "Rar!\x1a\x07\x01\x00"s, "accepted"},
      {"rar cut short", "a.rar", "Rar!\x1a\x07\x01"s, "a.rar is not a real RAR file. Attach the original file."},
      {"empty txt", "a.txt", "", "accepted"},
      {"txt with its zero byte at 1024", "a.txt", std::string(1024, 'x') + '\0', "accepted"},
      {"txt with its zero byte at 1023", "a.txt", std::string(1023, 'x') + '\0',
       "a.txt is not a plain text file. Attach the original file."},
      {"csv with a zero byte first", "a.CSV", "\0a,b"s, "a.CSV is not a plain text file. Attach the original file."},
      {"mp4 of any content", "a.mp4", "\0\0\0"s, "accepted"},
      {"mov, empty", "a.mov", "", "accepted"},
      {"webm", "a.webm", "x", "accepted"},
      {"no dot", "README", "x", "README can't be attached. Attach a "s + kKinds + " file."},
      {"ending in a dot", "report.", "%PDF-", "report. can't be attached. Attach a "s + kKinds + " file."},
      {"exe", "setup.exe", "MZ", "setup.exe can't be attached. Attach a "s + kKinds + " file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // check_document returns a sentence only when it refuses, so an empty result stands for
    // acceptance.
    EXPECT_EQ(check_document(c.file, c.content).value_or("accepted"), c.expected);
  }
}

TEST(CheckVehicleDocument, SizesAndReading) {
  // The signature takes 5 bytes and the filler the rest, so the content is exactly
  // MAX_DOCUMENT_BYTES long. That size is still accepted; the case with one more "x" is the first
  // size refused.
  const std::string pdf_of_limit = "%PDF-" + std::string(MAX_DOCUMENT_BYTES - 5, 'x');
  struct Case {
    const char* name;
    std::string file;
    // Hides the helper of the same name only inside Case; the initializers below still call the
    // function.
    std::string data_url;
    std::string expected;
  } cases[] = {
      {"exactly 10 MiB", "big.pdf", data_url(pdf_of_limit), "accepted"},
      {"one byte more", "big.pdf", data_url(pdf_of_limit + "x"), "big.pdf is larger than 10 MB."},
      // Read before it is measured: text that is no Base64 is unreadable, whatever its length.
      {"oversized and not Base64", "huge.pdf", "data:,"s + std::string(13'981'016, '!'),
       "huge.pdf could not be read. Attach it again."},
      {"no comma: the whole text", "a.txt", util::base64_encode("hello"), "accepted"},
      {"not Base64", "a.txt", "data:text/plain;base64,@@@@", "a.txt could not be read. Attach it again."},
      {"wrong length", "a.txt", "data:text/plain;base64,aGk", "a.txt could not be read. Attach it again."},
      // The size and reading sentences name the document as sent; the content check its safe name.
      {"named as sent", "C:\\x\\a?.pdf", "data:,###", "C:\\x\\a?.pdf could not be read. Attach it again."},
      {"checked by its safe name", "C:\\x\\a?.pdf", data_url("nope"),
       "a.pdf is not a real PDF file. Attach the original file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the payload still encoded, unlike check_document, so this covers decoding, the size
    // bound and the content check together.
    EXPECT_EQ(refusal(check_vehicle_document(c.file, c.data_url)), c.expected);
  }
}

}  // namespace
}  // namespace vehicle
