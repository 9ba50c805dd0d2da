// Reading the `checksum` section. A "crc16" algorithm is written as a preset (by name or number)
// or as its five parameters, and is held only as the five parameters.
#include <fmt/format.h>

#include "protocol/names.h"
#include "protocol/sections.h"

namespace brv_weigh::protocol::internal {
namespace {

using checksum::Algorithm;
using checksum::ChecksumConfig;
using checksum::ChecksumField;
using checksum::Crc16Preset;
using checksum::FieldEncoding;

// Refusal texts for a `crc16` written wrongly: this one for an incomplete set of parameters, the
// next for a preset mixed with any of them.
constexpr std::string_view kPresetOrParameters = "give `preset`, or all of `poly`, `init`, `refin`, `refout` and `xorout`";
constexpr std::string_view kPresetAndParameters = "give either `preset` or the explicit CRC parameters, not both";

// An unsigned integer is taken as the preset's number. Everything else goes to read_name, which
// takes a plain name or a one-key object whose value is null or an empty object.
Status read_preset(Input in, Crc16Preset& out) {
  if (in.sound() && in.kind() == json::Kind::unsigned_integer) {
    const std::uint64_t number = in.node().unsigned_integer();
    const auto preset = checksum::crc16_preset_from_number(number);
    if (!preset) {
      // The bound in the text is the number of X25 plus one, so it agrees with the accepted
      // numbers only while X25 stays the highest preset.
      return json::fail(in.fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", number,
                                            static_cast<int>(Crc16Preset::X25) + 1)));
    }
    out = *preset;
    return {};
  }
  std::size_t index = 0;
  if (auto status = read_name(in, "enum Crc16Preset", kPresetNames, UnitValue::null_or_empty, index); !status) {
    return status;
  }
  // The lookup is dereferenced unchecked, so each entry of kPresetNames has to be a name that
  // crc16_preset_from_name knows.
  out = *checksum::crc16_preset_from_name(kPresetNames[index]);
  return {};
}

// All six keys are optional to Fields, which lets the rule on their combination be checked
// afterwards with its own messages. `skip` is passed on so that the tag of the array form is not
// read as `preset`.
Status read_crc16(Input content, std::size_t skip, Algorithm& out) {
  std::optional<Crc16Preset> preset;
  std::optional<std::uint16_t> poly;
  std::optional<std::uint16_t> init;
  std::optional<bool> refin;
  std::optional<bool> refout;
  std::optional<std::uint16_t> xorout;
  // The array form takes its values in the order of these calls, after the tag. Explicit
  // parameters there need a null in the place of `preset`.
  auto status = Fields(content, "struct variant AlgorithmRepr::Crc16", skip)
                    .optional("preset", preset, read_preset)
                    .optional("poly", poly)
                    .optional("init", init)
                    .optional("refin", refin)
                    .optional("refout", refout)
                    .optional("xorout", xorout)
                    .read();
  if (!status) return status;
  // This tests presence and not value: `refin` given as false, or `init` given as 0, still counts
  // as a parameter.
  const bool any_parameter = poly || init || refin || refout || xorout;
  if (preset) {
    if (any_parameter) return json::fail(Fault{std::string(kPresetAndParameters), std::nullopt});
    out = Algorithm::Crc16{checksum::crc16_params(*preset)};
    return {};
  }
  // With `poly` and `init` alone, three of the five are empty and the section is refused. The same
  // happens when the record has no keys at all.
  if (!(poly && init && refin && refout && xorout)) {
    return json::fail(Fault{std::string(kPresetOrParameters), std::nullopt});
  }
  // The values are positional, so their order must follow the members of the parameter struct.
  out = Algorithm::Crc16{{*poly, *init, *refin, *refout, *xorout}};
  return {};
}

Status read_algorithm(Input in, Algorithm& out) {
  return read_tagged(in, "internally tagged enum AlgorithmRepr", Tag{"type", kAlgorithmNames},
                     [&out](std::size_t variant, Input content, std::size_t skip) -> Status {
                       // The index is a position in kAlgorithmNames, so that table must keep the
                       // order of Algorithm::Kind.
                       switch (static_cast<Algorithm::Kind>(variant)) {
                         case Algorithm::Kind::None: out = Algorithm::None{}; break;
                         case Algorithm::Kind::Xor: out = Algorithm::Xor{}; break;
                         case Algorithm::Kind::Lrc: out = Algorithm::Lrc{}; break;
                         case Algorithm::Kind::Sum8: out = Algorithm::Sum8{}; break;
                         case Algorithm::Kind::Sum16: out = Algorithm::Sum16{}; break;
                         case Algorithm::Kind::Crc16: return read_crc16(content, skip, out);
                       }
                       // Reads the variants without keys. In the array form anything after the tag
                       // is too much: a tag followed by one value gives "invalid length 1" against
                       // 0 elements.
                       return Fields(content, "unit variant AlgorithmRepr", skip).read();
                     });
}

// Only Binary is tested for, and any other index is read as AsciiHex. A further encoding needs its
// own branch here.
Status read_encoding(Input in, FieldEncoding& out) {
  return read_tagged(in, "internally tagged enum FieldEncoding", Tag{"type", kEncodingNames},
                     [&out](std::size_t variant, Input content, std::size_t skip) -> Status {
                       if (static_cast<FieldEncoding::Kind>(variant) == FieldEncoding::Kind::Binary) {
                         FieldEncoding::Binary binary;
                         auto status = Fields(content, "struct variant FieldEncoding::Binary", skip)
                                           .required("size", binary.size)
                                           .defaulted("big_endian", binary.big_endian)
                                           .read();
                         // `out` is assigned before the status is looked at, so after a failure it
                         // can hold a partly read encoding. Callers must go by the status.
                         out = binary;
                         return status;
                       }
                       FieldEncoding::AsciiHex hex;
                       auto status = Fields(content, "struct variant FieldEncoding::AsciiHex", skip)
                                         .required("digits", hex.digits)
                                         .read();
                       out = hex;
                       return status;
                     });
}

Status read_field(Input in, ChecksumField& out) {
  return Fields(in, "struct ChecksumField")
      .required("offset_from_end", out.offset_from_end)
      .required("encoding", [&out](Input value) { return read_encoding(value, out.encoding); })
      .read();
}

}  // namespace

// In the array form `field` comes last and is required, so both defaulted ranges before it must be
// written out. With three elements, the third would be read as `range_end_from_end`.
Status read_checksum(Input in, ChecksumConfig& out) {
  return Fields(in, "struct ChecksumConfig")
      .required("algorithm", [&out](Input value) { return read_algorithm(value, out.algorithm); })
      .defaulted("range_start", out.range_start)
      .defaulted("range_end_from_end", out.range_end_from_end)
      .required("field", [&out](Input value) { return read_field(value, out.field); })
      .read();
}

}  // namespace brv_weigh::protocol::internal
