// File: brv_weigh/protocol/decoder_config.h
//
// `DecoderConfig`: a protocol profile's `decoder` section, which says how one frame becomes the
// content of a reading. It is an ASCII decoder (`AsciiConfig`, for indicators that send text) or
// a binary one (`BinaryConfig`, for fixed byte layouts), chosen by the section's `format`.
//
// Thread-safety: a plain value, never changed after reading. Units: see the two formats.
//
// `validate` checks a section against every rule of a usable decoder and compiles it into the
// `Decoder` (protocol/decoder.h) that decoding runs.
//
//   if (const auto* ascii = profile.decoder.get_if<AsciiConfig>()) use(ascii->layout);
//   bool binary = profile.decoder.kind() == DecoderConfig::Kind::Binary;
//   auto decoder = profile.decoder.validate();   // include protocol/decoder.h to use it
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>
#include <variant>

#include "brv_weigh/error.h"
#include "brv_weigh/protocol/ascii_config.h"
#include "brv_weigh/protocol/binary_config.h"

namespace brv_weigh::protocol {

class Decoder;

class DecoderConfig {
 public:
  using Variant = std::variant<AsciiConfig, BinaryConfig>;
  enum class Kind : std::uint8_t { Ascii, Binary };

  // An ASCII section with nothing in it until set.
  DecoderConfig() = default;
  template <error::internal::Alternative<Variant> T>
  DecoderConfig(T&& config) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(config)) {}  // NOLINT: wraps implicitly

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }

  // Checks the section against every rule (no failure stops the others) and, when all pass,
  // compiles it: the regex layout's `pattern` as a regular expression over text (UTF-8), the
  // `error_pattern` over bytes (Latin-1), both leftmost-first with named groups written
  // (?P<name>...), each within a memory budget of 1 MiB. On failure: DecodeError::Config with
  // every message in order, joined by "; "; nothing compiled is kept. No side effect; any thread.
  [[nodiscard]] std::expected<Decoder, error::DecodeError> validate() const;

  friend bool operator==(const DecoderConfig&, const DecoderConfig&) = default;

 private:
  Variant value_;
};

// "ascii", "binary": the section's `format`.
std::string_view name(DecoderConfig::Kind kind);

}  // namespace brv_weigh::protocol
