// The exports folder: "Dravenley Console Exports" in the user's Documents folder (in the home
// folder on a PC without one), where exports are written and imports are chosen from. Every text
// that names it names the folder this PC uses.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace databackup {

inline constexpr const char* kExportsFolderName = "Dravenley Console Exports";

// What holds the exports folder: the Documents folder, or the home folder on a PC without one.
enum class ExportsPlace { documents, home };

// Where the exports folder is on this PC now (Documents when even the home folder is unknown).
ExportsPlace exports_place();

// The folder that holds it as a sentence names it: "Documents", or "the home folder".
std::string_view place_in_sentence(ExportsPlace place);

// The exports folder as the screens name it: "Documents › Dravenley Console Exports", or
// "Home › Dravenley Console Exports".
std::string exports_folder_text(ExportsPlace place);

// The folder's path after creating it (with missing parents); the folder is made private to the
// user (0700), also when it already existed. Fails with "The Documents folder of
// this PC could not be found." or "The export folder could not be created in Documents." (in the
// home folder: "... created in the home folder.").
[[nodiscard]] util::Result<std::filesystem::path> exports_folder();

// Removes what exports of this console that were cut short left in the exports folder, known by
// the console's own mark: partial archives ("….zip" with kPartialSuffix) and the ZIP writer's own
// temporary files beside them. Every other file stays, whatever its name or size: the folder is
// the person's too. Setup calls it once at start; it creates nothing and reports nothing.
void remove_export_leftovers();

}  // namespace databackup
