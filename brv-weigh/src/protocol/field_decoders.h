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

}  // namespace brv_weigh::protocol::internal
