// File: devices/device_import.h
//
// The hardware import: a signed hardware file (kind "devices") that an operator put into the
// exports folder is checked and its devices are added to this console's devices as new,
// switched-off entries (a new id, no port identity), so a technician can check their ports here.
// It only adds: present devices, the screens' scales, the ticket printer and the kept unreadable
// entries stay as they are, and no device is started.
//
// Thread-safety: any thread; takes no lock of its own beyond the approval check, the settings save
// and the audit entry. The caller must not hold the vehicle::Store lock.
//
//   auto added = devices::device_import::read(app, store, ops, key, "Hardware 2026-03-05 142210.json",
//                                             "moving the gate scale", approval);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/signing_key.h"
#include "operators/operators.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace devices::device_import {

inline constexpr std::uintmax_t kMostBytes = 10 * 1024 * 1024;  // 10 MiB; a file of exactly this size is read

inline constexpr const char* kChooseFromExports = "Choose a file from the Dravenley Console Exports folder.";
inline constexpr const char* kNotFound = "That file was not found in the Dravenley Console Exports folder.";
inline constexpr const char* kTooLarge = "That file is too large to import.";
inline constexpr const char* kUnreadable = "That file could not be read.";
inline constexpr const char* kDevicesUnreadable = "The file's devices could not be read.";

// Whether `file` is a bare file name: not empty, no "/" or "\", no "..".
bool is_bare_file_name(std::string_view file);

// In order, the first failure ending it with nothing saved: the settings-change check with
// `reason` and `approval` (an accepted approval is used up either way); the bare name; the exports
// folder; the file's presence and size; its bytes; the envelope (signing::open, kind "devices",
// against `key`'s public key); the payload's `devices`; each device, renewed, passing the device
// checks ("{name}: {problems}"); the save. Then the audit entry `import.devices` and the number of
// devices added.
[[nodiscard]] util::Result<std::size_t> read(const core::AppHandle& app, vehicle::Store& store,
                                             operators::Operators& ops, const core::ConsoleSigningKey& key,
                                             std::string_view file, std::string_view reason,
                                             const std::optional<std::string>& approval);

}  // namespace devices::device_import
