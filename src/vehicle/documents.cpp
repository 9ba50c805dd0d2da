/*
 * Decides whether a document may be attached and what name it gets. check_vehicle_document runs
 * the whole chain: the data URL's payload is decoded and measured, the name is cleaned, and the
 * content is tested by the rule its extension has in the table. The same table supplies the list
 * of kinds in a refusal, so a new kind with an existing rule needs only a row there.
 */
#include "vehicle/documents.h"

#include <fmt/format.h>

#include <array>
#include <span>

#include "util/base64.h"
#include "util/text.h"

namespace vehicle {
namespace {

using namespace std::string_view_literals;

// A rule added here also needs its own case in check_document; without one, control reaches the
// last return there, which accepts the document.
enum class ContentRule { signature, plain_text, any };

struct DocumentKind {
  std::string_view extension;
  ContentRule rule;
  // Unused places stay empty and are skipped in the comparison. Three is the limit, which the
  // ZIP-based kinds already fill.
  std::array<std::string_view, 3> signatures{};  // the content must begin with one of them
};

constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n"sv;
constexpr std::string_view kJpeg = "\xff\xd8\xff"sv;
constexpr std::string_view kZipLocal = "PK\x03\x04"sv;
constexpr std::string_view kZipEmpty = "PK\x05\x06"sv;
constexpr std::string_view kZipSpanned = "PK\x07\x08"sv;
constexpr std::string_view kPdf = "%PDF-"sv;
constexpr std::string_view k7z = "7z\xbc\xaf\x27\x1c"sv;
// The sv suffix keeps the literal's full length of seven bytes. Built from a plain character
// pointer, the text would end before its closing zero byte.
constexpr std::string_view kRar4 = "Rar!\x1a\x07\x00"sv;
// Differs from kRar4 in the seventh byte, 01 against 00, so neither signature matches the other's
// files.
constexpr std::string_view kRar5 = "Rar!\x1a\x07\x01\x00"sv;

// In this order the refusal of an unknown kind lists them.
constexpr DocumentKind kKinds[] = {
    {"png", ContentRule::signature, {kPng}},
    {"jpg", ContentRule::signature, {kJpeg}},
    {"jpeg", ContentRule::signature, {kJpeg}},
    {"docx", ContentRule::signature, {kZipLocal, kZipEmpty, kZipSpanned}},
    {"pdf", ContentRule::signature, {kPdf}},
    {"csv", ContentRule::plain_text},
    {"xlsx", ContentRule::signature, {kZipLocal, kZipEmpty, kZipSpanned}},
    {"txt", ContentRule::plain_text},
    {"zip", ContentRule::signature, {kZipLocal, kZipEmpty, kZipSpanned}},
    {"7z", ContentRule::signature, {k7z}},
    {"rar", ContentRule::signature, {kRar4, kRar5}},
    {"mp4", ContentRule::any},
    {"mov", ContentRule::any},
    {"webm", ContentRule::any},
};

// How far into a text document a zero byte is looked for.
constexpr std::size_t kPlainTextProbe = 1024;

// Changes only A to Z, whatever the locale, so the bytes of other UTF-8 characters pass through
// untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string accepted_kinds() {
  std::string list;
  for (const auto& kind : kKinds) {
    if (!list.empty()) list += ", ";
    list += ascii_upper(kind.extension);
  }
  return list;
}

bool begins_with_signature(const DocumentKind& kind, std::string_view content) {
  // Every text starts with an empty one, so without the empty test an unused place would let any
  // content pass.
  for (std::string_view signature : kind.signatures)
    if (!signature.empty() && content.starts_with(signature)) return true;
  return false;
}

// Slashes are not listed because safe_file_name has already cut the name after the last one. The
// unsigned type matters: as signed values, bytes from 0x80 up would be negative and count as below
// 0x20.
bool is_removed_ascii(unsigned char c) {
  return c < 0x20 || c == 0x7f || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|';
}

}  // namespace

std::string safe_file_name(std::string_view name) {
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // Trimmed after the folder part is cut, so "Scans/ gate.pdf" also loses the space that followed
  // the slash.
  name = util::trim_white_space(name);
  std::string kept;
  kept.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (!is_removed_ascii(c)) kept += static_cast<char>(c);
      continue;
    }
    // U+0080-U+009F are the two bytes C2 80 to C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < name.size()) {
      // C2 only ever starts a character in valid UTF-8, so this cannot match the middle of another
      // one.
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        // Skips the second byte, and the loop's own step skips the first; dropping just one would
        // leave broken UTF-8.
        ++i;
        continue;
      }
    }
    kept += static_cast<char>(c);
  }
  // The search also finds nothing in an empty text, so "", "." and ".." all get the substitute
  // name.
  if (kept.find_first_not_of('.') == std::string::npos) return "attachment";
  return kept;
}

std::optional<std::string> check_document(std::string_view name, std::string_view content) {
  const auto dot = name.rfind('.');
  // Only the last dot counts: "scan.old.PDF" gives "pdf". The test for no dot is needed because
  // npos + 1 wraps to 0, which would make a file named just "pdf" its own extension.
  const std::string extension = dot == std::string_view::npos ? std::string() : ascii_lower(name.substr(dot + 1));
  const DocumentKind* kind = nullptr;
  for (const auto& candidate : kKinds)
    if (!extension.empty() && candidate.extension == extension) kind = &candidate;
  if (kind == nullptr) return fmt::format("{} can't be attached. Attach a {} file.", name, accepted_kinds());

  switch (kind->rule) {
    case ContentRule::signature:
      if (!begins_with_signature(*kind, content))
        return fmt::format("{} is not a real {} file. Attach the original file.", name, ascii_upper(extension));
      return std::nullopt;
    case ContentRule::plain_text:
      // substr stops at the end of shorter content, so an empty file passes. A zero byte at offset
      // 1,023 is found, one at 1,024 is not.
      if (content.substr(0, kPlainTextProbe).find('\0') != std::string_view::npos)
        return fmt::format("{} is not a plain text file. Attach the original file.", name);
      return std::nullopt;
    case ContentRule::any:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string_view data_url_payload(std::string_view data_url) {
  const auto comma = data_url.find(',');
  return comma == std::string_view::npos ? data_url : data_url.substr(comma + 1);
}

util::Result<std::string> read_document_data(std::string_view name, std::string_view data_url) {
  // Read first, then measured: text that is no Base64 cannot be read, whatever its length. The text
  // is bounded by the command's request, and the bytes are shorter than it.
  auto bytes = util::base64_decode(data_url_payload(data_url));
  if (!bytes) return util::fail(fmt::format("{} could not be read. Attach it again.", name));
  // The limit applies to the decoded bytes: 10,485,760 pass and one more is refused. The Base64
  // text of the largest document is 13,981,016 characters long.
  if (bytes->size() > MAX_DOCUMENT_BYTES) return util::fail(fmt::format("{} is larger than 10 MB.", name));
  return *std::move(bytes);
}

util::Status check_vehicle_document(std::string_view name, std::string_view data_url) {
  UTIL_ASSIGN_OR_RETURN(const std::string content, read_document_data(name, data_url));
  // Refusals from here name the document by its cleaned name, while those from the reading step
  // use the name as it was sent.
  if (auto refusal = check_document(safe_file_name(name), content)) return util::fail(*std::move(refusal));
  return util::ok();
}

}  // namespace vehicle
