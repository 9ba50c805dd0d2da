// Reading the `decoder` section's tag and the records its two formats share.
#include "protocol/names.h"
#include "protocol/sections.h"

namespace brv_weigh::protocol::internal {

// Settles only the format and leaves the keys to the reader of that format. Any index other than
// Ascii is read as binary, so a third format would need its own branch.
Status read_decoder(Input in, DecoderConfig& out) {
  return read_tagged(in, "internally tagged enum DecoderConfig", Tag{"format", kDecoderFormatNames},
                     [&out](std::size_t variant, Input content, std::size_t skip) -> Status {
                       if (static_cast<DecoderConfig::Kind>(variant) == DecoderConfig::Kind::Ascii) {
                         AsciiConfig ascii;
                         // `content` and `skip` must be passed on together: they keep the `format`
                         // tag from being read as one of the format's own values.
                         auto status = read_ascii_config(content, skip, ascii);
                         out = std::move(ascii);
                         return status;
                       }
                       BinaryConfig binary;
                       auto status = read_binary_config(content, skip, binary);
                       out = std::move(binary);
                       return status;
                     });
}

// No key is required, so an empty object or array is accepted and leaves `out` as the caller set
// it up.
Status read_number_format(Input in, NumberFormat& out) {
  return Fields(in, "struct NumberFormat")
      .defaulted("decimal_comma", out.decimal_comma)
      .defaulted("implied_decimals", out.implied_decimals)
      .defaulted("point_overrides_implied", out.point_overrides_implied)
      .defaulted("allow_inner_spaces", out.allow_inner_spaces)
      .read();
}

// The caller picks `unit` because the records that hold a weight mode may differ in which values
// they accept in the one-key object form.
Status read_weight_mode(Input in, UnitValue unit, reading::WeightMode& out) {
  return read_name_as(in, "enum WeightMode", kWeightModeNames, unit, out);
}

// Declares the keys without reading them, so a record can combine them with keys of its own. `out`
// must outlive the later read(), which writes into it. The order of the calls fixes the places in
// the array form.
Fields& indication_keys(Fields& fields, Indication& out) {
  return fields.optional("stable", out.stable)
      .optional("zero", out.zero)
      .defaulted("overload", out.overload)
      .defaulted("underload", out.underload)
      .optional("mode", out.mode,
                [](Input in, reading::WeightMode& mode) { return read_weight_mode(in, UnitValue::null_or_empty, mode); })
      .optional("error", out.error);
}

// `fields` is a named variable because indication_keys takes a reference that cannot bind to a
// temporary.
Status read_indication(Input in, Indication& out) {
  Fields fields(in, "struct Indication");
  return indication_keys(fields, out).read();
}

}  // namespace brv_weigh::protocol::internal
