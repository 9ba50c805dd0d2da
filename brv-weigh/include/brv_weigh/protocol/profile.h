// File: brv_weigh/protocol/profile.h
//
// `Profile`: one protocol profile, the JSON document that tells the weighing library how one kind
// of weighing indicator talks: its identity, where the protocol knowledge comes from, how far it
// has been checked, the serial line, how readings are obtained and which commands may be sent,
// how the byte stream is cut into frames and checked, how a frame is decoded, which units it
// uses, how stability is judged in software, and sample frames with the readings they must give.
//
// `Profile::from_json` reads a document into these records with every default filled in. Reading
// checks only the shape: exact keys (an unknown or repeated key is refused, a missing required
// key named), JSON types, the widths of numbers, tags and names; the first fault ends the reading
// and nothing of the document is kept. Whether the values make a usable profile (an id's
// characters, limits, a mode that names an existing command, the samples' self-test) is decided
// afterwards by validation.
//
// Besides the plain forms, the reader takes a record of fixed keys written as a JSON array of its
// values in declared order (trailing keys with a default may be left off; a tagged record's array
// begins with the tag's value), and a name written as an object whose only key is that name with
// the value null (or, inside the decoder and checksum sections, an empty object). The `framing`
// section is always an object.
//
// Thread-safety: `from_json` keeps no state; a read Profile is a plain value that never changes
// and may be shared read-only. Units: times in milliseconds, sizes in bytes.
//
//   auto profile = brv_weigh::protocol::Profile::from_json(text);
//   if (!profile) return report(profile.error().text());  // "could not parse profile: ..."
//   use(profile->id, profile->version, profile->framing);
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "brv_weigh/bytes.h"
#include "brv_weigh/checksum.h"
#include "brv_weigh/decimal.h"
#include "brv_weigh/error.h"
#include "brv_weigh/framing.h"
#include "brv_weigh/protocol/comm.h"
#include "brv_weigh/protocol/decoder_config.h"
#include "brv_weigh/reading.h"
#include "brv_weigh/stability.h"

namespace brv_weigh::protocol {

// A longer document is refused before it is read.
inline constexpr std::size_t kMaxProfileBytes = 1'048'576;
// The nesting level of arrays and objects (the top-level object is 1) that is refused.
inline constexpr std::size_t kMaxProfileDepth = 128;

// Where the protocol knowledge comes from.
class ProfileSource {
 public:
  // Not tied to one maker's indicator.
  struct Generic {
    friend bool operator==(const Generic&, const Generic&) = default;
  };
  // Written from a published document: its title and, optionally, the section that describes
  // the protocol.
  struct Published {
    std::string document;
    std::optional<std::string> section;
    friend bool operator==(const Published&, const Published&) = default;
  };
  // Made by observing the indicator on site.
  struct Learned {
    std::optional<std::string> notes;
    friend bool operator==(const Learned&, const Learned&) = default;
  };

  using Variant = std::variant<Generic, Published, Learned>;
  enum class Kind : std::uint8_t { Generic, Published, Learned };

  ProfileSource() : value_(Generic{}) {}
  template <error::internal::Alternative<Variant> T>
  ProfileSource(T&& source) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(source)) {}  // NOLINT: wraps implicitly

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }
  friend bool operator==(const ProfileSource&, const ProfileSource&) = default;

 private:
  Variant value_;
};

// "generic", "published", "learned".
std::string_view name(ProfileSource::Kind kind);

// How far a profile has been checked, in this order.
enum class ProfileStatus : std::uint8_t { Draft, Confirmed, HardwareVerified };

// "draft", "confirmed", "hardware_verified".
std::string_view name(ProfileStatus status);

// The `units` section: how the unit texts an indicator sends become units.
struct UnitConfig {
  // Unit text as the indicator writes it -> unit; in ascending byte order of the texts.
  std::map<std::string, reading::Unit> map;
  bool case_insensitive = false;  // texts are matched after Unicode lower-casing
  std::optional<reading::Unit> default_unit;  // the unit of a frame without unit text
  bool accept_canonical = true;   // a text that is a unit's own name ("kg") needs no map entry
  friend bool operator==(const UnitConfig&, const UnitConfig&) = default;
};

// What a sample frame must give. Absent members are not checked.
struct Expectation {
  bool rejected = false;  // no reading at all; the other members are then not used
  std::optional<Decimal> value;  // compared by amount and scale
  bool no_value = false;  // a reading without a value
  std::optional<reading::Unit> unit;
  std::optional<reading::WeightMode> mode;
  std::optional<bool> stable;  // true: marked stable; false: marked moving
  std::optional<reading::ReadingStatus::Kind> status;
  std::optional<Decimal> gross;
  std::optional<Decimal> net;
  std::optional<Decimal> tare;
  std::optional<bool> zero;
  std::optional<bool> negative;
};

// A frame exactly as the indicator sends it (with its delimiters and checksum) and what it must
// give.
struct Sample {
  bytes::Bytes frame;
  std::optional<std::string> description;
  Expectation expect;
};

// One protocol profile as read. A Profile owns all its sections by value.
struct Profile {
  std::uint32_t schema_version = 0;  // the document format; validation accepts only 1
  std::string id;                    // the Registry keys profiles by id and version
  std::uint32_t version = 0;         // the profile's own revision
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  ProfileSource source;
  ProfileStatus status = ProfileStatus::Draft;
  std::optional<SerialSettings> serial;
  CommMode mode;
  std::vector<Command> commands;
  framing::FramingConfig framing;
  std::optional<checksum::ChecksumConfig> checksum;  // absent: frames carry no checksum
  DecoderConfig decoder;
  UnitConfig units;
  std::optional<stability::StabilityConfig> stability;  // absent: no software stability
  std::vector<Sample> samples;

  // Reads one profile document (UTF-8 JSON text). Fails with ProfileError::Parse: "profile is
  // larger than 1048576 bytes" for a longer text; otherwise the reader's message followed by
  // " at line {L} column {C}" wherever it knows the position ("missing field `id` at line 9
  // column 1", "unknown variant `Even`, expected one of `none`, `odd`, `even`, `mark`, `space`
  // at line 4 column 60", "recursion limit exceeded at ...", "trailing characters at ...").
  [[nodiscard]] static std::expected<Profile, error::ProfileError> from_json(std::string_view text);

  // The profile as held, written back to a JSON value (protocol/profile_json.h, which callers
  // include to use it): every default filled in, byte strings as escaped byte text, decimals as
  // strings, keys in byte order. Fails only when the value tree cannot be built.
  [[nodiscard]] std::expected<nlohmann::json, std::string> serialize() const;
};

}  // namespace brv_weigh::protocol
