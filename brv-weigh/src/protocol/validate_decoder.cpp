// Checking a decoder section against the rules of a usable decoder, and compiling it.
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brv_weigh/protocol/decoder.h"
#include "internal/text.h"
#include "protocol/binary_kinds.h"
#include "protocol/decode_support.h"

namespace brv_weigh::protocol {
namespace {

using internal::location_for;

using Messages = std::vector<std::string>;

// Caps offset and length separately, which keeps their sum at 131072 or less, far from wrapping 64
// bits.
constexpr std::uint64_t kMaxSpan = 65'536;
constexpr std::size_t kMaxPatternBytes = 4'096;
// The engine's budget for a compiled pattern and its matching caches.
constexpr std::int64_t kPatternMemoryBytes = 1'048'576;
// The shared ceiling for implied decimals, decimals, float_decimals and the places a scale factor
// adds.
constexpr unsigned kMaxPlaces = Decimal::kMaxScale;
constexpr std::uint64_t kMaxUnitLen = 64;

// A byte span (`offset`, `length`) that must be usable and end within `max_frame_len`.
void check_span(Messages& out, std::string_view label, std::uint64_t offset, std::uint64_t length,
                std::optional<std::uint64_t> max_frame_len) {
  // Does not return, so a zero length can be reported together with a bad offset.
  if (length == 0) out.push_back(fmt::format("{}: length must be at least 1", label));
  // The bounds are tested before the addition, so the sum below cannot wrap. The end is exclusive:
  // offset 10 with length 4 is 10..14, which fits a max_frame_len of 14 but not one of 13. Without
  // max_frame_len only the fixed cap applies.
  if (offset <= kMaxSpan && length <= kMaxSpan) {
    if (max_frame_len && offset + length > *max_frame_len) {
      out.push_back(fmt::format("{}: bytes {}..{} exceed max_frame_len {}", label, offset, offset + length, *max_frame_len));
    }
  } else {
    out.push_back(fmt::format("{}: offset or length above {}", label, kMaxSpan));
  }
}

void check_bit_rule(Messages& out, std::string_view label, std::uint8_t mask, std::optional<std::uint8_t> equals) {
  if (mask == 0) out.push_back(fmt::format("{}: mask must not be 0", label));
  // A bit of equals outside the mask can never match, since masking clears it in the byte: mask
  // 0x0F with equals 0x1F leaves 0x10 over and is refused.
  if (equals && (*equals & ~mask) != 0) {
    out.push_back(fmt::format("{}: equals 0x{:02X} has bits outside mask 0x{:02X}", label, *equals, mask));
  }
}

// The compiled pattern, or null after adding the length or compilation fault.
std::shared_ptr<const re2::RE2> compile(Messages& out, std::string_view label, const std::string& pattern,
                                        re2::RE2::Options::Encoding encoding) {
  // The size is checked before RE2 sees the pattern, so an empty or oversized one is never
  // compiled.
  if (pattern.empty() || pattern.size() > kMaxPatternBytes) {
    out.push_back(fmt::format("{}: pattern must be 1 to {} bytes", label, kMaxPatternBytes));
    return nullptr;
  }
  re2::RE2::Options options;
  options.set_encoding(encoding);
  // RE2 would otherwise write the compile error to its log; here it goes into the messages
  // instead.
  options.set_log_errors(false);
  options.set_max_mem(kPatternMemoryBytes);
  // The constructor does not throw on a bad pattern or an exceeded memory budget; ok() has to be
  // asked before the object is used.
  auto compiled = std::make_shared<const re2::RE2>(pattern, options);
  if (!compiled->ok()) {
    out.push_back(fmt::format("{}: {}", label, compiled->error()));
    return nullptr;
  }
  return compiled;
}

std::string implied_decimals_text(std::uint8_t implied) {
  return fmt::format("implied_decimals {} is above {}", implied, kMaxPlaces);
}

// The roles that can give a reading its weight without a tare mode.
bool is_weight_role(AsciiFieldRole role) {
  return role == AsciiFieldRole::Value || role == AsciiFieldRole::Gross || role == AsciiFieldRole::Net;
}

// pattern is null when the layout is not a regex or its pattern was refused. The group check is
// then skipped, so one bad pattern does not also produce a message for each field naming a group.
void check_ascii_field(Messages& out, const AsciiConfig& ascii, const AsciiField& field, const re2::RE2* pattern) {
  const std::string_view role = name(field.role);
  const std::string label = fmt::format("field `{}`", role);
  // A location of the wrong kind skips the checks specific to locations, while the strip and
  // number rules below still run.
  if (field.at.kind() != location_for(ascii.layout.kind())) {
    out.push_back(fmt::format("{}: its location does not fit the layout", label));
  } else if (const auto* bytes = field.at.get_if<FieldLocation::Bytes>()) {
    check_span(out, label, bytes->start, bytes->len, ascii.max_frame_len);
    // The masks of status_bits cover a single byte. A status field read by tokens alone may be
    // longer.
    if (field.role == AsciiFieldRole::Status && !ascii.status_bits.empty() && bytes->len != 1) {
      out.push_back("the status field must be 1 byte long for status_bits");
    }
  } else if (const auto* group = field.at.get_if<FieldLocation::Group>()) {
    if (pattern != nullptr && !pattern->NamedCapturingGroups().contains(group->name)) {
      out.push_back(fmt::format("{}: the pattern has no group `{}`", label, group->name));
    }
  } else if (const auto* token = field.at.get_if<FieldLocation::Token>()) {
    if (token->index > kMaxSpan) out.push_back(fmt::format("{}: token index above {}", label, kMaxSpan));
  }
  // Stripping is turned off by leaving the option out, so an option that is set but empty is
  // refused.
  if (field.strip_prefix && field.strip_prefix->empty()) out.push_back(fmt::format("{}: strip_prefix must not be empty", label));
  if (field.strip_suffix && field.strip_suffix->empty()) out.push_back(fmt::format("{}: strip_suffix must not be empty", label));
  if (field.number) {
    // Depends on the enumeration's order: every weight role must stand before Unit. A weight role
    // added after it would be refused a number format here.
    if (field.role >= AsciiFieldRole::Unit) out.push_back(fmt::format("{}: only weight fields have a number format", label));
    if (field.number->implied_decimals > kMaxPlaces) {
      out.push_back(fmt::format("{}: {}", label, implied_decimals_text(field.number->implied_decimals)));
    }
  }
}

// Folds only A to Z; all other bytes, including those of multi-byte UTF-8 characters, stay as they
// are.
std::string ascii_folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Fields and rules must come in pairs: a status or mode field needs something to interpret it, and
// tokens or bits need a field to read. Tokens can serve either field, bits only the status field,
// so a mode field with nothing but status_bits is refused.
void check_status_rules(Messages& out, const AsciiConfig& ascii) {
  const auto has_role = [&ascii](AsciiFieldRole role) {
    return std::ranges::any_of(ascii.fields, [role](const AsciiField& field) { return field.role == role; });
  };
  const bool status = has_role(AsciiFieldRole::Status);
  const bool mode = has_role(AsciiFieldRole::Mode);
  if (mode && ascii.status_tokens.empty()) out.push_back("a mode field needs status_tokens");
  if (status && ascii.status_tokens.empty() && ascii.status_bits.empty()) {
    out.push_back("a status field needs status_tokens or status_bits");
  }
  if (!status) {
    if (!ascii.status_tokens.empty() && !mode) out.push_back("status_tokens need a status or mode field");
    if (!ascii.status_bits.empty()) out.push_back("status_bits need a status field");
  }

  std::set<std::string> seen;
  for (const StatusToken& token : ascii.status_tokens) {
    // insert reports false for a text already in the set. When case is ignored, "ST" and "st" fold
    // to the same key and count as a repeat; otherwise they are two tokens. The message shows the
    // token as written, not folded.
    if (!seen.insert(ascii.status_ignore_case ? ascii_folded(token.match) : token.match).second) {
      out.push_back(fmt::format("status token `{}` appears more than once", token.match));
    }
  }
  for (std::size_t i = 0; i < ascii.status_bits.size(); ++i) {
    check_bit_rule(out, fmt::format("status_bits[{}]", i), ascii.status_bits[i].mask, ascii.status_bits[i].equals);
  }
}

void check_load_values(Messages& out, const AsciiConfig& ascii) {
  for (const auto* list : {&ascii.overload_values, &ascii.underload_values}) {
    for (const std::string& text : *list) {
      // Comparing sizes finds white space at either end: " OL" has 3 bytes and trims to 2, so it
      // is refused.
      if (text.empty() || brv_weigh::internal::trim_unicode_white_space(text).size() != text.size()) {
        out.push_back(fmt::format("overload/underload value `{}` must be non-empty and trimmed", text));
      }
    }
  }
  // The same text in both lists would leave open which of the two conditions it reports. The match
  // is exact, and one message covers any number of shared texts.
  const bool shared = std::ranges::any_of(ascii.overload_values, [&ascii](const std::string& text) {
    return std::ranges::find(ascii.underload_values, text) != ascii.underload_values.end();
  });
  if (shared) out.push_back("a value is both an overload and an underload value");
}

// A null pointer means that the pattern is not configured or was refused. A refusal also adds a
// message, so once validate has found no messages, null can only mean not configured.
struct Compiled {
  std::shared_ptr<const re2::RE2> layout;
  std::shared_ptr<const re2::RE2> error;
};

// Compiles the layout pattern before looking at the fields, because the group check of each field
// needs it. Faults are gathered rather than returned at the first, so one run reports as many as
// possible.
Compiled check_ascii(Messages& out, const AsciiConfig& ascii) {
  Compiled compiled;
  if (ascii.max_frame_len && *ascii.max_frame_len == 0) out.push_back("max_frame_len must be at least 1");
  if (const auto* tokens = ascii.layout.get_if<AsciiLayout::Tokens>()) {
    const auto* text = tokens->separator.get_if<TokenSeparator::Text>();
    const auto* any_of = tokens->separator.get_if<TokenSeparator::AnyOf>();
    if ((text != nullptr && text->text.empty()) || (any_of != nullptr && any_of->characters.empty())) {
      out.push_back("token separator must not be empty");
    }
  } else if (const auto* regex = ascii.layout.get_if<AsciiLayout::Regex>()) {
    compiled.layout = compile(out, "layout pattern", regex->pattern, re2::RE2::Options::EncodingUTF8);
  }
  if (ascii.error_pattern) {
    // Latin-1 makes RE2 treat each byte as one character, so this pattern can also search frames
    // that are not valid UTF-8. The layout pattern is compiled as UTF-8.
    compiled.error = compile(out, "error_pattern", *ascii.error_pattern, re2::RE2::Options::EncodingLatin1);
  }
  if (ascii.number.implied_decimals > kMaxPlaces) {
    out.push_back(fmt::format("number: {}", implied_decimals_text(ascii.number.implied_decimals)));
  }

  // Indexed by the role's numeric value, so the size must grow with the enumeration; a role value
  // of 7 would fall outside.
  std::array<bool, 7> roles_seen{};
  for (const AsciiField& field : ascii.fields) {
    auto& seen = roles_seen[static_cast<std::size_t>(field.role)];
    if (seen) out.push_back(fmt::format("role `{}` appears more than once", name(field.role)));
    // A repeated role still has its field checked below, so its other faults appear in the same
    // report.
    seen = true;
    check_ascii_field(out, ascii, field, compiled.layout.get());
  }
  // Tare alone is not enough, nor are unit, status or mode fields: none of them gives the reading
  // a weight.
  if (!std::ranges::any_of(ascii.fields, [](const AsciiField& field) { return is_weight_role(field.role); })) {
    out.push_back("at least one field must have the role value, gross or net");
  }
  check_status_rules(out, ascii);
  check_load_values(out, ascii);
  return compiled;
}

// Checks one field's options against its kind. The rules are independent and each adds its own
// message, so a single wrong choice, such as a missing len, can be reported more than once.
void check_binary_field(Messages& out, const BinaryConfig& binary, const BinaryField& field) {
  using internal::kind_width;
  using internal::max_variable_len;
  const std::string label = fmt::format("field `{}`", name(field.role));
  const auto fail = [&](std::string text) { out.push_back(fmt::format("{}: {}", label, text)); };
  const bool is_float = field.kind == BinaryFieldKind::F32 || field.kind == BinaryFieldKind::F64;
  const bool is_unsigned = internal::is_unsigned_integer(field.kind);
  const auto width = kind_width(field.kind);

  // Kinds with a fixed width may leave len out, but a len that is given must agree. The other
  // kinds have no width of their own, so they need len, up to the limit for the kind.
  if (width) {
    if (field.len && *field.len != *width) fail(fmt::format("len {} does not match the kind's {}", *field.len, *width));
  } else if (!field.len) {
    fail("len is required for this kind");
  } else if (*field.len > max_variable_len(field.kind)) {
    fail(fmt::format("len {} is above {}", *field.len, max_variable_len(field.kind)));
  }

  if (field.decimals > kMaxPlaces) fail(fmt::format("decimals {} is above {}", field.decimals, kMaxPlaces));
  if (!is_float) {
    if (field.float_decimals) fail("float_decimals is only for float kinds");
  } else {
    if (!field.float_decimals) {
      fail("float kinds need float_decimals");
    } else if (*field.float_decimals > kMaxPlaces) {
      fail(fmt::format("float_decimals {} is above {}", *field.float_decimals, kMaxPlaces));
    }
    // Float kinds state their places in float_decimals alone; a second count in decimals would
    // compete with it.
    if (field.decimals != 0) fail("decimals must be 0 for float kinds (use float_decimals)");
  }

  if (field.scale_factor) {
    if (field.scale_factor->is_zero()) fail("scale_factor must not be 0");
    const unsigned places = is_float ? field.float_decimals.value_or(0) : field.decimals;
    // Multiplying two decimals adds their places, so the sum is what has to fit. With a limit of
    // 28, a factor of 26 places and 3 decimals makes 29 and is refused. A float kind without
    // float_decimals counts as 0 here, since that gap has its own message above.
    if (field.scale_factor->scale() + places > kMaxPlaces) {
      fail(fmt::format("scale_factor and decimals together exceed {} decimal places", kMaxPlaces));
    }
  }

  if (field.sign) {
    if (const auto* msb = field.sign->get_if<SignSource::MsbMask>()) {
      if (!is_unsigned) fail("sign msb_mask is only for unsigned integer kinds");
      if (msb->mask == 0) fail("sign msb_mask must not be 0");
    } else if (const auto* flag = field.sign->get_if<SignSource::Flag>()) {
      // A separate flag byte is open to more kinds than msb_mask: BCD and ascii_hex fields may
      // take their sign from it too.
      const bool takes_flag = is_unsigned || field.kind == BinaryFieldKind::BcdPacked ||
                              field.kind == BinaryFieldKind::BcdUnpacked || field.kind == BinaryFieldKind::AsciiHex;
      if (!takes_flag) fail("a sign flag is only for unsigned integer, BCD and ascii_hex kinds");
      if (flag->mask == 0) fail("sign flag: mask must not be 0");
      // The flag's single byte is checked as a span of its own into a separate list, so that fail
      // can put the field's label in front of each text.
      Messages span;
      check_span(span, "sign flag", flag->offset, 1, binary.max_frame_len);
      for (std::string& text : span) fail(std::move(text));
    }
  }

  if (field.bcd_sign) {
    const BcdSignNibble& bcd = *field.bcd_sign;
    if (field.kind != BinaryFieldKind::BcdPacked) fail("bcd_sign is only for bcd_packed");
    // Each of the two settings decides the sign, so having both would leave it undefined which one
    // holds.
    if (field.sign) fail("bcd_sign and sign cannot both be set");
    if (bcd.positive.empty() || bcd.negative.empty()) fail("bcd_sign needs positive and negative nibble values");
    for (const auto* list : {&bcd.positive, &bcd.negative}) {
      for (std::uint8_t value : *list) {
        if (value > 15) fail(fmt::format("bcd_sign value {} is not a nibble (0-15)", value));
      }
    }
    // A nibble in both lists would give the field two signs at once.
    const bool both = std::ranges::any_of(bcd.positive, [&bcd](std::uint8_t value) {
      return std::ranges::find(bcd.negative, value) != bcd.negative.end();
    });
    if (both) fail("a bcd_sign nibble is both positive and negative");
  }

  if (field.ascii_zone_allowed && field.kind != BinaryFieldKind::BcdUnpacked) {
    fail("ascii_zone_allowed is only for bcd_unpacked");
  }
  if (field.number) {
    if (field.kind != BinaryFieldKind::AsciiDecimal) fail("number is only for ascii_decimal");
    // The places of a binary field are set by decimals; a second count inside number would give
    // two sources for the same thing.
    if (field.number->implied_decimals != 0) fail("number.implied_decimals must be 0; use decimals");
  }
  // Uses the kind's own width where there is one, otherwise len. A missing len becomes 0 and so
  // also draws the message about a length of at least 1.
  check_span(out, label, field.offset, width.value_or(field.len.value_or(0)), binary.max_frame_len);
}

void check_binary(Messages& out, const BinaryConfig& binary) {
  if (binary.max_frame_len && *binary.max_frame_len == 0) out.push_back("max_frame_len must be at least 1");
  // One slot for each role value from 0 to 3; a further role needs a larger array.
  std::array<bool, 4> roles_seen{};
  for (const BinaryField& field : binary.fields) {
    auto& seen = roles_seen[static_cast<std::size_t>(field.role)];
    if (seen) out.push_back(fmt::format("role `{}` appears more than once", name(field.role)));
    seen = true;
    check_binary_field(out, binary, field);
  }
  // Treats every role except tare as a weight, so a new binary role that is not a weight would
  // have to be excluded here as well.
  if (!std::ranges::any_of(binary.fields, [](const BinaryField& field) { return field.role != BinaryFieldRole::Tare; })) {
    out.push_back("at least one field must have the role value, gross or net");
  }
  for (std::size_t i = 0; i < binary.flags.size(); ++i) {
    const std::string label = fmt::format("flags[{}]", i);
    check_bit_rule(out, label, binary.flags[i].mask, binary.flags[i].equals);
    // A flag reads one byte, so its offset must lie below max_frame_len when that is set.
    check_span(out, label, binary.flags[i].offset, 1, binary.max_frame_len);
  }
  if (binary.unit) {
    check_span(out, "unit", binary.unit->offset, binary.unit->len, binary.max_frame_len);
    // This limit is much tighter than the general span cap, so a len of 65 can pass check_span and
    // still be refused here.
    if (binary.unit->len > kMaxUnitLen) out.push_back(fmt::format("unit: len above {}", kMaxUnitLen));
  }
}

// Flattens the list into one line, because the Config error carries a single text.
std::string joined(const Messages& messages) {
  std::string text;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) text += "; ";
    text += messages[i];
  }
  return text;
}

}  // namespace

// Runs the checks for the format in use and builds a decoder only when they leave no message;
// otherwise all faults come back in one error. The configuration itself is not changed.
std::expected<Decoder, error::DecodeError> DecoderConfig::validate() const {
  Messages messages;
  Compiled compiled;
  if (const auto* ascii = get_if<AsciiConfig>()) {
    compiled = check_ascii(messages, *ascii);
  } else if (const auto* binary = get_if<BinaryConfig>()) {
    check_binary(messages, *binary);
  }
  if (!messages.empty()) return std::unexpected(error::DecodeError::Config{joined(messages)});
  // The decoder gets its own copy of the configuration and takes over the patterns compiled during
  // the checks, so they are not compiled a second time.
  return Decoder(*this, std::move(compiled.layout), std::move(compiled.error));
}

}  // namespace brv_weigh::protocol
