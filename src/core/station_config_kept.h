// File: core/station_config_kept.h
//
// The station settings the running console last read whole, and why `station.json` was last found
// unusable since the start. Setup registers one after its first read; from then on a settings file
// that is damaged, missing or unreadable never turns into the built-in settings: every read gets
// these kept settings instead (so the device token only ever goes to the server a good file named),
// a damaged file is set aside as at the start, and the sentence shows in the station state.
//
// Thread safety: every member may be called from any thread.
//
//   app.states().manage(std::make_shared<core::KeptSettings>(settings));
//   core::StationConfig::read(app);   // the file's settings, or the kept ones when it is unusable
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/station_config.h"

namespace core {

class KeptSettings {
 public:
  // `start`: the settings the start read (the built-in ones when it found no usable file).
  explicit KeptSettings(StationConfig start) { remember(std::move(start)); }

  // The settings last read whole, without the device token.
  StationConfig last_good() const;
  // REQUIRES: `settings` was read whole from the file.
  void remember(StationConfig settings);

  // The newest sentence about an unusable file since the start; none while every read was good.
  std::optional<std::string> problem() const;
  void set_problem(std::string sentence);

 private:
  mutable std::mutex mutex_;
  StationConfig last_good_;               // guarded by mutex_
  std::optional<std::string> problem_;    // guarded by mutex_
};

}  // namespace core
