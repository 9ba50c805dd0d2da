// Reading a whole profile document: the top-level record, and the sections that belong to no
// other reader (`source`, `status`, `units`, `stability`, `samples`).
#include "brv_weigh/protocol/profile.h"

#include <fmt/format.h>

#include "protocol/names.h"
#include "protocol/sections.h"

namespace brv_weigh::protocol {
namespace internal {
namespace {

// The callback gets the index of the matched name and casts it straight to Kind, so kSourceNames
// has to list its names in the order of that enum. content and skip go on unchanged to the Fields
// that reads the rest of the record. A variant's failing Status is returned after out has been
// set, so out is meaningful only when the Status is good.
Status read_source(Input in, ProfileSource& out) {
  return read_tagged(in, "internally tagged enum ProfileSource", Tag{"kind", kSourceNames},
                     [&out](std::size_t variant, Input content, std::size_t skip) -> Status {
                       switch (static_cast<ProfileSource::Kind>(variant)) {
                         case ProfileSource::Kind::Generic:
                           // Generic carries no data, yet a Fields with no keys declared still
                           // runs over the record, so its remaining content goes through the same
                           // reader as that of the other kinds.
                           out = ProfileSource::Generic{};
                           return Fields(content, "unit variant ProfileSource::Generic", skip).read();
                         case ProfileSource::Kind::Published: {
                           ProfileSource::Published published;
                           auto status = Fields(content, "struct variant ProfileSource::Published", skip)
                                             .required("document", published.document)
                                             .optional("section", published.section)
                                             .read();
                           // The move happens on failure too. status was taken before it, so the
                           // result doesn't depend on what is left in published.
                           out = std::move(published);
                           return status;
                         }
                         case ProfileSource::Kind::Learned: {
                           ProfileSource::Learned learned;
                           auto status = Fields(content, "struct variant ProfileSource::Learned", skip)
                                             .optional("notes", learned.notes)
                                             .read();
                           out = std::move(learned);
                           return status;
                         }
                       }
                       // Reached only by an index that none of the cases handles; out then keeps
                       // the value it came in with.
                       return {};
                     });
}

Status read_unit(Input in, reading::Unit& out) {
  return read_name_as(in, "enum Unit", kUnitNames, UnitValue::null_only, out);
}

Status read_units(Input in, UnitConfig& out) {
  return Fields(in, "struct UnitConfig")
      .defaulted("map",
                 [&out](Input value) {
                   // The entries given replace what the map held before rather than adding to it.
                   // Clearing has to come first, because the callback below inserts straight into
                   // out.map.
                   out.map.clear();
                   // A text given twice keeps its last unit.
                   return json::read_map(value, "a map", [&out](std::string_view text, Input unit) -> Status {
                     reading::Unit read{};
                     // A bad unit leaves the callback before the insert, so the initial value of
                     // read never gets into the map.
                     if (auto status = read_unit(unit, read); !status) return status;
                     // text is only a view, so the key is copied into a string that the map owns.
                     out.map.insert_or_assign(std::string(text), read);
                     return {};
                   });
                 })
      .defaulted("case_insensitive", out.case_insensitive)
      .optional("default_unit", out.default_unit, read_unit)
      .defaulted("accept_canonical", out.accept_canonical)
      .read();
}

// All five keys are required, so a stability section can't be given in part; a profile without one
// leaves the whole section out. max_variation needs its own reader because the writer puts
// decimals out as text, not as a JSON number.
Status read_stability(Input in, stability::StabilityConfig& out) {
  return Fields(in, "struct StabilityConfig")
      .required("samples", out.samples)
      .required("window_ms", out.window_ms)
      .required("max_variation", [&out](Input value) { return read_decimal(value, out.max_variation); })
      .required("min_stable_ms", out.min_stable_ms)
      .required("max_sample_age_ms", out.max_sample_age_ms)
      .read();
}

// No key is required, so a sample states just the results it cares about. The optional members
// keep "not stated" apart from a stated false or zero, while rejected and no_value are plain
// flags.
Status read_expectation(Input in, Expectation& out) {
  return Fields(in, "struct Expectation")
      .defaulted("rejected", out.rejected)
      .optional("value", out.value, read_decimal)
      .defaulted("no_value", out.no_value)
      .optional("unit", out.unit, read_unit)
      .optional("mode", out.mode,
                [](Input value, reading::WeightMode& mode) { return read_weight_mode(value, UnitValue::null_only, mode); })
      .optional("stable", out.stable)
      .optional("status", out.status,
                [](Input value, reading::ReadingStatus::Kind& status) {
                  return read_name_as(value, "enum ReadingStatus", kReadingStatusNames, UnitValue::null_only, status);
                })
      .optional("gross", out.gross, read_decimal)
      .optional("net", out.net, read_decimal)
      .optional("tare", out.tare, read_decimal)
      .optional("zero", out.zero)
      .optional("negative", out.negative)
      .read();
}

Status read_sample(Input in, Sample& out) {
  return Fields(in, "struct Sample")
      .required("frame", [&out](Input value) { return read_byte_string(value, out.frame); })
      .optional("description", out.description)
      .required("expect", [&out](Input value) { return read_expectation(value, out.expect); })
      .read();
}

// A section held as a plain member is read by a callback that captures out, while optional() gets
// the member and a separate reader for the value inside it. The writer drops commands and samples
// when they are empty, so both have to stay defaulted here, or profiles it wrote could no longer
// be read.
Status read_profile(Input in, Profile& out) {
  return Fields(in, "struct Profile")
      .required("schema_version", out.schema_version)
      .required("id", out.id)
      .required("version", out.version)
      .required("name", out.name)
      .optional("description", out.description)
      .optional("manufacturer", out.manufacturer)
      .optional("model", out.model)
      .required("source", [&out](Input value) { return read_source(value, out.source); })
      .defaulted("status",
                 [&out](Input value) {
                   return read_name_as(value, "enum ProfileStatus", kStatusNames, UnitValue::null_only, out.status);
                 })
      .optional("serial", out.serial, read_serial)
      .required("mode", [&out](Input value) { return read_mode(value, out.mode); })
      .defaulted("commands", [&out](Input value) { return read_list(value, out.commands, read_command); })
      .required("framing", [&out](Input value) { return read_framing(value, out.framing); })
      .optional("checksum", out.checksum, read_checksum)
      .required("decoder", [&out](Input value) { return read_decoder(value, out.decoder); })
      .defaulted("units", [&out](Input value) { return read_units(value, out.units); })
      .optional("stability", out.stability, read_stability)
      .defaulted("samples", [&out](Input value) { return read_list(value, out.samples, read_sample); })
      .read();
}

}  // namespace
}  // namespace internal

// Both ways to fail, by size and by content, come back as ProfileError::Parse, so a caller can
// tell them apart only by the message.
std::expected<Profile, error::ProfileError> Profile::from_json(std::string_view text) {
  using Failure = std::unexpected<error::ProfileError>;
  // Checked before parsing, so an oversized text costs no parse at all. A text of exactly
  // kMaxProfileBytes still passes.
  if (text.size() > kMaxProfileBytes) {
    return Failure(error::ProfileError::Parse{fmt::format("profile is larger than {} bytes", kMaxProfileBytes)});
  }
  Profile profile;
  const json::Limits limits{.max_depth = kMaxProfileDepth};
  auto read = json::read_text(text, limits, [&profile](json::Input in) { return internal::read_profile(in, profile); });
  // The readers can leave a half-filled profile behind, so it has to be dropped here on failure
  // and is returned only once the whole read has succeeded.
  if (!read) return Failure(error::ProfileError::Parse{std::move(read).error()});
  return profile;
}

}  // namespace brv_weigh::protocol
