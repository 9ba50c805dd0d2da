// Reading the keys of an ASCII decoder section.
#include "protocol/names.h"
#include "protocol/sections.h"

namespace brv_weigh::protocol::internal {
namespace {

// These describe what a choice carries. They fill the carries arrays below, which run parallel to
// the name tables given to read_choice.
constexpr std::string_view kNewtype = "newtype variant";
constexpr std::string_view kStruct = "struct variant";

// Text and AnyOf carry a string and are stored by the callback, while Whitespace carries nothing
// and is stored after read_choice has reported its index. The number given as choice or index is
// cast to Kind, so kSeparatorNames and carries have to follow the order of that enum.
Status read_separator(Input in, TokenSeparator& out) {
  static constexpr std::string_view carries[] = {"", kNewtype, kNewtype};
  std::size_t index = 0;
  auto status = read_choice(in, "enum TokenSeparator", kSeparatorNames, carries, UnitValue::null_or_empty, index,
                            [&out](std::size_t choice, Input value) -> Status {
                              std::string text;
                              auto read = json::read_json(value, text);
                              // Anything that isn't Text becomes AnyOf here, so a new kind that
                              // carries a value needs its own branch.
                              if (static_cast<TokenSeparator::Kind>(choice) == TokenSeparator::Kind::Text) {
                                out = TokenSeparator::Text{std::move(text)};
                              } else {
                                out = TokenSeparator::AnyOf{std::move(text)};
                              }
                              // Returned only after text has been moved into out, so on failure
                              // out may hold an incomplete separator and the Status decides.
                              return read;
                            });
  // index starts at 0 and says something only after a successful read, so status has to be tested
  // first. Without this step a separator object that held another kind before would keep it.
  if (status && static_cast<TokenSeparator::Kind>(index) == TokenSeparator::Kind::Whitespace) {
    out = TokenSeparator::Whitespace{};
  }
  return status;
}

// The variant index is cast to Kind, so kLayoutNames must list the layouts in enum order. Each
// case fills a local value and hands it to out even when its read failed, which leaves the
// returned Status as the one sign of success.
Status read_layout(Input in, AsciiLayout& out) {
  return read_tagged(in, "internally tagged enum AsciiLayout", Tag{"kind", kLayoutNames, true},
                     [&out](std::size_t variant, Input content, std::size_t skip) -> Status {
                       switch (static_cast<AsciiLayout::Kind>(variant)) {
                         case AsciiLayout::Kind::Fixed:
                           // Fixed has no settings of its own, but the record still goes through a
                           // Fields without declared keys, as the other layouts do with theirs.
                           out = AsciiLayout::Fixed{};
                           return Fields(content, "unit variant AsciiLayout::Fixed", skip).read();
                         case AsciiLayout::Kind::Tokens: {
                           AsciiLayout::Tokens tokens;
                           auto status = Fields(content, "struct variant AsciiLayout::Tokens", skip)
                                             .required("separator",
                                                       [&tokens](Input value) {
                                                         return read_separator(value, tokens.separator);
                                                       })
                                             .read();
                           out = std::move(tokens);
                           return status;
                         }
                         case AsciiLayout::Kind::Regex: {
                           AsciiLayout::Regex regex;
                           auto status = Fields(content, "struct variant AsciiLayout::Regex", skip)
                                             .required("pattern", regex.pattern)
                                             .read();
                           out = std::move(regex);
                           return status;
                         }
                       }
                       return {};
                     });
}

// The reading side of the shapes that location writes: {"token": 3} ends in the Token case with
// index 3, and {"bytes": {"start": 2, "len": 7}} fills both members of Bytes. Each kind carries a
// value and is stored by the callback, so index is needed only for the call and no step follows as
// in read_separator.
Status read_location(Input in, FieldLocation& out) {
  static constexpr std::string_view carries[] = {kStruct, kNewtype, kNewtype};
  std::size_t index = 0;
  return read_choice(in, "enum FieldLocation", kLocationNames, carries, UnitValue::null_or_empty, index,
                     [&out](std::size_t choice, Input value) -> Status {
                       switch (static_cast<FieldLocation::Kind>(choice)) {
                         case FieldLocation::Kind::Bytes: {
                           FieldLocation::Bytes bytes;
                           // Both keys are required, so a range can't be given by its start alone.
                           auto status = Fields(value, "struct variant FieldLocation::Bytes")
                                             .required("start", bytes.start)
                                             .required("len", bytes.len)
                                             .read();
                           out = bytes;
                           return status;
                         }
                         case FieldLocation::Kind::Token: {
                           FieldLocation::Token token;
                           auto status = json::read_json(value, token.index);
                           out = token;
                           return status;
                         }
                         case FieldLocation::Kind::Group: {
                           FieldLocation::Group group;
                           auto status = json::read_json(value, group.name);
                           out = std::move(group);
                           return status;
                         }
                       }
                       return {};
                     });
}

// strip_prefix, strip_suffix and number stay unset when not given, and the writer then puts null
// for them. The field's own number format is optional, whereas the decoder-wide one in
// read_ascii_config is a plain member.
Status read_field(Input in, AsciiField& out) {
  return Fields(in, "struct AsciiField")
      .required("role",
                [&out](Input value) {
                  return read_name_as(value, "enum AsciiFieldRole", kAsciiRoleNames, UnitValue::null_or_empty, out.role);
                })
      .required("at", [&out](Input value) { return read_location(value, out.at); })
      .optional("strip_prefix", out.strip_prefix)
      .optional("strip_suffix", out.strip_suffix)
      .defaulted("optional", out.optional)
      .optional("number", out.number, read_number_format)
      .read();
}

// A named Fields is needed because two places add keys to it: match is declared here and
// indication_keys adds those of the indication. They all belong to one flat object, so none of the
// indication's keys may be called match.
Status read_status_token(Input in, StatusToken& out) {
  Fields fields(in, "struct StatusToken");
  fields.defaulted("match", out.match);
  return indication_keys(fields, out.indication).read();
}

// mask alone is enough for a valid rule. Here the two indications are nested objects with their
// own reader, not keys of the rule itself as in a status token.
Status read_bit_rule(Input in, BitRule& out) {
  return Fields(in, "struct BitRule")
      .required("mask", out.mask)
      .optional("equals", out.equals)
      .defaulted("set_means", [&out](Input value) { return read_indication(value, out.set_means); })
      .defaulted("clear_means", [&out](Input value) { return read_indication(value, out.clear_means); })
      .read();
}

}  // namespace

// Only layout and fields are required; the other settings may be left out. skip is passed on to
// Fields because content is the decoder record itself, in which format lies beside these keys. The
// lists of records go through read_list with the reader for one element.
Status read_ascii_config(Input content, std::size_t skip, AsciiConfig& out) {
  return Fields(content, "struct AsciiConfig", skip)
      .required("layout", [&out](Input value) { return read_layout(value, out.layout); })
      .required("fields", [&out](Input value) { return read_list(value, out.fields, read_field); })
      .defaulted("number", [&out](Input value) { return read_number_format(value, out.number); })
      .defaulted("status_tokens", [&out](Input value) { return read_list(value, out.status_tokens, read_status_token); })
      .defaulted("status_ignore_case", out.status_ignore_case)
      .defaulted("allow_unknown_status", out.allow_unknown_status)
      .defaulted("status_bits", [&out](Input value) { return read_list(value, out.status_bits, read_bit_rule); })
      .defaulted("overload_values", out.overload_values)
      .defaulted("underload_values", out.underload_values)
      .optional("error_pattern", out.error_pattern)
      .optional("max_frame_len", out.max_frame_len)
      .read();
}

}  // namespace brv_weigh::protocol::internal
