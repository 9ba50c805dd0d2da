// Where the console keeps its files, and how it names itself.
//
// In the data folder: `console.sqlite` (the database), `keys` (sealed key files), `storage/orgs/<org>/…`
// (the organisations' files) and `photos` (photos of earlier versions). A stored name is the
// relative path a record keeps: "orgs/…" (below `storage`) or a bare older name (below `photos`),
// with "/" between its parts.
//
// Names from outside (an organisation id from the server, a stored name from a record) are
// joined into paths only when they cannot leave their folder (see relative_names.h).
//
// Thread-safe: every call reads the settings file or the folders afresh.
//
//   auto folder = core::files_folder(app, core::org_folder(app) + "/vehicles/2024");
//   auto photo = core::stored_file_path(app, "orgs/7/a.jpg");
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "util/result.h"

namespace core {

struct StationConfig;

// The absolute data folder, with `storage` made inside it (and so the data folder too). Fails with
// "The console's data folder could not be found." or "The console's data folder could not be created.".
[[nodiscard]] util::Result<std::filesystem::path> data_folder(const AppHandle& app);

// The absolute path of a stored file: below `storage` for a name that begins with "orgs/" (and is
// longer), below `photos` otherwise. Nothing is created or checked on disk. Fails with the data
// folder's sentence, or with "The saved file's name is not valid." for an absolute name or one
// with an empty, "." or ".." part, a "\" or a NUL.
[[nodiscard]] util::Result<std::filesystem::path> stored_file_path(const AppHandle& app,
                                                                   std::string_view stored_name);

// The current organisation's folder, relative to `storage`: "orgs/" and the `org_id` of the
// settings' `last_device` (a number as its JSON text, a text trimmed of white space), or "unknown"
// when there is none, it is empty or another JSON type, or it is not a plain file name ("..",
// "a/b"). Never fails.
std::string org_folder(const AppHandle& app);
std::string org_folder(const StationConfig& settings);

// Creates `storage` followed by `relative_folder` (with parents) and gives its absolute path.
// Fails with the data folder's sentence, or "The files could not be saved on this PC." when the
// folder cannot be made or `relative_folder` is not a safe relative path.
[[nodiscard]] util::Result<std::filesystem::path> files_folder(const AppHandle& app,
                                                               std::string_view relative_folder);

// The console identity: {"console", "console_id", "organization", "organization_name"}, each the
// settings' `last_device` member `name`, `device_id`, `organization`, `organization_name` as it is,
// or null. Never fails.
nlohmann::json console_identity(const AppHandle& app);
nlohmann::json console_identity(const StationConfig& settings);

}  // namespace core
