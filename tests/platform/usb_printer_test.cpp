// USB printer devices: which paths count as USB printers, the listing of a device folder, and
// that a path is written only when it names a character device, never a regular file, a folder,
// a block device or a link to a file.
#include "platform/usb_printer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/temp_folder.h"
#include "serial_pty_support.h"

namespace platform {
namespace {

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UsbPrinter, PathsThatCountAsUsbPrinters) {
  struct Case {
    const char* path;
    bool usb;
  };
  const Case cases[] = {{"/dev/usb/lp0", true},  {"/dev/usb/lp12", true},     {"/dev/usb/lp", false},
                        {"/dev/usb/lpx", false}, {"/dev/usb/../null", false}, {"/dev/lp0", false},
                        {"/tmp/lp0", false},     {"dev/usb/lp0", false},      {"/dev/usb/lp0/", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_usb_printer_path(c.path), c.usb);
  }
}

TEST(UsbPrinter, ListsOnlyCharacterDevicesNamedLp) {
  core_test::TempFolder folder("usb-list");
  std::ofstream(folder.path() / "lp0") << "a regular file";
  std::filesystem::create_symlink("/dev/null", folder.path() / "lp1");
  std::filesystem::create_symlink("/dev/null", folder.path() / "scanner0");
  std::filesystem::create_directory(folder.path() / "lp2");
  EXPECT_EQ(usb_printer_paths(folder.path()), std::vector<std::string>{(folder.path() / "lp1").string()});
  EXPECT_TRUE(usb_printer_paths(folder.path() / "missing").empty());
}

TEST(UsbPrinter, WritesReachACharacterDevice) {
  brv_weigh::transport::testing::PseudoTerminal line;
  ASSERT_TRUE(line.ready());
  const std::string job = "\x1B@ticket";  // no LF: the terminal would send CR LF
  ASSERT_TRUE(write_character_device(line.path(), job, std::chrono::milliseconds(1000)));
  EXPECT_EQ(line.receive(), job);
}

TEST(UsbPrinter, NothingButACharacterDeviceIsWritten) {
  core_test::TempFolder folder("usb-refuse");
  const auto file = folder.path() / "ticket.bin";
  std::ofstream(file) << "keep";
  std::filesystem::create_symlink(file, folder.path() / "link");
  struct Case {
    std::string path;
    DeviceFault fault;
  };
  std::vector<Case> cases = {{file.string(), DeviceFault::not_a_printer},
                             {(folder.path() / "link").string(), DeviceFault::not_a_printer},
                             {folder.path().string(), DeviceFault::not_a_printer},
                             {(folder.path() / "missing").string(), DeviceFault::not_found}};
  if (std::filesystem::is_block_file("/dev/loop0")) cases.push_back({"/dev/loop0", DeviceFault::not_a_printer});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto written = write_character_device(c.path, "job", std::chrono::milliseconds(100));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().fault, c.fault);
  }
  EXPECT_EQ(contents(file), "keep");
  // The USB route refuses any path outside /dev/usb before looking at it.
  auto outside = write_usb_printer("/dev/null", "job", std::chrono::milliseconds(100));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().fault, DeviceFault::not_a_printer);
}

}  // namespace
}  // namespace platform
