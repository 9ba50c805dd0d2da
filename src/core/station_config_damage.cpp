/*
 * Finds out whether the settings file breaks a rule that a read applies and, if so, renames it
 * away and words the outcome for the log and the operator. The finding comes first, as a short
 * phrase. The rename follows, and its success or failure picks the end of the sentence. A file
 * that is missing or can't be read gives none and stays untouched.
 */
#include "core/station_config_damage.h"

#include <fmt/format.h>

#include "core/station_config.h"
#include "platform/file_io.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time_text.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// Why the file cannot be used, as the words after "because it"; none when it is usable.
std::optional<std::string> damage_of(const fs::path& path) {
  const platform::PathKind at = platform::path_kind(path);
  switch (at.kind) {
    case platform::PathKind::Kind::missing: return std::nullopt;
    case platform::PathKind::Kind::unreadable: return std::nullopt;  // left alone: read gives the defaults
    case platform::PathKind::Kind::folder: return "is a folder, not a file";
    case platform::PathKind::Kind::fifo: return "is a named pipe, not a file";
    case platform::PathKind::Kind::device: return "is a device, not a file";
    case platform::PathKind::Kind::socket: return "is a socket, not a file";
    case platform::PathKind::Kind::other_link: return "is a link that does not lead to a file";
    case platform::PathKind::Kind::regular_file: break;
  }
  // Exactly 16777216 bytes still passes; one byte more gives "is larger than 16 MB".
  if (at.size > kMaxSettingsBytes) return fmt::format("is larger than {} MB", kMaxSettingsBytes / (1024 * 1024));
  if (at.size == 0) return "is empty";
  auto text = platform::read_regular_file(path, kMaxSettingsBytes);
  // The file may have changed since its metadata was read, so size and kind are judged again from
  // what the read itself met.
  if (!text) {
    if (text.error().kind == platform::ReadError::Kind::too_large)
      return fmt::format("is larger than {} MB", kMaxSettingsBytes / (1024 * 1024));
    if (text.error().kind == platform::ReadError::Kind::not_a_file) return "is not a file";
    return std::nullopt;  // missing now, or unreadable: nothing to keep
  }
  // Tested ahead of the parse so that a wrong encoding gets its own wording.
  if (!util::is_valid_utf8(*text)) return "is not UTF-8 text";
  if (!parse_station_config(*text)) return "is not a valid settings document";
  return std::nullopt;
}

// Renames the file beside itself under a name with the time; the name it got, or none.
std::optional<fs::path> move_aside(const fs::path& path) {
  std::string stamp = util::rfc3339_seconds(util::system_clock().now());
  // 2026-03-01T08:15:30Z becomes 2026-03-01T081530Z.
  std::erase(stamp, ':');
  // The first try has no number and later ones end in -1 to -99, so files set aside within the
  // same second keep separate names. An error ends the search at once; a false result moves on to
  // the next name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path kept = path;
    kept += std::string(kDamagedInfix) + stamp + (attempt == 0 ? "" : fmt::format("-{}", attempt));
    auto moved = platform::rename_without_replacing(path, kept);
    if (!moved) {
      util::log_line("station settings: {}", moved.error());
      return std::nullopt;
    }
    if (*moved) return kept;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> set_aside_damaged_settings(const AppHandle& app, SettingsMoment moment) {
  auto path = station_config_path(app);
  if (!path) return std::nullopt;
  const auto damage = damage_of(*path);
  if (!damage) return std::nullopt;
  const auto kept = move_aside(*path);
  const std::string_view outcome = moment == SettingsMoment::start ? "the console started with its built-in settings"
                                                                   : "the console kept the settings it was using";
  const std::string sentence =
      kept ? fmt::format("The station settings file {} could not be used because it {}, so {}; the file was kept as {}.",
                         path->string(), *damage, outcome, kept->string())
           : fmt::format("The station settings file {} could not be used because it {}, so {}; it could not be moved "
                         "aside and was left where it is.",
                         path->string(), *damage, outcome);
  util::log_line("{}", sentence);
  // A path may hold bytes that are not UTF-8, so the returned sentence is converted, while the log
  // line gets it as built.
  return util::lossy_utf8(sentence);
}

}  // namespace core
