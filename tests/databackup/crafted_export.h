// Exports made by hand for the import's tests: a signed manifest with the source, payload and
// members a test chooses, written as a ZIP into the exports folder, and a fixture that imports
// them through the command as a connected console of organization 42.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "databackup/digest.h"
#include "databackup/fixture.h"
#include "databackup/import.h"
#include "databackup/test_zips.h"
#include "signing/envelope.h"

namespace databackup_test {

struct Crafted {
  Json source = {{"console", "Gate 9"}, {"device_id", 9}, {"org_id", "42"}, {"organization", "Acme"}};
  Json payload = {{"files", Json::array()}, {"tables", Json::object()}};
  std::vector<Member> members;
  std::string kind = "console_data";
  std::function<void(std::string&)> edit_manifest;  // after sealing

  // Lists `path` with the digest of `bytes` and adds its member (deflated when `deflate`).
  Crafted& file(const std::string& path, const std::string& bytes, bool deflate = false) {
    payload["files"].push_back({{"path", path}, {"sha256", databackup::sha256_hex(bytes)}, {"size", bytes.size()}});
    members.push_back({"files/" + path, bytes, deflate});
    return *this;
  }
  Crafted& rows(const std::string& table, Json list) {
    payload["tables"][table] = std::move(list);
    return *this;
  }
};

class CraftedImport : public DataFixture {
 protected:
  CraftedImport() { connect_to_org("42"); }

  kernel::Answer import(const std::string& file) {
    return call("import_console_data", {{"file", file}, {"reason", "merging the gate console"}});
  }
  std::string craft(const std::string& name, const Crafted& crafted) {
    auto envelope = signing::seal(key_from(0x11), crafted.kind, crafted.source, crafted.payload);
    EXPECT_TRUE(envelope.has_value());
    std::string manifest = envelope ? envelope->serialize() : std::string();
    if (crafted.edit_manifest) crafted.edit_manifest(manifest);
    std::vector<Member> members = crafted.members;
    members.push_back({"manifest.json", std::move(manifest), true});
    fs::create_directories(exports());
    write_zip(exports() / name, members);
    return name;
  }
  // Every regular file below the data folder's `photos` and `storage`, and the import's staging.
  std::vector<std::string> data_files() {
    std::vector<std::string> found;
    for (const char* folder : {"photos", "storage", databackup::kImportStagingFolder})
      if (fs::exists(data() / folder))
        for (const auto& entry : fs::recursive_directory_iterator(data() / folder))
          if (!fs::is_directory(fs::symlink_status(entry.path())))
            found.push_back(entry.path().lexically_relative(data()).string());
    return found;
  }
};

}  // namespace databackup_test
