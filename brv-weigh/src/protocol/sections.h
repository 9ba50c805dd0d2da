// File: protocol/sections.h (internal)
//
// The readers of the sections of a profile document, each from its JSON value into its record;
// `Profile::from_json` calls them for the top-level keys. Each gives the first fault as the JSON
// reader's Fault (text, and position when known).
#pragma once

#include "brv_weigh/checksum.h"
#include "brv_weigh/framing.h"
#include "brv_weigh/protocol/comm.h"
#include "brv_weigh/protocol/decoder_config.h"
#include "brv_weigh/reading.h"
#include "protocol/read_support.h"

namespace brv_weigh::protocol::internal {

// `framing`: an object read whole first; a repeated key keeps its last value.
Status read_framing(Input in, framing::FramingConfig& out);
// `checksum` (not null: the caller handles an absent section).
Status read_checksum(Input in, checksum::ChecksumConfig& out);

// `mode`, an element of `commands`, `serial`.
Status read_mode(Input in, CommMode& out);
Status read_command(Input in, Command& out);
Status read_serial(Input in, SerialSettings& out);

// `decoder`, and the records its two formats share.
Status read_decoder(Input in, DecoderConfig& out);
Status read_number_format(Input in, NumberFormat& out);
Status read_indication(Input in, Indication& out);
// Declares the six keys of an Indication on `fields` (a status token adds them after `match`).
Fields& indication_keys(Fields& fields, Indication& out);
Status read_weight_mode(Input in, UnitValue unit, reading::WeightMode& out);
// The keys of each format beside the `format` tag (`skip` as for a VariantReader).
Status read_ascii_config(Input content, std::size_t skip, AsciiConfig& out);
Status read_binary_config(Input content, std::size_t skip, BinaryConfig& out);

}  // namespace brv_weigh::protocol::internal
