// Checks on names that come from outside before they are joined into a path: an organisation id
// from the server, a stored file name from the database, a key-store entry name. A name that
// passes cannot leave the folder it is joined to.
#pragma once

#include <string_view>

namespace core {

// One path segment: not empty, not "." or "..", no "/", "\" or NUL.
bool is_plain_name(std::string_view name);

// A relative path of plain segments separated by single "/": not absolute, no empty, "." or ".."
// segment, no "\" or NUL.
bool is_safe_relative_path(std::string_view path);

}  // namespace core
