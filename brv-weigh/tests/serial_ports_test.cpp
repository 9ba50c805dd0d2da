/*
 * Runs list_ports on a made-up sysfs tree instead of the machine's own, so the result does not
 * depend on the hardware present. Each test that needs a tree builds it through FakeSysfs, passes
 * its root to list_ports and compares the ports found. The tests cover which ttys count as ports,
 * how a USB identity is gathered from the folders above a tty, and what broken or missing entries
 * lead to.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "brv_weigh/transport/ports.h"

namespace brv_weigh::transport {
namespace {

namespace fs = std::filesystem;

// A sysfs tree in a temporary folder, shaped like the kernel's: ttys under /class/tty whose
// `device` links lead into /devices, subsystems and drivers as links into /bus.
class FakeSysfs {
 public:
  // The process id keeps test programs running side by side apart, and the removal clears
  // leftovers under the same name. Two objects alive in one process would share the folder, so use
  // one at a time.
  FakeSysfs() : root_(fs::temp_directory_path() / ("fake_sysfs_" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "class" / "tty");
  }
  // remove_all deletes symbolic links without following them, which matters for the test whose
  // link points to "/".
  ~FakeSysfs() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

  void file(const fs::path& at, const std::string& content) {
    fs::create_directories((root_ / at).parent_path());
    std::ofstream(root_ / at) << content;
  }
  void link(const fs::path& at, const fs::path& target) {
    fs::create_directories((root_ / at).parent_path());
    // The target folder is created first so that the link resolves. Making the same link twice
    // throws.
    fs::create_directories(root_ / target);
    fs::create_directory_symlink(root_ / target, root_ / at);
  }
  // A tty whose device is `device` (none: a virtual terminal) in `subsystem`.
  void tty(const std::string& name, const fs::path& device = {}, const std::string& subsystem = {}) {
    fs::create_directories(root_ / "class" / "tty" / name);
    file(fs::path("class") / "tty" / name / "dev", "4:64\n");
    if (device.empty()) return;
    link(fs::path("class") / "tty" / name / "device", device);
    link(device / "subsystem", fs::path("bus") / subsystem);
  }

 private:
  fs::path root_;
};

TEST(ListPorts, ListsRealPortsWithTheirUsbIdentity) {
  FakeSysfs sysfs;
  // An FTDI adapter: tty -> usb-serial port -> interface 1-2:1.0 -> USB device 1-2.
  const fs::path ftdi = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
  // Ids are hexadecimal text ending in a newline: "0403\n" has to come out as 0x0403.
  sysfs.file(ftdi / "idVendor", "0403\n");
  sysfs.file(ftdi / "idProduct", "6001\n");
  sysfs.file(ftdi / "serial", "A10K1234\n");
  sysfs.file(ftdi / "manufacturer", "FTDI\n");
  sysfs.file(ftdi / "product", "FT232R USB UART\n");
  sysfs.tty("ttyUSB0", ftdi / "1-2:1.0" / "ttyUSB0", "usb-serial");
  // A CDC ACM device without a serial number: tty -> interface 1-3:1.0 -> USB device 1-3.
  const fs::path acm = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
  sysfs.file(acm / "idVendor", "2341\n");
  sysfs.file(acm / "idProduct", "0043\n");
  // Here the interface itself is the tty's device, one level below the ids, while ttyUSB0 sits two
  // levels below them. The search upwards has to cope with both.
  sysfs.tty("ttyACM0", acm / "1-3:1.0", "usb");
  // A motherboard port, an 8250 placeholder, virtual terminals, and a name with a slash.
  sysfs.tty("ttyS0", "devices/pnp0/00:01", "pnp");
  sysfs.tty("ttyS1", "devices/platform/serial8250", "platform");
  sysfs.link("devices/platform/serial8250/driver", "bus/platform/drivers/serial8250");
  sysfs.tty("ttyAMA0", "devices/platform/fe201000.serial", "amba");
  sysfs.tty("tty0");
  sysfs.tty("ptmx");
  sysfs.tty("ttyS!2", "devices/pnp0/00:02", "pnp");

  const auto ports = list_ports(sysfs.root());
  ASSERT_TRUE(ports) << ports.error().text();
  // Five of the eight ttys remain; ttyS1, tty0 and ptmx are left out. The order is by path, so
  // /dev/ttyS/2 precedes /dev/ttyS0 because "/" sorts before "0". The "!" in a sysfs name stands
  // for a slash. Absent text files give nullopt, not empty strings.
  const std::vector<ListedPort> expected = {
      {"/dev/ttyACM0", UsbIdentity{0x2341, 0x0043, std::nullopt, std::nullopt, std::nullopt, "1-3:1.0"}},
      {"/dev/ttyAMA0", std::nullopt},
      {"/dev/ttyS/2", std::nullopt},
      {"/dev/ttyS0", std::nullopt},
      {"/dev/ttyUSB0", UsbIdentity{0x0403, 0x6001, "A10K1234", "FTDI", "FT232R USB UART", "1-2:1.0"}},
  };
  EXPECT_EQ(*ports, expected);
}

TEST(ListPorts, UnreadableIdsLeaveThePortWithoutUsbIdentity) {
  FakeSysfs sysfs;
  const fs::path device = "devices/pci0000:00/usb1/1-4";
  // "zz03" is not a hexadecimal number. One bad id drops the whole identity, but the port itself
  // stays listed.
  sysfs.file(device / "idVendor", "zz03\n");
  sysfs.file(device / "idProduct", "6001\n");
  sysfs.tty("ttyUSB1", device / "1-4:1.0" / "ttyUSB1", "usb-serial");
  const auto ports = list_ports(sysfs.root());
  ASSERT_TRUE(ports);
  EXPECT_EQ(*ports, (std::vector<ListedPort>{{"/dev/ttyUSB1", std::nullopt}}));
}

TEST(ListPorts, DeviceLinksLeavingTheTreeAreIgnored) {
  FakeSysfs sysfs;
  fs::create_directories(sysfs.root() / "class" / "tty" / "ttyX0");
  // Made by hand because link() places its targets under the root.
  fs::create_directory_symlink("/", sysfs.root() / "class" / "tty" / "ttyX0" / "device");
  const auto ports = list_ports(sysfs.root());
  ASSERT_TRUE(ports);
  EXPECT_TRUE(ports->empty());
}

TEST(ListPorts, MissingTreeIsAnIoError) {
  // A missing tree is an error, unlike a tree without ports, which gives an empty list.
  const auto ports = list_ports("/nonexistent/sysfs");
  ASSERT_FALSE(ports);
  EXPECT_EQ(ports.error().kind(), TransportError::Kind::Io);
}

}  // namespace
}  // namespace brv_weigh::transport
