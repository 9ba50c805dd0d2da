/*
 * Walks UTF-8 text one code point at a time to trim, split, count, cut and check it, and hands
 * case mapping, repair and domain names to ICU. The walking functions share one decoder that
 * reports a malformed sequence as a negative value and still moves on. Trimming, splitting and
 * cutting return views into the caller's bytes, which must outlive them; the ICU conversions
 * return new strings.
 */
#include "util/text.h"

#include <memory>

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/locid.h>

namespace util {
namespace {

// The code point starting at `pos`, or -1 when the bytes there are not valid UTF-8.
UChar32 code_point_at(std::string_view text, std::size_t pos, std::size_t& next) {
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  // U8_NEXT moves i on by at least one byte even when c comes out negative, so the loops that step
  // by `next` come to an end.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  next = static_cast<std::size_t>(i);
  return c;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next;
    const UChar32 c = code_point_at(text, begin, next);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = next;
  }
  std::size_t end = text.size();
  // Stopping at `begin` keeps the two scans from crossing: in an all-white text the first scan
  // reaches the end and this one does not run.
  while (end > begin) {
    int32_t i = static_cast<int32_t>(end);
    UChar32 c;
    // U8_PREV moves i back to the start of the character that ends there, and never below `begin`.
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(begin), i, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = static_cast<std::size_t>(i);
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string to_upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the machine's settings: "i" becomes "I" even
  // under a Turkish one.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Counts code points, not what a reader sees as letters: "e" followed by a combining accent is
// two.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    std::size_t next;
    code_point_at(text, pos, next);
    pos = next;
  }
  return count;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t next;
    if (code_point_at(text, pos, next) < 0) return false;
    pos = next;
  }
  return true;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t next;
    const UChar32 c = code_point_at(text, pos, next);
    // A malformed sequence is negative, thus not a space, and stays in its word.
    const bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    // In " ab c" the word starts at 1 and the space at 3 closes it with length 2; "c" starts at 4.
    if (space && in_word) words.push_back(text.substr(word_start, pos - word_start));
    if (!space && !in_word) word_start = pos;
    in_word = !space;
    pos = next;
  }
  // The last word has no white space after it to close it.
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

// Cuts only between characters, and gives the whole text when it has no more than `count`.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; pos < text.size() && taken < count; ++taken) {
    std::size_t next;
    code_point_at(text, pos, next);
    pos = next;
  }
  return text.substr(0, pos);
}

}  // namespace util

namespace util {

std::string lossy_utf8(std::string_view text) {
  // Valid text is copied directly, without the round trip through UTF-16 below.
  if (is_valid_utf8(text)) return std::string(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace util

namespace util {

namespace {

// UTS #46 to ASCII, non-transitional, with the bidi and ContextJ checks; an error in `ignored`
// does not fail the name.
std::optional<std::string> to_ascii(std::string_view host, std::uint32_t ignored) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::IDNA> idna(icu::IDNA::createUTS46Instance(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, status));
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  icu::IDNAInfo info;
  idna->nameToASCII_UTF8(icu::StringPiece(host.data(), static_cast<int32_t>(host.size())), sink, info, status);
  // Two kinds of failure: `status` tells that the call itself failed, `info` what is wrong with
  // the name. Any error bit outside `ignored` refuses it.
  if (U_FAILURE(status) || (info.getErrors() & ~ignored) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> url_domain_to_ascii(std::string_view host) {
  // CheckHyphens and VerifyDnsLength are false in the URL Standard.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  auto out = to_ascii(host, kIgnored);
  // With empty labels ignored, a host that maps to nothing, such as a lone soft hyphen, would
  // otherwise pass as an empty name.
  if (out && out->empty()) return std::nullopt;
  return out;
}

}  // namespace util
