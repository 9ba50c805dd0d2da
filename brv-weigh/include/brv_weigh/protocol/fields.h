// File: brv_weigh/protocol/fields.h
//
// The middle step of frame decoding: `decode_fields` takes the profile's fields out of one frame
// with the compiled decoder (ASCII or binary) and hands them to `Pipeline::decode` as a
// `DecodedFields`, which that call turns into a `Reading`. `DecodedFields::merge` adds what a
// status token, a status bit or a flag rule indicates.
//
// ASCII frames: an `error_pattern` match makes the frame a device-error report and nothing else is
// read; otherwise the layout (fixed byte positions, tokens, or the layout pattern) locates the
// fields, unit, status and mode fields first, then the weight fields. Binary frames: the flag
// rules, the unit text, then the fields in order. The first failure ends the decoding; nothing of
// a partly filled record is kept.
//
// Thread-safety: pure functions of read-only inputs; any number of threads may decode with one
// shared `Decoder`. Units: weights as the frame writes them, in its own unit.
//
//   auto fields = decode_fields(decoder, frame);
//   if (!fields) return reject(fields.error().text());   // e.g. "field `value` overflows"
//   if (fields->overload) show_overload();
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "brv_weigh/bytes.h"
#include "brv_weigh/decimal.h"
#include "brv_weigh/error.h"
#include "brv_weigh/protocol/decoder.h"
#include "brv_weigh/protocol/indication.h"
#include "brv_weigh/reading.h"

namespace brv_weigh::protocol {

// What the field decoders found in one frame; every member starts absent or false (a member added
// here is also emptied by the pipeline, which reuses one record per thread).
struct DecodedFields {
  std::optional<std::string> unit_text;  // the unit as the frame wrote it
  std::optional<std::string> error;      // a device error; its code, possibly empty
  std::optional<Decimal> value;          // the weight of the field with role value
  std::optional<Decimal> gross;
  std::optional<Decimal> net;
  std::optional<Decimal> tare;
  bool overload = false;
  bool underload = false;
  std::optional<bool> stable;  // steady (true) or moving (false)
  std::optional<bool> zero;    // at zero (true) or not (false)
  std::optional<reading::WeightMode> mode;

  // Adds `indication`: `stable`, `zero` and `mode` are taken when the record has none and must
  // agree with the record's otherwise (else DecodeError::Layout "the frame carries contradictory
  // {stability|zero|weight mode} indications"); overload and underload are set, never cleared;
  // an error code e joins the record's: taken when it has none or an empty one, kept when e is
  // empty or already one of its "; "-separated pieces, else appended after "; ".
  [[nodiscard]] std::expected<void, error::DecodeError> merge(const Indication& indication);

  friend bool operator==(const DecodedFields&, const DecodedFields&) = default;
};

// The fields of `frame` (the bytes exactly as the framer delivered them) by the decoder's
// format. Errors: DecodeError Config, FieldRange, BadNumber, Overflow, Layout or NotText.
[[nodiscard]] std::expected<DecodedFields, error::DecodeError> decode_fields(const Decoder& decoder,
                                                                             bytes::ByteView frame);

}  // namespace brv_weigh::protocol
