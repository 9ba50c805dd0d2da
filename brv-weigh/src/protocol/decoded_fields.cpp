// The record of decoded fields: merging indications, and the dispatch on the decoder's format.
#include <fmt/format.h>

#include "brv_weigh/protocol/fields.h"
#include "protocol/field_decoders.h"

namespace brv_weigh::protocol {
namespace {

// Something not told leaves the record alone, and repeating the same value is accepted. Two
// different values, such as stable and then unstable, fail the whole frame instead of letting the
// later one win.
template <class T>
std::expected<void, error::DecodeError> merge_one(std::optional<T>& record, const std::optional<T>& told,
                                                  std::string_view what) {
  if (!told) return {};
  if (record && *record != *told) {
    return std::unexpected(
        error::DecodeError::Layout{fmt::format("the frame carries contradictory {} indications", what)});
  }
  record = told;
  return {};
}

// Compares whole pieces between "; " separators, so "E1" is not found in "E12; E3" as a plain
// substring search would have it.
bool has_piece(std::string_view text, std::string_view piece) {
  while (true) {
    const auto cut = text.find("; ");
    if (text.substr(0, cut) == piece) return true;
    if (cut == std::string_view::npos) return false;
    text.remove_prefix(cut + 2);
  }
}

}  // namespace

// Overload and underload only accumulate: a later indication cannot clear them. On a contradiction
// the members merged before it stay changed, so the record should be dropped.
std::expected<void, error::DecodeError> DecodedFields::merge(const Indication& indication) {
  if (auto merged = merge_one(stable, indication.stable, "stability"); !merged) return merged;
  if (auto merged = merge_one(zero, indication.zero, "zero"); !merged) return merged;
  if (auto merged = merge_one(mode, indication.mode, "weight mode"); !merged) return merged;
  overload = overload || indication.overload;
  underload = underload || indication.underload;
  if (const auto& code = indication.error) {
    // An engaged but empty `error` means an error without a code, and the first real code replaces
    // it. Further codes are appended once each: E1, E2, E1 gives "E1; E2".
    if (!error || error->empty()) {
      error = *code;
    } else if (!code->empty() && !has_piece(*error, *code)) {
      *error += "; ";
      *error += *code;
    }
  }
  return {};
}

namespace internal {

std::expected<void, error::DecodeError> decode_fields_into(const Decoder& decoder, bytes::ByteView frame,
                                                           DecodedFields& out) {
  // ASCII frames are written straight into `out`; the binary branch builds its own record, which
  // replaces `out` only on success.
  if (decoder.config().get_if<BinaryConfig>() == nullptr) return decode_ascii_into(decoder, frame, out);
  auto decoded = decode_fields(decoder, frame);
  if (!decoded) return std::unexpected(std::move(decoded).error());
  out = std::move(*decoded);
  return {};
}

}  // namespace internal

std::expected<DecodedFields, error::DecodeError> decode_fields(const Decoder& decoder, bytes::ByteView frame) {
  if (const auto* binary = decoder.config().get_if<BinaryConfig>()) return internal::decode_binary(*binary, frame);
  return internal::decode_ascii(decoder, frame);
}

}  // namespace brv_weigh::protocol
