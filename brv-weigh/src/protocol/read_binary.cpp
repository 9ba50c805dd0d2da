// Reading the keys of a binary decoder section.
#include "protocol/names.h"
#include "protocol/sections.h"

namespace brv_weigh::protocol::internal {
namespace {

// Both kinds carry a value, so the callback stores either one and index isn't looked at
// afterwards. The cast to Kind ties kSignNames and carries to the order of the enum.
Status read_sign(Input in, SignSource& out) {
  static constexpr std::string_view carries[] = {"newtype variant", "struct variant"};
  std::size_t index = 0;
  return read_choice(in, "enum SignSource", kSignNames, carries, UnitValue::null_or_empty, index,
                     [&out](std::size_t choice, Input value) -> Status {
                       if (static_cast<SignSource::Kind>(choice) == SignSource::Kind::MsbMask) {
                         SignSource::MsbMask msb;
                         auto status = json::read_json(value, msb.mask);
                         out = msb;
                         return status;
                       }
                       // Reached for any choice other than MsbMask, so a third kind would be read
                       // as a Flag unless it is handled above.
                       SignSource::Flag flag;
                       auto status = Fields(value, "struct variant SignSource::Flag")
                                         .required("offset", flag.offset)
                                         .required("mask", flag.mask)
                                         .read();
                       out = flag;
                       return status;
                     });
}

// All three keys are required: once a sign nibble is described, its position and both of its
// values must be stated. A field without one leaves bcd_sign unset as a whole.
Status read_bcd_sign(Input in, BcdSignNibble& out) {
  return Fields(in, "struct BcdSignNibble")
      .required("position",
                [&out](Input value) {
                  return read_name_as(value, "enum NibblePosition", kNibbleNames, UnitValue::null_or_empty,
                                      out.position);
                })
      .required("positive", out.positive)
      .required("negative", out.negative)
      .read();
}

// Has the same name as the field reader for ASCII; both lie in unnamed namespaces, so they don't
// clash at link time. big_endian is optional here but required for the whole decoder, which lets a
// field that says nothing be told from one that says false. Nothing here checks whether a setting
// fits the field's kind.
Status read_field(Input in, BinaryField& out) {
  return Fields(in, "struct BinaryField")
      .required("role",
                [&out](Input value) {
                  return read_name_as(value, "enum BinaryFieldRole", kBinaryRoleNames, UnitValue::null_or_empty,
                                      out.role);
                })
      .required("offset", out.offset)
      .required("kind",
                [&out](Input value) {
                  return read_name_as(value, "enum BinaryFieldKind", kBinaryKindNames, UnitValue::null_or_empty,
                                      out.kind);
                })
      .optional("len", out.len)
      .optional("big_endian", out.big_endian)
      .defaulted("decimals", out.decimals)
      .optional("scale_factor", out.scale_factor, read_decimal)
      .optional("sign", out.sign, read_sign)
      .optional("float_decimals", out.float_decimals)
      .optional("bcd_sign", out.bcd_sign, read_bcd_sign)
      .defaulted("ascii_zone_allowed", out.ascii_zone_allowed)
      .optional("number", out.number, read_number_format)
      .read();
}

// Takes the keys of an ASCII bit rule plus a required offset. equals stays unset when missing,
// which differs from a stated 0.
Status read_flag_rule(Input in, FlagRule& out) {
  return Fields(in, "struct FlagRule")
      .required("offset", out.offset)
      .required("mask", out.mask)
      .optional("equals", out.equals)
      .defaulted("set_means", [&out](Input value) { return read_indication(value, out.set_means); })
      .defaulted("clear_means", [&out](Input value) { return read_indication(value, out.clear_means); })
      .read();
}

// A span needs both numbers; a decoder without a unit span leaves out the whole unit key or, as
// the writer does, gives null.
Status read_text_span(Input in, TextSpan& out) {
  return Fields(in, "struct TextSpan").required("offset", out.offset).required("len", out.len).read();
}

}  // namespace

// big_endian has no fallback and must be stated even if each field sets its own. fields is
// required as a key, but this function puts no lower limit on its length. As in the ASCII reader,
// content is the decoder record itself and skip is handed on to Fields.
Status read_binary_config(Input content, std::size_t skip, BinaryConfig& out) {
  return Fields(content, "struct BinaryConfig", skip)
      .required("big_endian", out.big_endian)
      .optional("max_frame_len", out.max_frame_len)
      .required("fields", [&out](Input value) { return read_list(value, out.fields, read_field); })
      .defaulted("flags", [&out](Input value) { return read_list(value, out.flags, read_flag_rule); })
      .optional("unit", out.unit, read_text_span)
      .read();
}

}  // namespace brv_weigh::protocol::internal
