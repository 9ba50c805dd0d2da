// A folder for one benchmark program's files, made at first use and removed at exit.
//
//   const std::filesystem::path db = bench::folder("audit-bench") / "chain.sqlite";
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "util/uuid.h"

namespace bench {

// The program's folder under the system's temporary folder, named `prefix` and a UUID. Every call
// gives the folder of the first call.
inline const std::filesystem::path& folder(const std::string& prefix) {
  struct Folder {
    std::filesystem::path path;
    explicit Folder(const std::string& prefix)
        : path(std::filesystem::temp_directory_path() / (prefix + "-" + util::uuid_v4())) {
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder instance(prefix);
  return instance.path;
}

}  // namespace bench
