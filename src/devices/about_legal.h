// File: devices/about_legal.h
//
// The About / Legal facts: the product, the legal-metrology module's version and checksum
// (scale/module.h), the build of the cryptography library as it reports itself, how the saved data
// and the keys are kept, the console's binding to its organization, the legal and seal state of
// every saved device, the fixed notice, and the storage and tamper warnings. Reading them changes
// nothing and writes no audit entry.
//
// Thread-safety: any thread; takes the vehicle::Store lock per device seal and once for the tamper
// warning, never twice at a time. The caller must not hold it.
//
//   auto facts = devices::about_legal(app, store, keys, problem, profiles);
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/key_store.h"
#include "kernel/app.h"
#include "vehicle/store.h"
#include "scale/profile_registry.h"
#include "util/result.h"

namespace devices {

inline constexpr const char* kDatabaseKind = "Encrypted (SQLCipher)";
inline constexpr const char* kPeripheralNotice =
    "This console is a peripheral. The approved, stamped indicator is the weighing instrument; the console does "
    "not change the weight it sends and is not itself certified.";
// What the console itself does to the library at start (app/openssl_guard.h).
inline constexpr const char* kConfigLoadingOff = "config loading off at start";

// How the console's keys are protected, as About / Legal tells it.
inline constexpr const char* kProtectionSystemStore = "The keys are kept in this user's system key store.";
inline constexpr const char* kProtectionSecret =
    "The key files are sealed for this PC and user with a private secret kept outside the data folder, in {}; a "
    "copy of the data folder alone opens none of them.";
inline constexpr const char* kProtectionMachineOnly =
    "The key files are sealed for this PC and user only, so a copy of the data folder opens them on this PC.";
inline constexpr const char* kProtectionUnusable =
    "The key files cannot be sealed, because the private secret in {} could not be read or made.";

// The protection sentence for `keys`.
std::string key_protection(const core::KeyStore& keys);

// A copy of one of the library's version-information texts (`OpenSSL_version` with `selector`),
// with bytes that are not valid UTF-8 replaced by U+FFFD.
std::string openssl_text(int selector);

// {version, config_dir, engines_dir, modules_dir, build_options}: the texts the linked library
// reports at run time. build_options holds its platform and compiler flags texts as it reports
// them, then kConfigLoadingOff.
nlohmann::ordered_json openssl_facts();

// The About / Legal answer, keys in this order: app, serial_module_version, serial_module_checksum,
// openssl, database, keystore, key_protection, binding, devices, notice, storage_problem, tamper. A device object
// has the sorted keys config_hash, id, legal_for_trade, name, seal_hash, verified. Fails only when
// the tamper state cannot be read (audit::kTamperUnchecked): the page then says so instead of
// showing no warning.
[[nodiscard]] util::Result<nlohmann::ordered_json> about_legal(const core::AppHandle& app, vehicle::Store& store, const core::KeyStore& keys,
                                   const kernel::StorageProblem& problem,
                                   const scale::driver::ProfileRegistry& profiles);

}  // namespace devices
