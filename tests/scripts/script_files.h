// What the script tests share: files of a scratch checkout written in place.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace script_test {

// An executable bash script at `path` (its folders made) running `body`.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/bash\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace script_test
