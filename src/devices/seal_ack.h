// File: devices/seal_ack.h
//
// The seal acknowledgement: a Console Admin records a device's seal as it is today in the audit
// log (`seal.acknowledged`, target the device id, new value {app_version, config_hash, seal}), and
// the device shows as verified until its seal hash changes (scale/seal.h).
//
// Thread-safety: any thread; takes the vehicle::Store lock for each step and releases it between
// them, so the caller must not hold it.
//
//   auto seal = devices::acknowledge_seal(app, store, ops, "scale-1", "checked the stamp");
//   if (!seal) return util::fail(seal.error());
#pragma once

#include <string_view>

#include "core/app_handle.h"
#include "operators/operators.h"
#include "scale/seal.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace devices {

inline constexpr const char* kHardwareEntryNotFound = "That hardware entry was not found.";

// A Console Admin (need 3) acknowledges the seal of the saved device `id`; `reason` is recorded as
// given, also when empty. Answers the device's seal state after the entry. Fails with the access
// check's sentence or "That hardware entry was not found."; nothing is recorded then. A failed
// audit write does not fail it: the answer is then the state as it was.
[[nodiscard]] util::Result<scale::DeviceSeal> acknowledge_seal(const core::AppHandle& app, vehicle::Store& store,
                                                               operators::Operators& ops,
                                                               const scale::driver::ProfileRegistry& profiles,
                                                               std::string_view id, std::string_view reason);

}  // namespace devices
