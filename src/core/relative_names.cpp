/*
 * Judges the text alone, without touching the disk; a path passes when each piece between its
 * slashes passes as a plain name.
 */
#include "core/relative_names.h"

namespace core {

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length is given so that the set includes the NUL.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool is_safe_relative_path(std::string_view path) {
  if (path.empty()) return false;
  while (true) {
    const auto slash = path.find('/');
    if (!is_plain_name(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace core
