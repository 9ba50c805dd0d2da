// Decoding the fields of an ASCII frame.
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/text.h"
#include "protocol/decode_support.h"
#include "protocol/field_decoders.h"
#include "protocol/shortcuts.h"

namespace brv_weigh::protocol::internal {
namespace {

using error::DecodeError;
using Failure = std::unexpected<DecodeError>;
using brv_weigh::internal::trim_ascii_white_space;

// Submatches of one search: index 0 is the whole match; a group that took no part has no data.
class Submatches {
 public:
  // Searches `pattern` in `text`, leftmost-first; false without a match.
  bool search(const re2::RE2& pattern, std::string_view text) {
    // An empty frame still needs an address, so that "took part" stays tellable from "did not".
    static constexpr char kEmpty[] = "";
    const re2::StringPiece subject(text.empty() ? kEmpty : text.data(), text.size());
    // One slot more than the groups, for the whole match at index 0.
    count_ = static_cast<std::size_t>(pattern.NumberOfCapturingGroups()) + 1;
    re2::StringPiece* slots = inline_.data();
    // The inline array serves patterns of up to 7 groups without allocating; 8 groups need 9 slots
    // and go to the heap. at() repeats this test on count_ to find the storage that was filled.
    if (count_ > inline_.size()) {
      heap_.resize(count_);
      slots = heap_.data();
    }
    // Only the address is kept, for the name lookup in group(), so the pattern must outlive this
    // object's use.
    pattern_ = &pattern;
    return pattern.Match(subject, 0, subject.size(), re2::RE2::UNANCHORED, slots, static_cast<int>(count_));
  }

  // The text of group `name` when it took part in the match.
  std::optional<std::string_view> group(std::string_view name) const {
    const auto& names = pattern_->NamedCapturingGroups();
    const auto found = names.find(std::string(name));
    // A name the pattern does not define gives the same answer as a group that took no part.
    if (found == names.end()) return std::nullopt;
    return at(static_cast<std::size_t>(found->second));
  }

  // REQUIRES: a successful search() and an index below count_. A group that matched the empty
  // string has a data pointer and comes back as an empty view, not as none: for `(a)|(b)` on "b",
  // group 1 is none and group 2 is "b".
  std::optional<std::string_view> at(std::size_t index) const {
    const re2::StringPiece& piece = count_ > inline_.size() ? heap_[index] : inline_[index];
    if (piece.data() == nullptr) return std::nullopt;
    return std::string_view(piece.data(), piece.size());
  }

 private:
  const re2::RE2* pattern_ = nullptr;
  std::size_t count_ = 0;
  std::array<re2::StringPiece, 8> inline_{};
  std::vector<re2::StringPiece> heap_;
};

// The token list of the calling thread, emptied: reused from frame to frame, so that splitting
// allocates nothing once the frame with the most tokens has been seen.
std::vector<std::string_view>& empty_token_list() {
  // All callers on a thread share this one list, and each call empties it. The views in it point
  // into the frame being decoded, so they must not be used after that frame is gone.
  thread_local std::vector<std::string_view> tokens;
  tokens.clear();
  return tokens;
}

// The places fields point at: the frame itself, its tokens, or the layout pattern's match.
struct Located {
  std::string_view frame;
  // The initializer runs with each new Located and clears the shared list, so only one Located may
  // be in use on a thread at a time.
  std::vector<std::string_view>& tokens = empty_token_list();
  Submatches match;
};

// A run of white space counts as one separator and the ends give no empty tokens: "  12.5 kg "
// becomes "12.5" and "kg".
void split_whitespace(std::string_view text, std::vector<std::string_view>& tokens) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && brv_weigh::internal::is_ascii_white_space(static_cast<unsigned char>(text[at]))) ++at;
    const std::size_t begin = at;
    while (at < text.size() && !brv_weigh::internal::is_ascii_white_space(static_cast<unsigned char>(text[at]))) ++at;
    if (at > begin) tokens.push_back(text.substr(begin, at - begin));
  }
}

// Keeps empty tokens, so token numbers stay the same when a column is blank: "a,,b" split at ","
// gives "a", "" and "b", and an empty text gives one empty token. REQUIRES: a non-empty separator;
// an empty one would be found at 0 each time and the loop would not end, which is why
// locate_layout refuses it.
void split_text(std::string_view text, std::string_view separator, std::vector<std::string_view>& tokens) {
  while (true) {
    const auto cut = text.find(separator);
    tokens.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return;
    text.remove_prefix(cut + separator.size());
  }
}

// Compares whole code points, not bytes, so a separator outside ASCII cannot match half of another
// character.
bool is_one_of(std::string_view characters, char32_t c) {
  for (std::size_t at = 0; at < characters.size();) {
    if (brv_weigh::internal::next_code_point(characters, at) == c) return true;
  }
  return false;
}

// Unlike split_text, drops empty tokens: "a;,b" split at any of ";," gives "a" and "b".
void split_any_of(std::string_view text, std::string_view characters, std::vector<std::string_view>& tokens) {
  std::size_t begin = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t here = at;
    const char32_t c = brv_weigh::internal::next_code_point(text, at);
    if (is_one_of(characters, c)) {
      if (here > begin) tokens.push_back(text.substr(begin, here - begin));
      // The next token starts after the whole separator character, which may be several bytes
      // long.
      begin = at;
    }
  }
  if (text.size() > begin) tokens.push_back(text.substr(begin));
}

std::expected<void, DecodeError> locate_layout(const Decoder& decoder, const AsciiConfig& ascii, Located& located) {
  // Fixed fields are byte ranges cut straight from the frame, so nothing is located ahead and the
  // frame is not checked as UTF-8. Code that needs text from such a field has to check it itself,
  // as read_first_pass does for the unit.
  if (ascii.layout.kind() == AsciiLayout::Kind::Fixed) return {};
  if (!brv_weigh::internal::is_valid_utf8(located.frame)) return Failure(DecodeError::NotText{});
  if (const auto* tokens = ascii.layout.get_if<AsciiLayout::Tokens>()) {
    const TokenSeparator& separator = tokens->separator;
    if (const auto* text = separator.get_if<TokenSeparator::Text>()) {
      if (text->text.empty()) return Failure(DecodeError::Config{"token separator must not be empty"});
      split_text(located.frame, text->text, located.tokens);
    } else if (const auto* any_of = separator.get_if<TokenSeparator::AnyOf>()) {
      split_any_of(located.frame, any_of->characters, located.tokens);
    } else {
      split_whitespace(located.frame, located.tokens);
    }
    return {};
  }
  if (decoder.layout_pattern() == nullptr) return Failure(DecodeError::Config{"the regex layout is not compiled"});
  if (!located.match.search(*decoder.layout_pattern(), located.frame)) {
    return Failure(DecodeError::Layout{"the frame does not match the regex layout"});
  }
  return {};
}

// The field's raw text; none when an optional field is missing from the frame.
std::expected<std::optional<std::string_view>, DecodeError> locate_field(const AsciiConfig& ascii, const AsciiField& field,
                                                                         const Located& located) {
  const std::string_view role = name(field.role);
  // A location that does not fit the layout is a configuration error even for an optional field;
  // `optional` only excuses data that the frame lacks.
  if (field.at.kind() != location_for(ascii.layout.kind())) {
    return Failure(DecodeError::Config{fmt::format("field `{}`: its location does not fit the layout", role)});
  }
  std::optional<DecodeError> missing;
  if (const auto* bytes = field.at.get_if<FieldLocation::Bytes>()) {
    const std::size_t end = span_end(bytes->start, bytes->len);
    // The end is exclusive: a field ending at 8 is complete in a frame of 8 bytes and missing in
    // one of 7.
    if (end <= located.frame.size()) return located.frame.substr(bytes->start, end - bytes->start);
    missing = DecodeError::FieldRange{std::string(role), static_cast<std::size_t>(bytes->start), end, located.frame.size()};
  } else if (const auto* token = field.at.get_if<FieldLocation::Token>()) {
    if (token->index < located.tokens.size()) return located.tokens[token->index];
    missing = DecodeError::Layout{
        fmt::format("field `{}` is token {} but the frame has {} tokens", role, token->index, located.tokens.size())};
  } else if (const auto* group = field.at.get_if<FieldLocation::Group>()) {
    // A group that matched the empty string counts as present, so the field goes on to be read as
    // empty text.
    if (auto text = located.match.group(group->name)) return text;
    missing = DecodeError::Layout{fmt::format("group `{}` of field `{}` did not match", group->name, role)};
  }
  if (field.optional) return std::nullopt;
  return Failure(std::move(*missing));
}

// The field's text with its prefix and suffix removed, and trimmed of ASCII white space when
// `trim` is set.
std::expected<std::string_view, DecodeError> take_text(std::string_view raw, const AsciiField& field, bool trim) {
  // Trimming happens on both sides of the stripping. With prefix "N" and suffix "kg", " N 12.5 kg
  // " becomes "N 12.5 kg", then " 12.5 ", then "12.5". Without `trim` the prefix and suffix must
  // sit at the very edges of the raw text.
  std::string_view text = trim ? trim_ascii_white_space(raw) : raw;
  if (field.strip_prefix) {
    if (!text.starts_with(*field.strip_prefix)) {
      return Failure(DecodeError::Layout{
          fmt::format("field `{}` does not start with `{}`", name(field.role), *field.strip_prefix)});
    }
    text.remove_prefix(field.strip_prefix->size());
  }
  if (field.strip_suffix) {
    // Tested on what the prefix left over, so the two cannot share bytes: "AB" with prefix "AB"
    // and suffix "B" fails.
    if (!text.ends_with(*field.strip_suffix)) {
      return Failure(DecodeError::Layout{
          fmt::format("field `{}` does not end with `{}`", name(field.role), *field.strip_suffix)});
    }
    text.remove_suffix(field.strip_suffix->size());
  }
  return trim ? trim_ascii_white_space(text) : text;
}

// Folds only A to Z, whatever the locale; bytes outside ASCII must be identical.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// For error messages: text from a fixed layout may hold control bytes or invalid UTF-8. Each byte
// outside 0x20..0x7E becomes one dot, so a 2-byte character shows as two.
std::string printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) c = '.';
  }
  return shown;
}

// The first matching entry of status_tokens wins, so their order matters when several could match,
// for instance entries that differ only in case under status_ignore_case. The result of the merge
// is passed on, failure included.
std::expected<void, DecodeError> match_token(const AsciiConfig& ascii, const AsciiField& field, std::string_view text,
                                             bool accept_unknown, DecodedFields& out) {
  for (const StatusToken& token : ascii.status_tokens) {
    const bool matches = ascii.status_ignore_case ? equal_ignoring_ascii_case(text, token.match) : text == token.match;
    if (matches) return out.merge(token.indication);
  }
  if (accept_unknown) return {};
  return Failure(DecodeError::Layout{fmt::format("unknown {} token `{}`", name(field.role), printable(text))});
}

std::expected<void, DecodeError> read_status_bits(const AsciiConfig& ascii, const AsciiField& field, std::string_view raw,
                                                  DecodedFields& out) {
  // The bits are read from the untrimmed byte, since a status value such as 0x20 or 0x0D is also
  // white space and trimming would remove it.
  auto untrimmed = take_text(raw, field, false);
  if (!untrimmed) return Failure(std::move(untrimmed).error());
  if (untrimmed->size() != 1) {
    return Failure(DecodeError::Layout{
        fmt::format("the status field must be 1 byte for status_bits, got {}", untrimmed->size())});
  }
  const auto byte = static_cast<std::uint8_t>((*untrimmed)[0]);
  for (const BitRule& rule : ascii.status_bits) {
    // Without `equals`, every bit of the mask must be set. For mask 0x03 the byte 0x01 then gives
    // clear_means, while `equals` 0x01 makes the same byte give set_means.
    const std::uint8_t expected = rule.equals.value_or(rule.mask);
    const auto& told = (byte & rule.mask) == expected ? rule.set_means : rule.clear_means;
    // Each rule adds one of its two meanings to the record, in list order, and the first failed
    // merge ends the reading.
    if (auto merged = out.merge(told); !merged) return merged;
  }
  auto trimmed = take_text(raw, field, true);
  if (!trimmed) return Failure(std::move(trimmed).error());
  // The bits have already given the byte a meaning, so a byte that is no listed token is accepted
  // here regardless of allow_unknown_status.
  return match_token(ascii, field, *trimmed, true, out);
}

std::expected<void, DecodeError> read_first_pass(const AsciiConfig& ascii, const AsciiField& field, std::string_view raw,
                                                 DecodedFields& out) {
  // Must come before the trimming below, which could remove the status byte.
  if (field.role == AsciiFieldRole::Status && !ascii.status_bits.empty()) return read_status_bits(ascii, field, raw, out);
  auto text = take_text(raw, field, true);
  if (!text) return Failure(std::move(text).error());
  if (field.role == AsciiFieldRole::Unit) {
    if (!brv_weigh::internal::is_valid_utf8(*text)) return Failure(DecodeError::NotText{});
    // A blank unit leaves unit_text unset rather than setting it to an empty string.
    if (!text->empty()) out.unit_text = std::string(*text);
    return {};
  }
  return match_token(ascii, field, *text, ascii.allow_unknown_status, out);
}

// Roles without a slot of their own share `value`. If two fields map to one slot, the one read
// later overwrites the earlier.
std::optional<Decimal>& weight_slot(AsciiFieldRole role, DecodedFields& out) {
  switch (role) {
    case AsciiFieldRole::Gross: return out.gross;
    case AsciiFieldRole::Net: return out.net;
    case AsciiFieldRole::Tare: return out.tare;
    default: return out.value;
  }
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

std::expected<void, DecodeError> read_weight(const AsciiConfig& ascii, const AsciiField& field, std::string_view raw,
                                             DecodedFields& out) {
  auto text = take_text(raw, field, true);
  if (!text) return Failure(std::move(text).error());
  // The special texts are compared before number parsing, so a listed text that also reads as a
  // number, such as "999999", means overload and not a weight.
  if (contains(ascii.overload_values, *text)) {
    out.overload = true;
    return {};
  }
  if (contains(ascii.underload_values, *text)) {
    out.underload = true;
    return {};
  }
  // A number format on the field itself replaces the one shared by the whole configuration.
  auto number = NumberFormat::parse(as_bytes(*text), field.number.value_or(ascii.number));
  if (number) {
    weight_slot(field.role, out) = *number;
    return {};
  }
  const std::string role(name(field.role));
  if (number.error().overflow) return Failure(DecodeError::Overflow{role});
  // A scale may send filler in place of the weight when it reports a condition. If the status has
  // already set overload, "------" leaves the weight empty without failing the frame. This relies
  // on decode_ascii_into reading the weights last. Numeric overflow is reported above in any case.
  if (out.overload || out.underload || out.error) return {};
  return Failure(DecodeError::BadNumber{role, std::move(number.error().reason)});
}

// Depends on the enumerator order: a role counts as a weight if it is declared no later than Tare,
// so a new role's position decides in which pass it is read.
bool is_weight(AsciiFieldRole role) { return role <= AsciiFieldRole::Tare; }

}  // namespace

// Works out the result of read_status_bits for each of the 256 byte values ahead of time, indexed
// by the byte, and returns it with the field's index. This holds only where the result depends on
// nothing but the byte: a one-byte status field of a fixed layout, with no prefix or suffix, read
// before the other fields so that it merges into an empty record.
std::optional<std::pair<std::size_t, std::vector<StatusOutcome>>> status_table(const AsciiConfig& ascii) {
  if (ascii.status_bits.empty() || ascii.layout.kind() != AsciiLayout::Kind::Fixed) return std::nullopt;
  // The non-weight fields are read in the first pass, so the first of them is the first field
  // read, even if weights are listed before it.
  const auto first = std::ranges::find_if(ascii.fields, [](const AsciiField& field) { return !is_weight(field.role); });
  if (first == ascii.fields.end() || first->role != AsciiFieldRole::Status || first->strip_prefix ||
      first->strip_suffix) {
    return std::nullopt;
  }
  const auto* bytes = first->at.get_if<FieldLocation::Bytes>();
  if (bytes == nullptr || bytes->len != 1) return std::nullopt;
  std::vector<StatusOutcome> table;
  table.reserve(256);
  // The counter is wider than a byte because it has to reach 256 to end the loop.
  for (unsigned value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    DecodedFields record;
    auto read = read_status_bits(ascii, *first, std::string_view(&byte, 1), record);
    // Failures are stored too, so a lookup gives the same error that reading the byte would.
    table.push_back(read ? StatusOutcome(std::move(record)) : StatusOutcome(Failure(std::move(read).error())));
  }
  return std::pair{static_cast<std::size_t>(first - ascii.fields.begin()), std::move(table)};
}

// Tries three ways in turn: the frame as an error report, the planned shortcut, then the general
// path of locating the layout and reading field by field. REQUIRES: a decoder configured with an
// AsciiConfig. After a failure `out` may be partly filled.
std::expected<void, DecodeError> decode_ascii_into(const Decoder& decoder, bytes::ByteView frame, DecodedFields& out) {
  const AsciiConfig& ascii = *decoder.config().get_if<AsciiConfig>();
  const DecoderShortcuts* shortcuts = decoder.shortcuts();
  const std::string_view text = as_text(frame);

  const re2::RE2* error_pattern = decoder.error_pattern();
  if (error_pattern != nullptr && (shortcuts == nullptr || shortcuts->error_prefilter.may_match(text))) {
    Submatches match;
    // Most frames are no error report: the pattern's DFA alone says so, without the slower
    // engines that find the groups.
    if (re2::RE2::PartialMatch(text, *error_pattern) && match.search(*error_pattern, text)) {
      // Without a "code" group that took part, the whole match is the code; group 0 is present
      // after any successful match.
      const std::string_view code = match.group("code").value_or(*match.at(0));
      if (!brv_weigh::internal::is_valid_utf8(code)) return Failure(DecodeError::NotText{});
      out.error = std::string(brv_weigh::internal::trim_unicode_white_space(code));
      // An error report ends the decoding, so no layout is applied and no weight is read from it.
      return {};
    }
  }

  if (shortcuts != nullptr && shortcuts->read_planned(text, out)) return {};
  // A shortcut that gave up may have filled some fields, and the general path must start from an
  // empty record.
  out = DecodedFields();

  Located located;
  located.frame = text;
  if (auto laid_out = locate_layout(decoder, ascii, located); !laid_out) return Failure(std::move(laid_out).error());
  const std::vector<StatusOutcome>* status_by_byte =
      shortcuts != nullptr && shortcuts->status_by_byte ? &*shortcuts->status_by_byte : nullptr;
  // Status, unit and the other non-weight fields come first, whatever their place in the
  // configuration, because read_weight needs to know of an overload, underload or error before it
  // judges a text that is no number.
  for (const bool weights : {false, true}) {
    for (std::size_t index = 0; index < ascii.fields.size(); ++index) {
      const AsciiField& field = ascii.fields[index];
      if (is_weight(field.role) != weights) continue;
      auto raw = locate_field(ascii, field, located);
      if (!raw) return Failure(std::move(raw).error());
      // An optional field that the frame lacks leaves its part of the record untouched.
      if (!*raw) continue;
      if (status_by_byte != nullptr && index == shortcuts->status_field) {
        // The first field read: the record is still empty, as when the table was made.
        const StatusOutcome& told = (*status_by_byte)[static_cast<unsigned char>((**raw)[0])];
        if (!told) return Failure(told.error());
        // Replaces the whole record instead of merging, which loses nothing only while this is the
        // first field read.
        out = *told;
        continue;
      }
      auto read = weights ? read_weight(ascii, field, **raw, out) : read_first_pass(ascii, field, **raw, out);
      if (!read) return Failure(std::move(read).error());
    }
  }
  return {};
}

// Starts from an empty record and returns it only on success, so a partly filled one never reaches
// the caller.
FieldsResult decode_ascii(const Decoder& decoder, bytes::ByteView frame) {
  DecodedFields out;
  if (auto decoded = decode_ascii_into(decoder, frame, out); !decoded) return Failure(std::move(decoded).error());
  return out;
}

}  // namespace brv_weigh::protocol::internal
