// A `station.json` that cannot be used, set aside at start.
//
// Setup looks at the settings file once, before its first read. Anything that would read as the
// defaults only because it is damaged (empty, not UTF-8, not a settings document, longer than
// kMaxSettingsBytes, or not a regular file at all: a FIFO, a device, a folder, a socket, a link to
// one of these) is renamed beside it as "station.json" + kDamagedInfix + the UTC time, whatever its
// size or kind. It is never copied, and a FIFO or a device is never opened: only its metadata is
// read before the rename. The operator is told what was kept where (the console's alert banner).
//
// Thread-safety: at the start, call from setup only, while the data folder's lock is held and
// before anything else reads or writes the settings; while the console runs, only under the
// settings' own lock (StationConfig::read), so no save of this console is renaming the file.
//
//   const auto notice = core::set_aside_damaged_settings(app);   // none: the file is usable or absent
#pragma once

#include <optional>
#include <string>

#include "core/app_handle.h"

namespace core {

// When the file is looked at: at the start, before its first read; or while the console runs,
// when a read finds it unusable and the settings read last stay in use.
enum class SettingsMoment { start, running };

// The sentence for the operator when the settings file was damaged (whether or not it could be
// moved aside), or none when it is missing or usable.
std::optional<std::string> set_aside_damaged_settings(const AppHandle& app,
                                                      SettingsMoment moment = SettingsMoment::start);

}  // namespace core
