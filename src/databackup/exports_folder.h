// The exports folder: "Dravenley Console Exports" in the user's Documents folder, where exports are
// written and imports are chosen from.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace databackup {

inline constexpr const char* kExportsFolderName = "Dravenley Console Exports";

// The folder's path after creating it (with missing parents). Fails with "The Documents folder of
// this PC could not be found." or "The export folder could not be created in Documents.".
[[nodiscard]] util::Result<std::filesystem::path> exports_folder();

}  // namespace databackup
