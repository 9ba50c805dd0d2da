// File: devices/profile_import.h
//
// Importing a protocol profile file made on site with the weighing library's learning tool: a
// Console Admin picks the file (dialog "Import Protocol Profile", starting in the exports folder),
// the library checks it together with every other stored profile, it is stored in
// `weigh_profiles` (in place of a stored profile of the same id), the shared registry is reloaded
// and `weigh_profile.imported` is recorded. The answer is the profile's row of the list, or none
// when the dialog was closed without a pick (nothing is written then).
//
// Thread-safety: blocks on the chooser and the file; the vehicle::Store lock is taken once to read
// the stored profiles and once to save, and is free during the library's checks and the reload.
//
//   auto row = devices::import_profile(app, store, operators, *chooser);
//   if (!row) return util::fail(row.error());
//   return *row ? (*row)->to_json() : nlohmann::ordered_json(nullptr);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/app_handle.h"
#include "devices/profile_list.h"
#include "operators/operators.h"
#include "platform/file_chooser.h"
#include "util/result.h"
#include "vehicle/store.h"
#include "scale/profile_registry.h"

namespace devices {

// The largest profile file read, in bytes (10 MiB); a file of exactly this size is read.
inline constexpr std::uintmax_t kMaxProfileFileBytes = 10'485'760;

inline constexpr std::string_view kImportDialogTitle = "Import Protocol Profile";
inline constexpr std::string_view kCouldNotOpen = "That file could not be opened.";
inline constexpr std::string_view kTooLarge = "That file is too large to import.";
inline constexpr std::string_view kCouldNotRead = "That file could not be read.";
inline constexpr std::string_view kNotAProfile = "This file is not a protocol profile brv-weigh accepts: ";
inline constexpr std::string_view kNotReadBack = "The profile was saved but could not be read back.";

// Where the dialog starts: the exports folder, made when missing, or its refusal sentence.
using ExportsFolder = std::function<util::Result<std::filesystem::path>()>;

// The text of the profile file at `path`: its size is read from the file system first, then the
// file is opened and read. Refusals: kCouldNotOpen (no size: missing, not a regular file, or a
// path the file system cannot follow), kTooLarge (above kMaxProfileFileBytes, whether the file
// can be opened or not), kCouldNotRead (the bytes cannot be read, or are not UTF-8).
[[nodiscard]] util::Result<std::string> profile_file_text(const std::filesystem::path& path);

// The dialog the import shows, starting in `folder`.
platform::FileDialog import_dialog(const std::filesystem::path& folder);

// Refusals, in the order checked: require_operator's; the exports folder's; kCouldNotOpen (a pick
// that is not a local file, or whose size cannot be read: also a folder or a device); kTooLarge;
// kCouldNotRead (unreadable, or not UTF-8); kNotAProfile and the library's parse text; "{id} is the
// console's simulator profile. Give the imported profile its own id."; "The profile failed
// brv-weigh's checks: {}"; the database's error text; kNotReadBack (the profile stays saved).
[[nodiscard]] util::Result<std::optional<ProfileSummary>> import_profile(const core::AppHandle& app,
                                                                         vehicle::Store& store,
                                                                         operators::Operators& operators,
                                                                         scale::driver::ProfileRegistry& profiles,
                                                                         platform::FileChooser& chooser,
                                                                         const ExportsFolder& exports_folder);

}  // namespace devices
