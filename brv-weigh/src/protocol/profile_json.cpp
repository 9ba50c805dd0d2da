// Writing a held profile back to a JSON value.
#include "brv_weigh/protocol/profile_json.h"

#include <exception>
#include <optional>
#include <string>

#include "brv_weigh/bytes.h"
#include "protocol/names.h"

namespace brv_weigh::protocol {
namespace {

using nlohmann::json;

// Frame bytes need not be valid UTF-8, which nlohmann's dump() by default demands of strings, so
// they are turned into escaped text first. On the reading side a sample's frame comes in through
// read_byte_string.
json byte_text(bytes::ByteView bytes) { return bytes::escape_bytes(bytes); }
// Text keeps the decimal digits as they are. A JSON number is commonly parsed into a binary
// double, which can't hold a value such as 0.1 exactly.
json decimal_text(const Decimal& value) { return value.to_string(); }

template <class T>
json or_null(const std::optional<T>& value) {
  // An unset value keeps its key and is written as null, where put_if would drop the key. Both
  // branches are spelled as json because the conditional operator needs one common type.
  return value ? json(*value) : json(nullptr);
}

// Puts `key` only when the value is set.
template <class T, class Write>
void put_if(json& object, const char* key, const std::optional<T>& value, Write write) {
  // write gets the bare value, so writers such as byte_text or serial needn't know about
  // optionals.
  if (value) object[key] = write(*value);
}
template <class T>
void put_if(json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// Returning json instead of the bare name lets this serve both as a writer for put_if and as one
// branch of the conditional in indication.
json mode_name(reading::WeightMode mode) { return reading::name(mode); }

// Writes the same six keys whatever is set, with null for an unset optional. The result is an
// object of its own, which ascii_section extends with the match key of a status token.
json indication(const Indication& told) {
  return {{"stable", or_null(told.stable)},
          {"zero", or_null(told.zero)},
          {"overload", told.overload},
          {"underload", told.underload},
          {"mode", told.mode ? mode_name(*told.mode) : json(nullptr)},
          {"error", or_null(told.error)}};
}

// Serves both the decoder-wide format and the one a single field may carry; the caller writes null
// when a field has none.
json number_format(const NumberFormat& format) {
  return {{"decimal_comma", format.decimal_comma},
          {"implied_decimals", format.implied_decimals},
          {"point_overrides_implied", format.point_overrides_implied},
          {"allow_inner_spaces", format.allow_inner_spaces}};
}

json source(const ProfileSource& source) {
  // The double braces matter: nlohmann turns a list into an object when each element is a pair
  // that starts with a string. The writes by key below rely on out being an object. A Generic
  // source matches neither branch and keeps kind alone.
  json out{{"kind", name(source.kind())}};
  if (const auto* published = source.get_if<ProfileSource::Published>()) {
    out["document"] = published->document;
    put_if(out, "section", published->section);
  } else if (const auto* learned = source.get_if<ProfileSource::Learned>()) {
    put_if(out, "notes", learned->notes);
  }
  return out;
}

json serial(const SerialSettings& settings) {
  return {{"baud_rate", settings.baud_rate},
          {"data_bits", settings.data_bits},
          {"parity", serialize(settings.parity)},
          {"stop_bits", settings.stop_bits},
          {"flow_control", name(settings.flow_control)}};
}

json commands(const std::vector<Command>& list) {
  // Starts as an array because a default json is null: an empty list would otherwise come out as
  // null instead of []. Commands keep their order.
  json out = json::array();
  for (const Command& command : list) {
    json entry{{"name", command.name}, {"bytes", byte_text(command.bytes)}, {"read_only", command.read_only}};
    put_if(entry, "description", command.description);
    out.push_back(std::move(entry));
  }
  return out;
}

// The parameters of the chosen method go flat beside the common keys, not into an object of their
// own, so a method's key must not clash with method, max_frame_len, max_buffer_len or
// frame_timeout_ms. A kind that no branch matches is written with the common keys alone.
json framing_section(const framing::FramingConfig& config) {
  using framing::FramingMethod;
  const FramingMethod& method = config.method;
  // The kind number indexes the name table directly, so the table has to follow the order of the
  // enum and have an entry for each kind.
  json out{{"method", internal::kFramingMethodNames[static_cast<std::size_t>(method.kind())]},
           {"max_frame_len", config.max_frame_len},
           {"max_buffer_len", config.max_buffer_len}};
  put_if(out, "frame_timeout_ms", config.frame_timeout_ms);
  if (const auto* delimiter = method.get_if<FramingMethod::Delimiter>()) {
    out["delimiter"] = byte_text(delimiter->delimiter);
    out["keep_delimiter"] = delimiter->keep_delimiter;
  } else if (const auto* stx_etx = method.get_if<FramingMethod::StxEtx>()) {
    out["stx"] = stx_etx->stx;
    out["etx"] = stx_etx->etx;
    out["trailer_len"] = stx_etx->trailer_len;
  } else if (const auto* fixed = method.get_if<FramingMethod::FixedLength>()) {
    out["length"] = fixed->length;
    // start may be unset here and for LengthPrefixed, and is then left out. StartEnd holds it as a
    // plain member and so writes it unconditionally.
    put_if(out, "start", fixed->start, byte_text);
  } else if (const auto* prefixed = method.get_if<FramingMethod::LengthPrefixed>()) {
    put_if(out, "start", prefixed->start, byte_text);
    out["length_offset"] = prefixed->length_offset;
    out["length_size"] = prefixed->length_size;
    out["big_endian"] = prefixed->big_endian;
    out["length_adjust"] = prefixed->length_adjust;
  } else if (const auto* start_end = method.get_if<FramingMethod::StartEnd>()) {
    out["start"] = byte_text(start_end->start);
    out["end"] = byte_text(start_end->end);
  } else if (const auto* gap = method.get_if<FramingMethod::SilenceGap>()) {
    out["gap_ms"] = gap->gap_ms;
  }
  return out;
}

// Builds the two tagged parts first and then nests them: algorithm goes to the top level and the
// encoding goes inside field. Each part begins with its type, and further keys follow only for the
// kinds that have a branch here. The type names come from tables indexed by kind number, which
// have to stay in enum order.
json checksum_section(const checksum::ChecksumConfig& config) {
  using checksum::Algorithm;
  using checksum::FieldEncoding;
  json algorithm{{"type", internal::kAlgorithmNames[static_cast<std::size_t>(config.algorithm.kind())]}};
  if (const auto* crc = config.algorithm.get_if<Algorithm::Crc16>()) {
    algorithm["poly"] = crc->params.poly;
    algorithm["init"] = crc->params.init;
    algorithm["refin"] = crc->params.refin;
    algorithm["refout"] = crc->params.refout;
    algorithm["xorout"] = crc->params.xorout;
  }
  const FieldEncoding& encoding = config.field.encoding;
  json encoded{{"type", internal::kEncodingNames[static_cast<std::size_t>(encoding.kind())]}};
  if (const auto* hex = encoding.get_if<FieldEncoding::AsciiHex>()) {
    encoded["digits"] = hex->digits;
  } else if (const auto* binary = encoding.get_if<FieldEncoding::Binary>()) {
    encoded["size"] = binary->size;
    encoded["big_endian"] = binary->big_endian;
  }
  // Both parts are moved into the result, which nlohmann takes over without copying the subtree,
  // so neither may be used after this point.
  return {{"algorithm", std::move(algorithm)},
          {"range_start", config.range_start},
          {"range_end_from_end", config.range_end_from_end},
          {"field", {{"offset_from_end", config.field.offset_from_end}, {"encoding", std::move(encoded)}}}};
}

// The separator takes one of three shapes. A Text separator holding ";" gives {"text": ";"}, an
// AnyOf holding ",;" gives {"any_of": ",;"}, and the remaining kind is the bare string
// "whitespace". A layout that is neither Tokens nor Regex is written with kind alone.
json layout(const AsciiLayout& layout) {
  json out{{"kind", name(layout.kind())}};
  if (const auto* tokens = layout.get_if<AsciiLayout::Tokens>()) {
    if (const auto* text = tokens->separator.get_if<TokenSeparator::Text>()) {
      out["separator"] = {{"text", text->text}};
    } else if (const auto* any_of = tokens->separator.get_if<TokenSeparator::AnyOf>()) {
      out["separator"] = {{"any_of", any_of->characters}};
    } else {
      // Also the landing place for a separator kind added later, unless it gets a branch of its
      // own above.
      out["separator"] = "whitespace";
    }
  } else if (const auto* regex = layout.get_if<AsciiLayout::Regex>()) {
    out["pattern"] = regex->pattern;
  }
  return out;
}

// The single outer key tells which kind is held. Start 2 with len 7 gives {"bytes": {"start": 2,
// "len": 7}}, and token index 3 gives {"token": 3}.
json location(const FieldLocation& at) {
  if (const auto* bytes = at.get_if<FieldLocation::Bytes>()) {
    return {{"bytes", {{"start", bytes->start}, {"len", bytes->len}}}};
  }
  if (const auto* token = at.get_if<FieldLocation::Token>()) return {{"token", token->index}};
  // Bytes and Token have returned by now, so Group must be the kind held. The pointer is used
  // without a test, and a new kind therefore needs its own branch before this line.
  return {{"group", at.get_if<FieldLocation::Group>()->name}};
}

// Shared by the ASCII status bits and the binary flags. The binary side adds its offset to the
// returned object afterwards.
json bit_rule(std::uint8_t mask, const std::optional<std::uint8_t>& equals, const Indication& set_means,
              const Indication& clear_means) {
  return {{"mask", mask}, {"equals", or_null(equals)}, {"set_means", indication(set_means)},
          {"clear_means", indication(clear_means)}};
}

// Turns the three lists into arrays first, keeping their order, and then moves them into one flat
// object. The format key sits in that same object beside the settings, not around them.
json ascii_section(const AsciiConfig& ascii) {
  json fields = json::array();
  for (const AsciiField& field : ascii.fields) {
    fields.push_back({{"role", name(field.role)},
                      {"at", location(field.at)},
                      {"strip_prefix", or_null(field.strip_prefix)},
                      {"strip_suffix", or_null(field.strip_suffix)},
                      {"optional", field.optional},
                      {"number", field.number ? number_format(*field.number) : json(nullptr)}});
  }
  json tokens = json::array();
  for (const StatusToken& token : ascii.status_tokens) {
    // The token's indication is the base object and match is added to it, so all the keys lie on
    // one level. read_status_token expects this flat shape, unlike the bit rules, where set_means
    // and clear_means are nested objects.
    json entry = indication(token.indication);
    entry["match"] = token.match;
    tokens.push_back(std::move(entry));
  }
  json bits = json::array();
  for (const BitRule& rule : ascii.status_bits) bits.push_back(bit_rule(rule.mask, rule.equals, rule.set_means, rule.clear_means));
  return {{"format", name(DecoderConfig::Kind::Ascii)},
          {"layout", layout(ascii.layout)},
          {"fields", std::move(fields)},
          {"number", number_format(ascii.number)},
          {"status_tokens", std::move(tokens)},
          {"status_ignore_case", ascii.status_ignore_case},
          {"allow_unknown_status", ascii.allow_unknown_status},
          {"status_bits", std::move(bits)},
          {"overload_values", ascii.overload_values},
          {"underload_values", ascii.underload_values},
          {"error_pattern", or_null(ascii.error_pattern)},
          {"max_frame_len", or_null(ascii.max_frame_len)}};
}

// An unset sign is written as null, so the caller can place the result under its key without
// testing the optional itself.
json sign(const std::optional<SignSource>& sign) {
  if (!sign) return nullptr;
  if (const auto* flag = sign->get_if<SignSource::Flag>()) {
    return {{"flag", {{"offset", flag->offset}, {"mask", flag->mask}}}};
  }
  // With Flag handled above, MsbMask is the one kind left, which is why the pointer is used
  // without a test. A third kind would have to be handled before this.
  return {{"msb_mask", sign->get_if<SignSource::MsbMask>()->mask}};
}

json bcd_sign(const std::optional<BcdSignNibble>& nibble) {
  if (!nibble) return nullptr;
  return {{"position", name(nibble->position)}, {"positive", nibble->positive}, {"negative", nibble->negative}};
}

// Each field gets the same set of keys whatever its kind, with null where an optional setting is
// absent. A written null for len or big_endian thus stays distinct from a stated 0 or false.
json binary_section(const BinaryConfig& binary) {
  json fields = json::array();
  for (const BinaryField& field : binary.fields) {
    fields.push_back({{"role", name(field.role)},
                      {"offset", field.offset},
                      {"kind", name(field.kind)},
                      {"len", or_null(field.len)},
                      {"big_endian", or_null(field.big_endian)},
                      {"decimals", field.decimals},
                      {"scale_factor", field.scale_factor ? decimal_text(*field.scale_factor) : json(nullptr)},
                      {"sign", sign(field.sign)},
                      {"float_decimals", or_null(field.float_decimals)},
                      {"bcd_sign", bcd_sign(field.bcd_sign)},
                      {"ascii_zone_allowed", field.ascii_zone_allowed},
                      {"number", field.number ? number_format(*field.number) : json(nullptr)}});
  }
  json flags = json::array();
  for (const FlagRule& rule : binary.flags) {
    // Starts from the shape shared with the ASCII bit rules and adds offset, which FlagRule has in
    // addition.
    json entry = bit_rule(rule.mask, rule.equals, rule.set_means, rule.clear_means);
    entry["offset"] = rule.offset;
    flags.push_back(std::move(entry));
  }
  return {{"format", name(DecoderConfig::Kind::Binary)},
          {"big_endian", binary.big_endian},
          {"max_frame_len", or_null(binary.max_frame_len)},
          {"fields", std::move(fields)},
          {"flags", std::move(flags)},
          {"unit", binary.unit ? json{{"offset", binary.unit->offset}, {"len", binary.unit->len}} : json(nullptr)}};
}

json decoder_section(const DecoderConfig& decoder) {
  if (const auto* binary = decoder.get_if<BinaryConfig>()) return binary_section(*binary);
  // Anything not binary is taken to be ASCII, and the pointer is used without a test. A third
  // decoder type needs a branch before this line.
  return ascii_section(*decoder.get_if<AsciiConfig>());
}

json units_section(const UnitConfig& units) {
  // An explicit object, so that a configuration without texts gives {} and not null.
  json map = json::object();
  for (const auto& [text, unit] : units.map) map[text] = reading::name(unit);
  return {{"map", std::move(map)},
          {"case_insensitive", units.case_insensitive},
          {"default_unit", units.default_unit ? json(reading::name(*units.default_unit)) : json(nullptr)},
          {"accept_canonical", units.accept_canonical}};
}

json stability_section(const stability::StabilityConfig& config) {
  return {{"samples", config.samples},
          {"window_ms", config.window_ms},
          {"max_variation", decimal_text(config.max_variation)},
          {"min_stable_ms", config.min_stable_ms},
          {"max_sample_age_ms", config.max_sample_age_ms}};
}

// Writes only what the sample states, so an expectation with nothing set becomes {}. That reads
// back, because read_expectation requires no key.
json expectation(const Expectation& expect) {
  json out = json::object();
  // A false flag is left out, as read_expectation takes rejected and no_value as defaulted keys.
  // The optional booleans further down differ: for them a stated false is written, since it isn't
  // the same as unset.
  if (expect.rejected) out["rejected"] = true;
  put_if(out, "value", expect.value, decimal_text);
  if (expect.no_value) out["no_value"] = true;
  // The lambda wraps the unit's name in json; the bare name function isn't passed because put_if
  // has to deduce the type of its writer.
  put_if(out, "unit", expect.unit, [](reading::Unit unit) { return json(reading::name(unit)); });
  put_if(out, "mode", expect.mode, mode_name);
  put_if(out, "stable", expect.stable);
  put_if(out, "status", expect.status, [](reading::ReadingStatus::Kind kind) { return json(reading::name(kind)); });
  put_if(out, "gross", expect.gross, decimal_text);
  put_if(out, "net", expect.net, decimal_text);
  put_if(out, "tare", expect.tare, decimal_text);
  put_if(out, "zero", expect.zero);
  put_if(out, "negative", expect.negative);
  return out;
}

// frame and expect are written for each sample, matching the two keys that read_sample requires;
// only description may be missing.
json samples(const std::vector<Sample>& list) {
  json out = json::array();
  for (const Sample& sample : list) {
    json entry{{"frame", byte_text(sample.frame)}, {"expect", expectation(sample.expect)}};
    put_if(entry, "description", sample.description);
    out.push_back(std::move(entry));
  }
  return out;
}

// Sets the unconditional keys first and adds the rest only when there is something to say. All the
// keys that read_profile requires are in the first group, so an absent optional part can't make
// the result unreadable for want of a key.
json profile_value(const Profile& profile) {
  json out{{"schema_version", profile.schema_version},
           {"id", profile.id},
           {"version", profile.version},
           {"name", profile.name},
           {"source", source(profile.source)},
           {"status", serialize(profile.status)},
           {"mode", profile.mode.serialize()},
           {"framing", framing_section(profile.framing)},
           {"decoder", decoder_section(profile.decoder)},
           {"units", units_section(profile.units)}};
  put_if(out, "description", profile.description);
  put_if(out, "manufacturer", profile.manufacturer);
  put_if(out, "model", profile.model);
  put_if(out, "serial", profile.serial, serial);
  // An empty list drops the key instead of writing []. read_profile takes commands as defaulted,
  // and samples below works the same way.
  if (!profile.commands.empty()) out["commands"] = commands(profile.commands);
  put_if(out, "checksum", profile.checksum, checksum_section);
  put_if(out, "stability", profile.stability, stability_section);
  if (!profile.samples.empty()) out["samples"] = samples(profile.samples);
  return out;
}

}  // namespace

json serialize(ProfileStatus status) { return name(status); }
json serialize(Parity parity) { return name(parity); }

// A mode that is neither Poll nor OnDemand is written with kind alone. OnDemand shares command and
// response_timeout_ms with Poll but has no interval or retry count to write.
json CommMode::serialize() const {
  json out{{"kind", name(kind())}};
  if (const auto* poll = get_if<Poll>()) {
    out["command"] = poll->command;
    out["interval_ms"] = poll->interval_ms;
    out["response_timeout_ms"] = poll->response_timeout_ms;
    out["retries"] = poll->retries;
  } else if (const auto* on_demand = get_if<OnDemand>()) {
    out["command"] = on_demand->command;
    out["response_timeout_ms"] = on_demand->response_timeout_ms;
  }
  return out;
}

// Exceptions derived from std::exception, such as a failed allocation or a JSON type error, are
// turned into an error string, so callers get one way of failing. Turning the returned value into
// text happens outside this try, and an exception from dump() is the caller's to handle.
std::expected<json, std::string> Profile::serialize() const {
  try {
    return profile_value(*this);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("could not write the profile: ") + e.what());
  }
}

}  // namespace brv_weigh::protocol
