// File: serial/reader_internal.h
//
// The Reader's inner records, shared by its source files (serial/reader.cpp, serial/weight_locks.cpp).
// IWYU pragma: private; include serial/reader.h.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "scale/driver.h"
#include "scale/parser.h"
#include "serial/reader.h"

namespace serial {

// The tables every listener shares with the Reader; each under its own lock, never two held at
// once except in Reader::set_followed and a listener storing a reading, which both hold followed
// while they take each of the others in turn (never two of those at once).
struct Reader::Shared {
  Emit emit;                 // constant after construction
  const util::Clock* clock;  // constant after construction

  mutable std::mutex followed_mutex;
  std::map<Role, std::string> followed;  // guarded by followed_mutex

  mutable std::mutex latest_mutex;
  std::map<Role, scale::runner::Reading> latest;  // guarded by latest_mutex

  mutable std::mutex by_mode_mutex;
  std::map<std::pair<Role, scale::parser::WeightMode>, scale::runner::Reading> by_mode;  // guarded by by_mode_mutex

  mutable std::mutex bridge_mutex;
  Bridge bridge;  // guarded by bridge_mutex

  // The roles that follow `id`, in ROLES order.
  std::vector<Role> roles_of(std::string_view id) const;
  // The same, REQUIRES: followed_mutex is held.
  std::vector<Role> roles_following(std::string_view id) const;
  // Forgets the role's latest reading and its by-mode readings.
  void forget(Role role);
};

// One started device: constant once made, except the handle, which only its starter and stopper
// touch (under the device id's start lock).
struct Reader::Running {
  scale::driver::Handle handle;
  scale::config::DeviceConfig device;  // as started; a simulator's port is its sim:// path
  std::string config_hash;
  scale::runner::Listener listener;
};

// The reading's time and every other clock-based figure as epoch ms (0 before 1970).
std::uint64_t epoch_now_ms(const util::Clock& clock);

}  // namespace serial
