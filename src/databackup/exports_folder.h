// The exports folder: "Dravenley Console Exports" in the user's Documents folder, where exports are
// written and imports are chosen from.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace databackup {

inline constexpr const char* kExportsFolderName = "Dravenley Console Exports";

// The folder's path after creating it (with missing parents); the folder is made private to the
// user (0700), also when it already existed. Fails with "The Documents folder of
// this PC could not be found." or "The export folder could not be created in Documents.".
[[nodiscard]] util::Result<std::filesystem::path> exports_folder();

// Removes what exports that were cut short left in the exports folder: partial archives
// (kPartialSuffix), the ZIP writer's own temporary files beside them, and empty ".zip" files an
// older writer made before writing. Setup calls it once at start; it creates nothing and reports
// nothing.
void remove_export_leftovers();

}  // namespace databackup
