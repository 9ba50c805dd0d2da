// Validation of a whole profile before it is registered: every check runs, every failure is kept.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brv_weigh/protocol/decoder.h"
#include "brv_weigh/protocol/registry.h"
#include "brv_weigh/transport/serial.h"
#include "internal/text.h"

namespace brv_weigh::protocol {
namespace {

using Messages = std::vector<std::string>;
using brv_weigh::internal::trim_unicode_white_space;

constexpr std::uint32_t kSchemaVersion = 1;
constexpr std::size_t kMaxIdBytes = 64;
// Counted with `char_count`, while ids are limited by `size()` in bytes; an accepted id is pure
// ASCII, so for it the two measures agree.
constexpr std::size_t kMaxNameChars = 200;
constexpr std::size_t kMaxCommandBytes = 256;

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

// Accepts `scale-2` and `a--b`, rejects `-scale` and `Scale`: hyphens are barred only at the two
// ends.
bool is_valid_id(std::string_view id) {
  // The empty test must stay first, because `front()` and `back()` on an empty view are undefined.
  if (id.empty() || id.size() > kMaxIdBytes || id.front() == '-' || id.back() == '-') return false;
  return std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Appends to `out` and carries on after a failure, as the other checks do, so one bad field never
// hides another.
void check_identity(Messages& out, const Profile& profile) {
  if (profile.schema_version != kSchemaVersion) {
    out.push_back(fmt::format("schema_version must be {}, not {}", kSchemaVersion, profile.schema_version));
  }
  if (!is_valid_id(profile.id)) out.push_back("id must be 1 to 64 lowercase letters, digits and inner `-`");
  if (profile.version == 0) out.push_back("version starts at 1");
  if (is_blank(profile.name) || brv_weigh::internal::char_count(profile.name) > kMaxNameChars) {
    out.push_back("name must be 1 to 200 characters");
  }
  // Presence alone counts: a manufacturer or model that is set but empty still makes the profile
  // name a maker.
  const bool names_maker = profile.manufacturer.has_value() || profile.model.has_value();
  if (names_maker && profile.source.kind() == ProfileSource::Kind::Generic) {
    out.push_back("a profile naming a manufacturer or model must cite its source (published or learned)");
  }
  // Independent of the source check above, so a `generic-` id with a maker and a generic source
  // yields both messages.
  if (names_maker && profile.id.starts_with("generic-")) {
    out.push_back("a generic-* profile may not name a manufacturer or model");
  }
  // `get_if` answers null for the other kinds of source, so the title is demanded of published
  // ones alone.
  if (const auto* published = profile.source.get_if<ProfileSource::Published>(); published && is_blank(published->document)) {
    out.push_back("a published source needs the document title");
  }
}

void check_commands(Messages& out, const Profile& profile) {
  if (profile.commands.size() > kMaxCommands) out.push_back(fmt::format("at most {} commands are allowed", kMaxCommands));
  // Each command is compared only with those before it, so a repeat is reported at its later
  // place: three commands of one name give two messages. Names are compared exactly, so `Zero` and
  // `zero` may both exist. The number of comparisons grows with the square of the list, and a list
  // over the limit is still walked in full.
  for (std::size_t i = 0; i < profile.commands.size(); ++i) {
    const Command& command = profile.commands[i];
    // Blank names are caught before the duplicate test, so two of them are reported as missing
    // names and not as duplicates.
    if (is_blank(command.name)) {
      out.push_back("every command needs a name");
    } else if (std::any_of(profile.commands.begin(), profile.commands.begin() + static_cast<std::ptrdiff_t>(i),
                           [&command](const Command& earlier) { return earlier.name == command.name; })) {
      out.push_back(fmt::format("command `{}` is defined twice", command.name));
    }
    // Stands outside the name branches, so one command can fail for its name and its length
    // together.
    if (command.bytes.empty() || command.bytes.size() > kMaxCommandBytes) {
      out.push_back(fmt::format("command `{}` must be 1 to {} bytes", command.name, kMaxCommandBytes));
    }
  }
}

// Resolves the mode's command by exact name. If the profile defines that name twice, the first
// definition decides whether it counts as `read_only`.
void check_mode_command(Messages& out, const Profile& profile, const std::string& name) {
  const auto found = std::ranges::find(profile.commands, name, &Command::name);
  if (found == profile.commands.end()) {
    out.push_back(fmt::format("mode uses command `{}`, which is not defined", name));
  } else if (!found->read_only) {
    out.push_back(fmt::format("mode sends command `{}` automatically, so it must be read_only", name));
  }
}

// The zero limits and the command are checked for polling and on-demand modes; for any other mode
// both `get_if` calls answer null and nothing is added.
void check_mode(Messages& out, const Profile& profile) {
  if (const auto* poll = profile.mode.get_if<CommMode::Poll>()) {
    if (poll->interval_ms == 0 || poll->response_timeout_ms == 0) {
      out.push_back("polling needs an interval and a response timeout above zero");
    }
    // Equal values pass: an interval of 500 allows a timeout of 500 but not 501. An interval of 0
    // with a timeout of 200 gives this message as well as the one above.
    if (poll->response_timeout_ms > poll->interval_ms) {
      out.push_back("the polling response timeout must not exceed the interval");
    }
    check_mode_command(out, profile, poll->command);
  } else if (const auto* on_demand = profile.mode.get_if<CommMode::OnDemand>()) {
    if (on_demand->response_timeout_ms == 0) out.push_back("on-demand reads need a response timeout above zero");
    check_mode_command(out, profile, on_demand->command);
  }
}

// The faults of the unit map, joined; empty when there is none.
std::string unit_map_faults(const UnitConfig& units) {
  Messages faults;
  for (const auto& [key, unit] : units.map) {
    // Trimming can only shorten the view, so a size different from the key's means white space at
    // an end. A key made of white space alone counts as empty.
    const std::string_view trimmed = trim_unicode_white_space(key);
    if (trimmed.empty()) {
      faults.push_back("unit map has an empty key");
    } else if (trimmed.size() != key.size()) {
      faults.push_back(fmt::format("unit map key `{}` has surrounding whitespace", key));
    }
  }
  // Keys that are distinct as written can become equal once lowered. `KG` and `kg` both mapped to
  // kilograms are harmless; mapped to different units, the lookup would be ambiguous, so that is a
  // fault.
  if (units.case_insensitive) {
    // Holds each lowered key with a pointer to its map entry, so messages can quote the original
    // spelling. The pointers stay good because the map is not changed here.
    std::vector<std::pair<std::string, const std::pair<const std::string, reading::Unit>*>> seen;
    for (const auto& entry : units.map) {
      std::string lowered = brv_weigh::internal::to_lower(entry.first);
      const auto earlier = std::ranges::find(seen, lowered, &decltype(seen)::value_type::first);
      if (earlier == seen.end()) {
        // Only the first entry of each lowered spelling is stored; later ones are compared with it
        // and not with each other.
        seen.emplace_back(std::move(lowered), &entry);
      } else if (earlier->second->second != entry.second) {
        faults.push_back(fmt::format("unit map keys `{}` and `{}` differ only in case but map to different units",
                                     earlier->second->first, entry.first));
      }
    }
  }
  std::string text;
  for (std::size_t i = 0; i < faults.size(); ++i) text += (i > 0 ? "; " : "") + faults[i];
  return text;
}

// Leaves the rules of each section to its own `validate()` and prefixes the answer with the
// section's name. A section adds at most one message, and an optional section that is absent is
// skipped.
void check_sections(Messages& out, const Profile& profile) {
  if (auto framing = profile.framing.validate(); !framing) {
    // The framing error is wrapped in `error::Error` first to obtain its text; the other sections'
    // errors offer `text()` directly.
    out.push_back("framing: " + error::Error(error::Error::Framing{framing.error()}).text());
  }
  if (profile.checksum) {
    if (auto checksum = profile.checksum->validate(); !checksum) out.push_back("checksum: " + checksum.error().text());
  }
  if (auto decoder = profile.decoder.validate(); !decoder) out.push_back("decoder: " + decoder.error().text());
  if (auto faults = unit_map_faults(profile.units); !faults.empty()) {
    out.push_back("units: " + error::Error(error::Error::Config{std::move(faults)}).text());
  }
  if (profile.stability) {
    if (auto stability = profile.stability->validate(); !stability) out.push_back("stability: " + stability.error().text());
  }
  if (profile.serial) {
    // Builds a temporary transport configuration so that the serial settings meet the transport's
    // own rules instead of a second copy of them. `"profile"` merely fills the first argument.
    transport::SerialConfig serial("profile", profile.serial->baud_rate);
    serial.data_bits = profile.serial->data_bits;
    // The profile's and the transport's enumerations list the same choices in the same order.
    serial.parity = static_cast<transport::Parity>(profile.serial->parity);
    serial.stop_bits = profile.serial->stop_bits;
    serial.flow_control = static_cast<transport::FlowControl>(profile.serial->flow_control);
    if (auto checked = serial.validate(); !checked) out.push_back("serial: " + checked.error().text());
  }
  // Only the number of samples is checked here, not what they contain.
  if (profile.samples.size() > kMaxSamples) out.push_back(fmt::format("at most {} samples are allowed", kMaxSamples));
}

}  // namespace

// An empty result means the profile passed; otherwise the messages stand in the order of the calls
// below.
std::vector<std::string> validate_profile(const Profile& profile) {
  Messages messages;
  check_identity(messages, profile);
  check_commands(messages, profile);
  check_mode(messages, profile);
  check_sections(messages, profile);
  return messages;
}

}  // namespace brv_weigh::protocol
