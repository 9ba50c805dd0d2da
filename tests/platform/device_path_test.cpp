// Resolving a port path: an alias and its target are one device node.
#include "platform/device_path.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>

#include "core/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(DevicePath, AnAliasResolvesToTheNodeItPointsAt) {
  int master = -1, slave = -1;
  char name[256] = {};
  // A pseudo-terminal provides a real device node without hardware. Both ends stay open until the
  // checks are done, because the node disappears once the pair is closed.
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  core_test::TempFolder folder("device-path");
  const fs::path by_id = folder.path() / "usb-FTDI_FT232R_A1B2C3-if00-port0";
  fs::create_symlink(name, by_id);
  const fs::path relative = folder.path() / "by-path";
  // A relative link target counts from the folder of the link, not from the working directory.
  fs::create_symlink(fs::relative(by_id, folder.path()), relative);  // an alias of the alias

  // A path that is already the node itself comes back unchanged.
  EXPECT_EQ(canonical_device_path(name), std::optional<std::string>(name));
  EXPECT_EQ(canonical_device_path(by_id.string()), std::optional<std::string>(name));
  EXPECT_EQ(canonical_device_path(relative.string()), std::optional<std::string>(name));
  ::close(master);
  ::close(slave);
}

TEST(DevicePath, NamesThatAreNoFileGiveNone) {
  core_test::TempFolder folder("device-path-none");
  const fs::path dangling = folder.path() / "unplugged";
  // The link itself exists but its target does not, as with an alias left over after unplugging,
  // so finding the link is not enough.
  fs::create_symlink(folder.path() / "gone", dangling);
  for (const std::string& path : {std::string(), std::string("COM4"), std::string("/dev/ttyNOSUCH9"),
                                 dangling.string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(canonical_device_path(path), std::nullopt);
  }
}

}  // namespace
}  // namespace platform
