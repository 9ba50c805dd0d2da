/*
 * Rejects a path that is not absolute, then has the desktop open its parent folder; only the
 * folder is checked, so a file that is already gone still gets its folder shown.
 */
#include "host/reveal.h"

#include <filesystem>

#include "platform/opener.h"

namespace host {

util::Status reveal_item_in_dir(std::string_view path) {
  const std::filesystem::path item(path);
  if (path.empty() || !item.is_absolute()) return util::fail("That file could not be shown: its path is not absolute.");
  const std::filesystem::path folder = item.parent_path();
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return util::fail("That file's folder does not exist.");
  if (!platform::open_with_desktop(folder)) return util::fail("This PC could not open the folder.");
  return util::ok();
}

}  // namespace host
