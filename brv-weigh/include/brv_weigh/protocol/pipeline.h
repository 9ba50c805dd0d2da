// File: brv_weigh/protocol/pipeline.h
//
// `Pipeline`: a registered protocol profile ready to run, the `Profile` together with its
// compiled `Decoder`. `Pipeline::decode` turns one frame into a `Reading`: it verifies the
// checksum (when the profile has a checksum section), takes the fields out of the frame
// (`decode_fields`), resolves the unit text with the units section, chooses the weight and the
// weight mode, derives the status, the zero and negative flags and the indicator's stability, and
// converts the weight to kilograms.
//
// A pipeline is made once (by the `Registry`, or by `create` for detection and tests) and never
// changes; holders share it by reference counting.
//
// Thread-safety: read-only; `decode` may run on any number of threads at once with one pipeline
// and takes no lock. Units: weights in the frame's unit, `normalized_kg` in kilograms; the
// reading's timestamp is wall-clock time.
//
//   auto reading = pipeline->decode(frame, "scale-1", std::chrono::system_clock::now());
//   if (!reading) count_rejected(reading.error().text());   // "checksum mismatch: ..."
//   else publish(*reading);
//   if (pipeline->decode_into(frame, "scale-1", now, reused)) count(reused);   // no allocation
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "brv_weigh/bytes.h"
#include "brv_weigh/error.h"
#include "brv_weigh/instant.h"
#include "brv_weigh/protocol/decoder.h"
#include "brv_weigh/protocol/profile.h"
#include "brv_weigh/reading.h"

namespace brv_weigh::protocol {

class Pipeline {
 public:
  // The profile with its decoder section compiled (`DecoderConfig::validate`), or that call's
  // DecodeError::Config. Nothing else of the profile is checked: the Registry validates whole
  // profiles and self-tests their samples before it builds their pipelines.
  [[nodiscard]] static std::expected<std::shared_ptr<const Pipeline>, error::DecodeError> create(Profile profile);

  const Profile& profile() const noexcept { return profile_; }
  const Decoder& decoder() const noexcept { return decoder_; }

  // One frame (the bytes exactly as the framer delivered them, checksum included) as a Reading
  // stamped with `device` and `timestamp`. Errors, in the order they can arise: Error::Checksum
  // (the checksum section's verify); Error::Decode with the field decoder's DecodeError; Layout
  // "frame has no weight" for a frame with a normal status but no weight; Overflow of the field
  // "value" when the weight in kilograms would not fit. Keeps no state between calls.
  [[nodiscard]] error::Result<reading::Reading> decode(bytes::ByteView frame, std::string_view device,
                                                       WallTime timestamp) const;

  // The lean form of `decode` for a loop over many frames: the same Reading, written into `out`,
  // every member of which is set, reusing the storage its strings and bytes already hold. Once
  // `out` has held a reading of the same shape, a frame that decodes allocates nothing. The
  // same errors as `decode`; on an error `out` holds no meaningful reading.
  [[nodiscard]] error::Result<void> decode_into(bytes::ByteView frame, std::string_view device, WallTime timestamp,
                                                reading::Reading& out) const;

 private:
  Pipeline(Profile profile, Decoder decoder) : profile_(std::move(profile)), decoder_(std::move(decoder)) {}

  Profile profile_;
  Decoder decoder_;
};

}  // namespace brv_weigh::protocol
