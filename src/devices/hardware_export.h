// File: devices/hardware_export.h
//
// The hardware export: the saved settings of chosen devices written as a signed envelope of kind
// "devices" (signing/envelope.h), pretty-printed with a two-space indent, into the exports folder as
// "Hardware {local date and time}.json", recorded in the audit log as `export.devices`. Another
// console adds the devices with the hardware import (devices/device_import.h).
//
// Thread-safety: any thread; the caller must not hold the vehicle::Store lock.
//
//   auto path = devices::device_export(app, store, ops, key, {});   // every saved device
#pragma once

#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/signing_key.h"
#include "operators/operators.h"
#include "util/clock.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace devices {

// A Console Admin (need 2) exports the saved devices whose ids are in `ids` (every saved device
// when empty), in saved order, each once; ids that match nothing are passed over. Answers the full
// path of the file. Fails with the access check's, the sealing's or the file writer's sentence;
// no file and no audit entry are written then.
[[nodiscard]] util::Result<std::string> device_export(const core::AppHandle& app, vehicle::Store& store,
                                                      operators::Operators& ops, const core::ConsoleSigningKey& key,
                                                      const std::vector<std::string>& ids,
                                                      const util::Clock& clock = util::system_clock());

}  // namespace devices
