/*
 * Holds one settings snapshot and one problem sentence behind a shared mutex and hands both out as
 * copies.
 */
#include "core/station_config_kept.h"

#include <utility>

namespace core {

StationConfig KeptSettings::last_good() const {
  std::lock_guard lock(mutex_);
  return last_good_;
}

void KeptSettings::remember(StationConfig settings) {
  // Cleared before storing, so the snapshot carries neither the token nor its unread flag.
  settings.auth_code.reset();
  settings.device_token_unread = false;
  std::lock_guard lock(mutex_);
  last_good_ = std::move(settings);
}

std::optional<std::string> KeptSettings::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

void KeptSettings::set_problem(std::string sentence) {
  std::lock_guard lock(mutex_);
  problem_ = std::move(sentence);
}

}  // namespace core
