/*
 * Resolves a path through the error_code overload of std::filesystem::canonical, so a missing or
 * unresolvable path gives none instead of an exception.
 */
#include "platform/device_path.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::optional<std::string> canonical_device_path(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::path(path), error);
  if (error) return std::nullopt;
  return resolved.string();
}

}  // namespace platform
