/*
 * Brings a protocol profile from a picked file into the stored set. The pick becomes a local path,
 * then size-bounded text, then a parsed profile, and that profile is checked together with the
 * other stored ones before the table, the registry and the audit log are touched. The answer is
 * read back through profile_list, so it shows what the registry holds and not what the file said.
 */
#include "devices/profile_import.h"

#include <algorithm>

#include "brv_weigh/protocol/profile.h"
#include "operators/access.h"
#include "platform/file_io.h"
#include "scale/config.h"
#include "scale/profile_registry.h"
#include "scale/weigh_profiles.h"
#include "util/text.h"

namespace devices {

util::Result<std::string> profile_file_text(const std::filesystem::path& path) {
  // The size first, from the file system alone: nothing is opened before it is known.
  const platform::PathKind at = platform::path_kind(path);
  if (at.kind != platform::PathKind::Kind::regular_file) return util::fail(std::string(kCouldNotOpen));
  // The bound itself passes: 10485760 bytes are read, 10485761 are refused.
  if (at.size > kMaxProfileFileBytes) return util::fail(std::string(kTooLarge));
  // Then the bytes; a file that grew past the bound meanwhile is still too large.
  auto bytes = platform::read_regular_file(path, kMaxProfileFileBytes);
  if (!bytes) {
    // Just this kind of error keeps its own sentence; the others, such as a file that vanished
    // after the size was read, become kCouldNotRead.
    if (bytes.error().kind == platform::ReadError::Kind::too_large) return util::fail(std::string(kTooLarge));
    return util::fail(std::string(kCouldNotRead));
  }
  // The bytes are parsed and stored as text later, so another encoding is stopped here. A UTF-16
  // file that starts with the bytes FF FE fails, since neither byte can occur in UTF-8.
  if (!util::is_valid_utf8(*bytes)) return util::fail(std::string(kCouldNotRead));
  return std::move(*bytes);
}

platform::FileDialog import_dialog(const std::filesystem::path& folder) {
  // Nothing after the pick tests the extension; the content decides, in import_profile.
  return {.title = std::string(kImportDialogTitle),
          .start_folder = folder,
          .filter_name = "Protocol profile",
          .extensions = {"json"}};
}

util::Result<std::optional<ProfileSummary>> import_profile(const core::AppHandle& app, vehicle::Store& store,
                                                           operators::Operators& operators,
                                                           scale::driver::ProfileRegistry& profiles,
                                                           platform::FileChooser& chooser,
                                                           const ExportsFolder& exports_folder) {
  // Asked before the dialog opens, so nobody picks a file only to be refused for lack of rights.
  // The same actor is named in the save and in the audit entry.
  UTIL_ASSIGN_OR_RETURN(auto actor, operators::require_operator(store, operators, operators::Need::settings));
  UTIL_ASSIGN_OR_RETURN(auto folder, exports_folder());

  const auto pick = chooser.choose_file(import_dialog(folder));
  if (!pick) return std::optional<ProfileSummary>();
  const auto path = platform::local_file_path(*pick);
  if (!path) return util::fail(std::string(kCouldNotOpen));
  UTIL_ASSIGN_OR_RETURN(auto text, profile_file_text(*path));

  auto profile = brv_weigh::protocol::Profile::from_json(text);
  if (!profile) return util::fail(std::string(kNotAProfile) + profile.error().text());
  if (profile->id == scale::config::SIMULATOR_PROFILE) {
    return util::fail(profile->id + " is the console's simulator profile. Give the imported profile its own id.");
  }

  std::vector<std::string> bodies;
  {
    auto locked = store.lock();
    // Dropping a stored profile of the same id lets the picked one replace it in the check. With
    // version 1 of a stored and version 2 picked, only version 2 is in the set.
    bodies = other_profile_bodies(scale::weigh_profiles::imported(locked.connection()), profile->id);
  }
  bodies.push_back(text);
  if (auto built = scale::driver::build(bodies); !built) return util::fail(checks_failed(built.error()));

  {
    auto locked = store.lock();
    UTIL_RETURN_IF_ERROR(scale::weigh_profiles::save(locked.connection(), profile->id, text, actor.id));
  }
  (void)profiles.reload(bodies);
  // Only the last part of the path is recorded. It goes through lossy_utf8 because a file name
  // need not be UTF-8, and nlohmann::json by default throws when it writes out a string that is
  // not.
  store.audit({.action = "weigh_profile.imported",
               .actor = actor,
               .target = profile->id,
               .new_value = nlohmann::json{{"file", util::lossy_utf8(path->filename().string())},
                                           {"name", profile->name},
                                           {"version", profile->version}}});

  const auto rows = profile_list(app, store, profiles);
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const ProfileSummary& r) { return r.id == profile->id; });
  // The result of the reload is dropped above, so a profile that did not reach the registry is
  // noticed here, by its missing row.
  if (row == rows.end()) return util::fail(std::string(kNotReadBack));
  return std::optional<ProfileSummary>(*row);
}

}  // namespace devices
