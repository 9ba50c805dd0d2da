// File: devices/export_file.h
//
// Files the Hardware & Legal commands write into the exports folder ("Dravenley Console Exports"
// in Documents): "{stem} {local date and time}.{extension}", the time written "%Y-%m-%d %H%M%S".
// A file never replaces another: when the name is taken (two exports in the same second), the
// name gets " (2)", " (3)", ... before the extension.
//
// Thread-safety: any thread; names are taken by exclusive creation, so two writers at once never
// share a file.
//
//   auto path = devices::write_export_file("Hardware", "json", envelope_text);
//   if (!path) return util::fail(path.error());
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/result.h"

namespace devices {

inline constexpr const char* kExportNotWritten = "The export file could not be written.";

// "{stem} {YYYY-MM-DD HHMMSS}.{extension}" in the local time of `at`; with `copy` above 1 the
// name gets " ({copy})" before the extension.
std::string export_file_name(std::string_view stem, std::string_view extension, util::WallTime at, int copy = 1);

// Writes `bytes` as a new file in `folder` under export_file_name at the clock's local time, and
// answers its full path as text (bad UTF-8 of the path replaced). Fails with "The export file
// could not be written." (the cause is not shown).
[[nodiscard]] util::Result<std::string> write_export_file_in(const std::filesystem::path& folder, std::string_view stem,
                                                             std::string_view extension, std::string_view bytes,
                                                             const util::Clock& clock = util::system_clock());

// The same in the exports folder, created on demand; fails with its sentence when it cannot be
// found or created.
[[nodiscard]] util::Result<std::string> write_export_file(std::string_view stem, std::string_view extension,
                                                          std::string_view bytes,
                                                          const util::Clock& clock = util::system_clock());

}  // namespace devices
