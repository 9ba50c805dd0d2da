/*
 * Checks how serial ports are listed from a fake sysfs tree, so that no real hardware is needed.
 * Each listing test first writes devices and their ttys into its own tree, then passes that tree's
 * root to the listing call along with the typed-in port names. The results are compared as paths
 * for order and merging, and as compact JSON where the exact fields matter. Rules for naming a
 * typed-in port are tested on their own, without a tree.
 */
#include "scale/discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/write.h"
#include "scale/config_json.h"
#include "platform/fake_sysfs.h"

namespace scale::discovery {
namespace {

namespace fs = std::filesystem;
using platform::testing::FakeSysfs;

// Relative to the fake tree's root. The last component is the hub's bus position, which the names
// of the devices below it extend.
const fs::path kHub = "devices/pci0000:00/0000:00:14.0/usb1/1-1";

// A USB serial adapter at hub port `port` (tty -> usb-serial port -> interface -> USB device).
void adapter(FakeSysfs& sysfs, const std::string& tty, const std::string& port, const std::string& vid,
             const std::string& pid, const std::string& serial, const std::string& manufacturer,
             const std::string& product) {
  // Port "3" gives the device directory 1-1.3 and the interface directory 1-1.3:1.0. The
  // interface's directory name is what the tests expect back as the location.
  const fs::path device = kHub / ("1-1." + port);
  sysfs.usb_device(device, vid, pid, serial, manufacturer, product);
  const fs::path interface = device / ("1-1." + port + ":1.0");
  sysfs.subsystem(interface, "usb");
  sysfs.tty(tty, interface / tty, "usb-serial");
}

// Keeps the order of the list, so one comparison checks both the membership and the sorting.
std::vector<std::string> paths(const std::vector<PortInfo>& ports) {
  std::vector<std::string> out;
  for (const auto& port : ports) out.push_back(port.path);
  return out;
}

TEST(ListPorts, DescribesEachReportedPortByItsIdentity) {
  FakeSysfs sysfs;
  // Sits on a higher hub port than ttyUSB1, so a list ordered by location would differ from the
  // expected one, which is ordered by path.
  adapter(sysfs, "ttyUSB0", "3", "1a86", "7523", "", "", "USB2.0-Serial");  // a CH340 without serial number
  adapter(sysfs, "ttyUSB1", "2", "0403", "6001", "A12345", "FTDI", "FT232R USB UART");
  // The bus is marked on an ancestor several levels above the tty, so it has to be found by
  // climbing. A pnp ancestor is expected to give "native".
  sysfs.subsystem("devices/pnp0/00:04", "pnp");
  sysfs.tty("ttyS0", "devices/pnp0/00:04/00:04:0/00:04:0.0", "serial-base");
  sysfs.subsystem("devices/pci0000:00/0000:00:1c.0/0000:03:00.0", "pci");
  sysfs.tty("ttyS4", "devices/pci0000:00/0000:00:1c.0/0000:03:00.0/serial4", "tty");
  sysfs.subsystem("devices/platform/soc/bt", "bluetooth");
  sysfs.tty("ttyBT0", "devices/platform/soc/bt/hci0/ttyBT0", "tty");
  // No ancestor is given a subsystem here, which is the case that must end as unknown.
  sysfs.tty("ttyX0", "devices/virtual/misc/ttyX0", "tty");

  const std::vector<PortInfo> ports = list_ports({}, sysfs.root());
  // Fatal on a mismatch, because the checks below index the list up to position 5.
  ASSERT_EQ(paths(ports), (std::vector<std::string>{"/dev/ttyBT0", "/dev/ttyS0", "/dev/ttyS4", "/dev/ttyUSB0",
                                                    "/dev/ttyUSB1", "/dev/ttyX0"}));
  const auto json = [&](std::size_t at) { return json::compact(to_json(ports[at])); };
  EXPECT_EQ(json(0),
            R"({"path":"/dev/ttyBT0","name":"ttyBT0","manufacturer":null,"product":null,"description":null,)"
            R"("fingerprint":{"vid":null,"pid":null,"serial_number":null,"location":null,"interface":"bluetooth"},)"
            R"("warning":null})");
  EXPECT_EQ(json(1),
            R"({"path":"/dev/ttyS0","name":"ttyS0","manufacturer":null,"product":null,"description":null,)"
            R"("fingerprint":{"vid":null,"pid":null,"serial_number":null,"location":null,"interface":"native"},)"
            R"("warning":null})");
  EXPECT_EQ(ports[2].fingerprint.interface, Interface::pci);
  // The ids are hexadecimal text in sysfs and numbers in the JSON: 1a86 becomes 6790 and 7523
  // becomes 29987. The empty manufacturer and serial number come out as null, and the missing
  // serial number is what brings the warning.
  EXPECT_EQ(json(3),
            R"({"path":"/dev/ttyUSB0","name":"ttyUSB0","manufacturer":null,"product":"USB2.0-Serial",)"
            R"("description":"USB2.0-Serial","fingerprint":{"vid":6790,"pid":29987,"serial_number":null,)"
            R"("location":"1-1.3:1.0","interface":"usb"},"warning":"This adapter has no serial number, so it is )"
            R"(recognised by the USB socket it is plugged into. Keep it in the same socket; two identical adapters )"
            R"(can't be told apart reliably."})");
  EXPECT_EQ(json(4),
            R"({"path":"/dev/ttyUSB1","name":"ttyUSB1","manufacturer":"FTDI","product":"FT232R USB UART",)"
            R"("description":"FT232R USB UART","fingerprint":{"vid":1027,"pid":24577,"serial_number":"A12345",)"
            R"("location":"1-1.2:1.0","interface":"usb"},"warning":null})");
  EXPECT_EQ(ports[5].fingerprint.interface, Interface::unknown);
}

TEST(ListPorts, TypedInPortsJoinOnceAndSortByteByByte) {
  FakeSysfs sysfs;
  adapter(sysfs, "ttyUSB0", "2", "0403", "6001", "A12345", "FTDI", "FT232R USB UART");
  // Nine names go in and seven ports come out: the bare and the full name of ttyUSB0 both join the
  // reported port, and the repeated ttyV0 counts once.
  const std::vector<PortInfo> ports = list_ports(
      {"ttyUSB0", "/dev/ttyUSB0", "/dev/ttyV0", "/dev/ttyV0", "COM20", "\\\\.\\COM12", "/dev/pts/", "b", "B"},
      sysfs.root());
  // Byte order puts "/" (0x2F) before "B" (0x42), "C" (0x43), the backslash (0x5C) and "b" (0x62),
  // so upper and lower case don't sort together.
  ASSERT_EQ(paths(ports), (std::vector<std::string>{"/dev/pts/", "/dev/ttyUSB0", "/dev/ttyV0", "B", "COM20",
                                                    "\\\\.\\COM12", "b"}));
  EXPECT_EQ(ports[1].fingerprint.interface, Interface::usb);  // listed once, as reported
  const PortInfo& typed = ports[2];
  EXPECT_EQ(typed.name, "ttyV0");
  EXPECT_EQ(typed.description, "Virtual or typed-in port");
  EXPECT_EQ(json::compact(config::to_json<nlohmann::ordered_json>(typed.fingerprint)),
            R"({"vid":null,"pid":null,"serial_number":null,"location":null,"interface":"virtual"})");
  EXPECT_FALSE(typed.manufacturer);
  EXPECT_FALSE(typed.product);
  EXPECT_FALSE(typed.warning);
  EXPECT_EQ(ports[5].name, "\\\\.\\COM12");
  // The trailing slash stays in the path but is dropped for the name.
  EXPECT_EQ(ports[0].name, "pts");
}

TEST(ListPorts, NothingReportedAndNothingTypedInIsEmpty) {
  FakeSysfs sysfs;
  EXPECT_TRUE(list_ports({}, sysfs.root()).empty());
  // A sysfs root that doesn't exist reports nothing, yet it must not lose the typed-in port.
  EXPECT_EQ(paths(list_ports({"/dev/ttyACM9"}, "/nonexistent/sysfs")), (std::vector<std::string>{"/dev/ttyACM9"}));
}

TEST(TypedInName, IsTheLastComponent) {
  struct Case {
    const char* path;
    const char* name;
  };
  // Both kinds of slash separate components and a trailing one is ignored. The Windows device
  // prefix is the exception and stays in the name, and a lone "/" stays as it is rather than
  // becoming empty.
  const std::vector<Case> cases = {
      {"/dev/ttyUSB0", "ttyUSB0"}, {"COM4", "COM4"},       {"C:\\ports\\COM7", "COM7"}, {"/dev/ttyV0/", "ttyV0"},
      {"\\\\.\\COM12", "\\\\.\\COM12"}, {"/", "/"},        {"a/b\\c", "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(typed_in_name(c.path), c.name);
  }
}

}  // namespace
}  // namespace scale::discovery
