// The decoder's shortcuts: the error pattern's prefilter, the status table and the fixed plan.
#include "protocol/shortcuts.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "brv_weigh/protocol/decoder.h"
#include "protocol/decode_support.h"

namespace brv_weigh::protocol {
namespace internal {
namespace {

unsigned char lower_ascii(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// `atom` (lower case) at `at` in `text`, ignoring ASCII case.
bool atom_at(std::string_view text, std::size_t at, std::string_view atom) {
  if (text.size() - at < atom.size()) return false;
  for (std::size_t i = 0; i < atom.size(); ++i) {
    if (lower_ascii(static_cast<unsigned char>(text[at + i])) != static_cast<unsigned char>(atom[i])) return false;
  }
  return true;
}

// Digits after an optional sign, the only weight text the fixed plan reads itself.
bool is_plain_number(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The most digits whose number always fits 64 bits.
constexpr std::size_t kPlainDigits = 19;

// `text` as a decimal with `scale` places when it is plain signed digits, at most kPlainDigits.
std::optional<Decimal> plain_number(std::string_view text, std::uint32_t scale) {
  std::size_t at = 0;
  bool minus = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    minus = text[0] == '-';
    at = 1;
  }
  if (at == text.size() || text.size() - at > kPlainDigits) return std::nullopt;
  std::uint64_t mantissa = 0;
  for (; at < text.size(); ++at) {
    const unsigned digit = static_cast<unsigned char>(text[at]) - unsigned{'0'};
    if (digit > 9) return std::nullopt;
    mantissa = mantissa * 10 + digit;
  }
  return Decimal::from_parts(mantissa, minus, scale);
}

std::optional<Decimal>& weight_slot(AsciiFieldRole role, DecodedFields& out) {
  switch (role) {
    case AsciiFieldRole::Gross: return out.gross;
    case AsciiFieldRole::Net: return out.net;
    case AsciiFieldRole::Tare: return out.tare;
    default: return out.value;
  }
}

}  // namespace

std::optional<FixedPlan> fixed_plan(const AsciiConfig& ascii, std::size_t status_field) {
  if (ascii.layout.kind() != AsciiLayout::Kind::Fixed) return std::nullopt;
  const auto plain = [](const std::vector<std::string>& texts) { return std::ranges::any_of(texts, is_plain_number); };
  if (plain(ascii.overload_values) || plain(ascii.underload_values)) return std::nullopt;
  FixedPlan plan;
  for (std::size_t index = 0; index < ascii.fields.size(); ++index) {
    const AsciiField& field = ascii.fields[index];
    const auto* bytes = field.at.get_if<FieldLocation::Bytes>();
    if (bytes == nullptr) return std::nullopt;
    const std::size_t end = span_end(bytes->start, bytes->len);
    if (end == std::numeric_limits<std::size_t>::max()) return std::nullopt;
    plan.shortest_frame = std::max(plan.shortest_frame, end);
    if (index == status_field) {
      plan.status_at = static_cast<std::size_t>(bytes->start);
      continue;
    }
    if (field.role > AsciiFieldRole::Tare || field.strip_prefix || field.strip_suffix) return std::nullopt;
    const std::uint32_t scale = field.number.value_or(ascii.number).implied_decimals;
    if (scale > Decimal::kMaxScale) return std::nullopt;
    plan.weights.push_back({field.role, static_cast<std::size_t>(bytes->start), static_cast<std::size_t>(bytes->len), scale});
  }
  return plan;
}

bool DecoderShortcuts::read_planned(std::string_view frame, DecodedFields& out) const {
  if (!fixed_plan || frame.size() < fixed_plan->shortest_frame) return false;
  const StatusOutcome& told = (*status_by_byte)[static_cast<unsigned char>(frame[fixed_plan->status_at])];
  if (!told) return false;
  // `out` is empty: only what the byte tells is copied, its texts only when it has them.
  const DecodedFields& status = *told;
  if (status.unit_text || status.error) {
    out = status;
  } else {
    out.stable = status.stable;
    out.zero = status.zero;
    out.mode = status.mode;
    out.overload = status.overload;
    out.underload = status.underload;
  }
  for (const PlannedWeight& weight : fixed_plan->weights) {
    // Built straight into its slot: a decimal handed back and copied in costs a store and a
    // wider load of the same bytes, which the processor cannot forward.
    std::optional<Decimal>& slot = weight_slot(weight.role, out);
    slot = plain_number(frame.substr(weight.start, weight.len), weight.scale);
    if (!slot) return false;
  }
  return true;
}

ErrorPrefilter::ErrorPrefilter(const re2::RE2& pattern) {
  re2::FilteredRE2 filter;
  int id = 0;
  if (filter.Add(pattern.pattern(), pattern.options(), &id) != re2::RE2::NoError) return;
  std::vector<std::string> atoms;
  filter.Compile(&atoms);
  const auto usable = [](const std::string& atom) {
    return !atom.empty() && std::ranges::all_of(atom, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (atoms.empty() || !std::ranges::all_of(atoms, usable)) return;
  // A pattern the prefilter passes with none of its atoms found must be searched in every frame.
  std::vector<int> passed;
  filter.AllPotentials({}, &passed);
  if (!passed.empty()) return;
  for (const std::string& atom : atoms) {
    const auto first = static_cast<unsigned char>(atom[0]);
    first_bytes_[first] = true;
    if (first >= 'a' && first <= 'z') first_bytes_[first - 'a' + 'A'] = true;
  }
  atoms_ = std::move(atoms);
  if (std::ranges::count(first_bytes_, true) == 1) {
    only_first_byte_ = static_cast<int>(std::ranges::find(first_bytes_, true) - first_bytes_.begin());
  }
}

bool ErrorPrefilter::may_match(std::string_view frame) const noexcept {
  if (atoms_.empty()) return true;
  std::size_t at = 0;
  if (only_first_byte_ >= 0) {
    // Every atom begins with the same byte (not a letter): eight bytes at a time, the words
    // without that byte are passed over; the others are searched byte by byte below.
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    const std::uint64_t wanted = kOnes * static_cast<std::uint64_t>(only_first_byte_);
    for (; frame.size() - at >= 8; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, frame.data() + at, 8);
      const std::uint64_t same = word ^ wanted;  // a zero byte where the byte occurs
      if (((same - kOnes) & ~same & kHighs) != 0) break;
    }
  }
  for (; at < frame.size(); ++at) {
    if (!first_bytes_[static_cast<unsigned char>(frame[at])]) continue;
    for (const std::string& atom : atoms_) {
      if (atom_at(frame, at, atom)) return true;
    }
  }
  return false;
}

}  // namespace internal

Decoder::Decoder(DecoderConfig config, std::shared_ptr<const re2::RE2> layout_pattern,
                 std::shared_ptr<const re2::RE2> error_pattern)
    : config_(std::move(config)), layout_pattern_(std::move(layout_pattern)), error_pattern_(std::move(error_pattern)) {
  const auto* ascii = config_.get_if<AsciiConfig>();
  if (ascii == nullptr) return;
  auto shortcuts = std::make_shared<internal::DecoderShortcuts>();
  if (error_pattern_) shortcuts->error_prefilter = internal::ErrorPrefilter(*error_pattern_);
  if (auto table = internal::status_table(*ascii)) {
    shortcuts->status_field = table->first;
    shortcuts->status_by_byte = std::move(table->second);
    shortcuts->fixed_plan = internal::fixed_plan(*ascii, table->first);
  }
  shortcuts_ = std::move(shortcuts);
}

bool Decoder::TEST_has_fixed_plan() const noexcept { return shortcuts_ && shortcuts_->fixed_plan.has_value(); }

}  // namespace brv_weigh::protocol
