// File: protocol/field_decoders.h (internal)
//
// The two branches of decode_fields: ASCII frames (with the decoder's compiled patterns) and
// binary frames.
#pragma once

#include <expected>

#include "brv_weigh/protocol/fields.h"

namespace brv_weigh::protocol::internal {

using FieldsResult = std::expected<DecodedFields, error::DecodeError>;

// REQUIRES: the decoder's section is ASCII.
FieldsResult decode_ascii(const Decoder& decoder, bytes::ByteView frame);
FieldsResult decode_binary(const BinaryConfig& binary, bytes::ByteView frame);

// The same as decode_fields, written into `out`, which saves a frame's record the moves of
// being handed back; on an error `out` holds no meaning. REQUIRES: `out` is empty, as a fresh
// DecodedFields; for decode_ascii_into the section is ASCII.
std::expected<void, error::DecodeError> decode_ascii_into(const Decoder& decoder, bytes::ByteView frame,
                                                          DecodedFields& out);
std::expected<void, error::DecodeError> decode_fields_into(const Decoder& decoder, bytes::ByteView frame,
                                                           DecodedFields& out);

}  // namespace brv_weigh::protocol::internal
