// Decoding one frame into a reading with a registered profile.
#include "brv_weigh/protocol/pipeline.h"

#include <cstring>

#include "brv_weigh/protocol/fields.h"
#include "internal/text.h"
#include "protocol/field_decoders.h"
#include "protocol/shortcuts.h"

namespace brv_weigh::protocol {
namespace {

using reading::Unit;
using reading::WeightMode;

constexpr std::pair<std::string_view, Unit> kCanonicalUnits[] = {
    {"mg", Unit::Mg}, {"g", Unit::G}, {"kg", Unit::Kg}, {"t", Unit::Tonne}, {"lb", Unit::Lb}, {"oz", Unit::Oz},
};

std::optional<Unit> canonical_unit(std::string_view text) {
  for (const auto& [name, unit] : kCanonicalUnits) {
    if (name == text) return unit;
  }
  return std::nullopt;
}

std::optional<Unit> resolve_unit(const UnitConfig& units, const std::optional<std::string>& unit_text) {
  const std::string_view text =
      unit_text ? brv_weigh::internal::trim_unicode_white_space(*unit_text) : std::string_view();
  if (text.empty()) return units.default_unit;
  if (const auto found = units.map.find(std::string(text)); found != units.map.end()) return found->second;
  std::optional<std::string> lowered;
  if (units.case_insensitive) {
    lowered = brv_weigh::internal::to_lower(text);
    for (const auto& [key, unit] : units.map) {
      if (brv_weigh::internal::to_lower(key) == *lowered) return unit;
    }
  }
  if (units.accept_canonical) {
    if (auto unit = canonical_unit(text)) return unit;
    if (lowered) return canonical_unit(*lowered);
  }
  return std::nullopt;
}

// The chosen weight points into the decoded fields, which outlive it.
struct Chosen {
  const Decimal* weight = nullptr;
  WeightMode mode = WeightMode::Unknown;
};

Chosen choose_weight(const DecodedFields& fields) {
  const auto of = [](const std::optional<Decimal>& weight) { return weight ? &*weight : nullptr; };
  if (fields.value) return {&*fields.value, fields.mode.value_or(WeightMode::Unknown)};
  switch (fields.mode.value_or(WeightMode::Unknown)) {
    case WeightMode::Gross: return {of(fields.gross), WeightMode::Gross};
    case WeightMode::Net: return {of(fields.net), WeightMode::Net};
    case WeightMode::Tare: return {of(fields.tare), WeightMode::Tare};
    case WeightMode::Unknown: break;
  }
  if (fields.gross) return {&*fields.gross, WeightMode::Gross};
  if (fields.net) return {&*fields.net, WeightMode::Net};
  return {nullptr, WeightMode::Unknown};
}

// The optionals of a reading are set in place: a whole optional built aside and copied in costs
// a store and a wider load of the same bytes, which the processor cannot forward.
template <class T>
void set(std::optional<T>& slot, const T* value) {
  if (value == nullptr) {
    slot.reset();
  } else {
    slot.emplace(*value);
  }
}

void set_paired(std::optional<reading::Weight>& slot, const std::optional<Decimal>& weight, std::optional<Unit> unit) {
  if (!weight) {
    slot.reset();
  } else {
    slot.emplace(reading::Weight{*weight, unit});
  }
}

// The record of the calling thread, emptied: a fresh one per frame would be cleared whole, a
// few hundred bytes, where emptying its members is a handful of stores. Every member of
// DecodedFields is emptied here.
DecodedFields& emptied_fields() {
  thread_local DecodedFields fields;
  fields.unit_text.reset();
  fields.error.reset();
  fields.value.reset();
  fields.gross.reset();
  fields.net.reset();
  fields.tare.reset();
  fields.overload = false;
  fields.underload = false;
  fields.stable.reset();
  fields.zero.reset();
  fields.mode.reset();
  return fields;
}

// Copies `n` bytes from `from` to `to`. The texts and frames copied into a reading are a few
// bytes long, where the library's copy costs more in its call than in its work: up to 32 bytes
// go as two moves of a fixed size that may overlap, which the compiler makes plain loads and
// stores. Moves, not copies, so that `to` may equal `from`.
void copy_bytes(void* to, const void* from, std::size_t n) {
  auto* const out = static_cast<unsigned char*>(to);
  const auto* const in = static_cast<const unsigned char*>(from);
  const auto two_moves = [&]<std::size_t kWidth>() {
    std::memmove(out, in, kWidth);
    std::memmove(out + n - kWidth, in + n - kWidth, kWidth);
  };
  if (n > 32) {
    std::memmove(out, in, n);
  } else if (n >= 16) {
    two_moves.operator()<16>();
  } else if (n >= 8) {
    two_moves.operator()<8>();
  } else if (n >= 4) {
    two_moves.operator()<4>();
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
  }
}

// `to` made equal to `text`, in place when it has the same length (a reading reused frame after
// frame holds the same device and profile id), through the string's own assign otherwise.
void assign_text(std::string& to, std::string_view text) {
  if (to.size() == text.size()) {
    copy_bytes(to.data(), text.data(), text.size());
  } else {
    to.assign(text);
  }
}

void set_status(reading::ReadingStatus& status, reading::ReadingStatus::Kind kind) {
  status.kind = kind;
  status.code.reset();
}

}  // namespace

std::expected<std::shared_ptr<const Pipeline>, error::DecodeError> Pipeline::create(Profile profile) {
  auto decoder = profile.decoder.validate();
  if (!decoder) return std::unexpected(std::move(decoder).error());
  return std::shared_ptr<const Pipeline>(new Pipeline(std::move(profile), std::move(*decoder)));
}

error::Result<reading::Reading> Pipeline::decode(bytes::ByteView frame, std::string_view device,
                                                 WallTime timestamp) const {
  reading::Reading out;
  if (auto decoded = decode_into(frame, device, timestamp, out); !decoded) {
    return std::unexpected(std::move(decoded).error());
  }
  return out;
}

error::Result<void> Pipeline::decode_into(bytes::ByteView frame, std::string_view device, WallTime timestamp,
                                          reading::Reading& out) const {
  using Failure = std::unexpected<error::Error>;
  if (profile_.checksum) {
    if (auto verified = profile_.checksum->verify(frame); !verified) return Failure(std::move(verified).error());
  }
  DecodedFields& fields = emptied_fields();
  // A steady stream's frames are read the short way, without the calls into the decoder's entry.
  const internal::DecoderShortcuts* shortcuts = decoder_.shortcuts();
  const std::string_view text(reinterpret_cast<const char*>(frame.data()), frame.size());
  if (shortcuts == nullptr || !shortcuts->read_steady(text, decoder_.error_pattern() != nullptr, fields)) {
    fields = DecodedFields();  // empty again for the decoder's whole way
    if (auto decoded = internal::decode_fields_into(decoder_, frame, fields); !decoded) {
      return Failure(std::move(decoded).error());
    }
  }

  const std::optional<Unit> unit = resolve_unit(profile_.units, fields.unit_text);
  const Chosen chosen = choose_weight(fields);
  if (fields.error) {
    const std::string_view code = brv_weigh::internal::trim_unicode_white_space(*fields.error);
    out.status = reading::ReadingStatus::device_error(code.empty() ? std::nullopt : std::optional<std::string>(code));
  } else if (fields.overload) {
    set_status(out.status, reading::ReadingStatus::Kind::Overload);
  } else if (fields.underload) {
    set_status(out.status, reading::ReadingStatus::Kind::Underload);
  } else if (chosen.weight == nullptr) {
    return Failure(error::DecodeError::Layout{"frame has no weight"});
  } else {
    set_status(out.status, reading::ReadingStatus::Kind::Normal);
  }
  // The unit is read from `unit`, not back from `out`: a load of the byte just stored waits.
  out.unit = unit;
  out.normalized_kg.reset();
  if (chosen.weight && unit) {
    // A weight in kilograms is its own value in kilograms, without the multiplication by one,
    // and a whole number has no trailing zeros after the point to remove.
    const Decimal& weight = *chosen.weight;
    if (*unit != Unit::Kg) {
      out.normalized_kg = reading::to_kg(weight, *unit);
    } else if (weight.scale() == 0) {
      out.normalized_kg.emplace(weight);
    } else {
      out.normalized_kg.emplace(weight.normalized());
    }
    if (!out.normalized_kg) return Failure(error::DecodeError::Overflow{"value"});
  }
  out.flags = reading::ReadingFlags{};
  out.flags.zero = fields.zero.value_or(chosen.weight && chosen.weight->is_zero());
  out.flags.negative = chosen.weight && chosen.weight->is_negative();
  out.stability = reading::Stability::Unknown;
  out.stability_source = reading::StabilitySource::Unknown;
  if (fields.stable) {
    out.stability = *fields.stable ? reading::Stability::Stable : reading::Stability::Unstable;
    out.stability_source = reading::StabilitySource::Device;
  }

  // Assigning into the strings and bytes `out` already holds reuses their storage.
  assign_text(out.device, device);
  out.timestamp = timestamp;
  assign_text(out.profile_id, profile_.id);
  out.profile_version = profile_.version;
  out.raw.resize(frame.size());
  copy_bytes(out.raw.data(), frame.data(), frame.size());
  set(out.value, chosen.weight);
  out.mode = chosen.mode;
  const std::string_view unit_text =
      fields.unit_text ? brv_weigh::internal::trim_unicode_white_space(*fields.unit_text) : std::string_view();
  if (unit_text.empty()) {
    out.unit_text.reset();
  } else if (out.unit_text) {
    out.unit_text->assign(unit_text);
  } else {
    out.unit_text.emplace(unit_text);
  }
  set_paired(out.gross, fields.gross, unit);
  set_paired(out.net, fields.net, unit);
  set_paired(out.tare, fields.tare, unit);
  return {};
}

}  // namespace brv_weigh::protocol
