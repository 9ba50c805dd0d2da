// File: brv_weigh/protocol/decoder.h
//
// `Decoder`: the compiled form of a profile's decoder section, made by `DecoderConfig::validate`
// (so its section passed every rule) and used by frame decoding. It holds the section as read
// and, for an ASCII section, the compiled layout pattern (exactly for a "regex" layout, a regular
// expression over text) and the compiled `error_pattern` (exactly when the section has one, a
// regular expression over bytes). A binary section has no patterns.
//
// Thread-safety: read-only after construction; copies share the compiled patterns, and any
// number of threads may search them at once (each search has its own scratch state).
// Units: none.
//
//   auto decoder = profile.decoder.validate();
//   if (!decoder) return reject(decoder.error().text());   // "invalid decoder configuration: ..."
//   auto fields = decode_fields(*decoder, frame);           // protocol/fields.h
#pragma once

#include <memory>

#include "brv_weigh/protocol/decoder_config.h"

namespace re2 {
class RE2;
}

namespace brv_weigh::protocol {
namespace internal {
struct DecoderShortcuts;
}

class Decoder {
 public:
  const DecoderConfig& config() const noexcept { return config_; }
  // The compiled layout pattern; null unless the layout is "regex".
  const re2::RE2* layout_pattern() const noexcept { return layout_pattern_.get(); }
  // The compiled `error_pattern`; null when the section has none.
  const re2::RE2* error_pattern() const noexcept { return error_pattern_.get(); }

  // For tests only: the section without validation or compiled patterns, to reach decoding's
  // refusals of sections that validation never lets through.
  static Decoder TEST_uncompiled(DecoderConfig config) { return Decoder(std::move(config), nullptr, nullptr); }

  // What decoding works out once per section instead of once per frame (which frames cannot be
  // error reports, what each status byte means); null when nothing can be worked out ahead.
  const internal::DecoderShortcuts* shortcuts() const noexcept { return shortcuts_.get(); }
  // For tests only: the same decoder without those shortcuts, which decodes every frame the
  // long way; its results must equal the decoder's own.
  // For tests only: whether frames may be read by the fixed plan (protocol/shortcuts.h).
  bool TEST_has_fixed_plan() const noexcept;
  Decoder TEST_without_shortcuts() const {
    Decoder copy = *this;
    copy.shortcuts_.reset();
    return copy;
  }

 private:
  friend class DecoderConfig;
  Decoder(DecoderConfig config, std::shared_ptr<const re2::RE2> layout_pattern,
          std::shared_ptr<const re2::RE2> error_pattern);

  DecoderConfig config_;
  std::shared_ptr<const re2::RE2> layout_pattern_;
  std::shared_ptr<const re2::RE2> error_pattern_;
  std::shared_ptr<const internal::DecoderShortcuts> shortcuts_;
};

}  // namespace brv_weigh::protocol
