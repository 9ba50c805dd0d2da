// Shows a file in its folder with the desktop's file manager: the page's revealItemInDir, in both
// doors. Stands in for the shell opener's "reveal".
#pragma once

#include <string_view>

#include "util/result.h"

namespace host {

// `path` must be absolute and its folder must exist; the folder is opened. Waits for the file
// manager's answer (at most platform::OPENER_ANSWER_WAIT): when it cannot show the folder (no
// desktop on this PC), "This PC could not open the folder.".
[[nodiscard]] util::Status reveal_item_in_dir(std::string_view path);

}  // namespace host
