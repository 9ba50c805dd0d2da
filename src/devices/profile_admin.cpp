/*
 * Removes an imported protocol profile or turns a stored draft into a confirmed one. Both paths
 * run from the refusals to the table write, then to the registry reload, and end with the audit
 * entry. That order matters: the registry has to see the new state, and the audit entry must
 * describe a change that was saved. Store locks sit in short scopes because profile_list, which
 * runs between them, locks the store for itself.
 */
#include "devices/profile_admin.h"

#include <algorithm>

#include "devices/profile_list.h"
#include "json/read.h"
#include "operators/access.h"
#include "scale/profile_registry.h"
#include "scale/weigh_profiles.h"
#include "util/text.h"

namespace devices {
namespace {

std::vector<std::string> stored_bodies(vehicle::Store& store) {
  return store.with_connection(scale::weigh_profiles::imported_bodies);
}

}  // namespace

util::Status remove_profile(const core::AppHandle& app, vehicle::Store& store, operators::Operators& operators,
                            scale::driver::ProfileRegistry& profiles, std::string_view id, std::string_view reason) {
  UTIL_ASSIGN_OR_RETURN(auto actor, operators::require_operator(store, operators, operators::Need::settings));
  if (util::is_blank(reason)) return util::fail(std::string(kSayWhyRemoved));

  // The row is taken from profile_list and not from the table, because in_use is worked out there
  // against the saved devices.
  const auto rows = profile_list(app, store, profiles);
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const ProfileSummary& r) { return r.id == id; });
  if (row == rows.end()) return util::fail(std::string(kNoSuchProfile));
  if (row->in_use) return util::fail(std::string(kProfileInUse));

  {
    // The block ends the lock before stored_bodies goes back to the store for the rows that are
    // left.
    auto locked = store.lock();
    UTIL_RETURN_IF_ERROR(scale::weigh_profiles::remove(locked.connection(), id));
  }
  (void)profiles.reload(stored_bodies(store));
  store.audit({.action = "weigh_profile.removed", .actor = actor, .target = std::string(id),
               .reason = std::string(reason)});
  return util::ok();
}

util::Status confirm_profile(vehicle::Store& store, operators::Operators& operators,
                             scale::driver::ProfileRegistry& profiles, std::string_view id, std::string_view reason) {
  UTIL_ASSIGN_OR_RETURN(auto actor, operators::require_operator(store, operators, operators::Need::settings));
  if (util::is_blank(reason)) return util::fail(std::string(kSayHowChecked));

  // Stays empty when no id matches, which becomes kNoSuchProfile below; a stored body that is an
  // empty string still counts as found.
  std::optional<std::string> body;
  {
    auto locked = store.lock();
    for (auto& stored : scale::weigh_profiles::imported(locked.connection())) {
      if (stored.id == id) body = std::move(stored.body);
    }
  }
  if (!body) return util::fail(std::string(kNoSuchProfile));

  UTIL_ASSIGN_OR_RETURN(auto document, json::read_text<nlohmann::json>(*body));
  // A document that is not an object takes the end() branch, so the test below stops before it
  // dereferences anything.
  const auto status = document.is_object() ? document.find("status") : document.end();
  if (status == document.end() || *status != "draft") return util::fail(std::string(kAlreadyConfirmed));
  *status = "confirmed";
  const std::string confirmed = profile_text(document);

  std::vector<std::string> bodies;
  {
    auto locked = store.lock();
    // The old draft is left out and its confirmed text added, so the library checks the set as it
    // will stand after the save. With a, b and c stored and b confirmed, bodies holds a, c and the
    // new b.
    bodies = other_profile_bodies(scale::weigh_profiles::imported(locked.connection()), id);
  }
  bodies.push_back(confirmed);
  if (auto built = scale::driver::build(bodies); !built) return util::fail(checks_failed(built.error()));

  {
    auto locked = store.lock();
    UTIL_RETURN_IF_ERROR(scale::weigh_profiles::save(locked.connection(), id, confirmed, actor.id));
  }
  (void)profiles.reload(bodies);
  store.audit({.action = "weigh_profile.confirmed",
               .actor = actor,
               .target = std::string(id),
               .reason = std::string(reason),
               .old_value = nlohmann::json{{"status", "draft"}},
               .new_value = nlohmann::json{{"status", "confirmed"}}});
  return util::ok();
}

}  // namespace devices
