/*
 * Builds a small device tree in the layout of Linux sysfs and checks what list_serial_ports makes
 * of it. Each test adds its devices to a FakeSysfs and passes the root to the listing, so the
 * result does not depend on the machine's real ports. Whole entries are compared, so the device
 * path, bus name, USB identity and order all count.
 */
#include "platform/serial_ports.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/fake_sysfs.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using brv_weigh::transport::UsbIdentity;

TEST(ListSerialPorts, GivesEachPortItsBusAndUsbIdentity) {
  testing::FakeSysfs sysfs;
  const fs::path hub = "devices/pci0000:00/0000:00:14.0/usb1/1-1";
  sysfs.subsystem("devices/pci0000:00/0000:00:14.0", "pci");
  // An FTDI adapter: tty -> usb-serial port -> interface 1-1.2:1.0 -> USB device 1-1.2.
  sysfs.usb_device(hub / "1-1.2", "0403", "6001", "A12345", "FTDI", "FT232R USB UART");
  sysfs.subsystem(hub / "1-1.2" / "1-1.2:1.0", "usb");
  sysfs.tty("ttyUSB0", hub / "1-1.2" / "1-1.2:1.0" / "ttyUSB0", "usb-serial");
  // A CH340 without a serial number.
  sysfs.usb_device(hub / "1-1.3", "1a86", "7523", "", "", "USB2.0-Serial");
  sysfs.subsystem(hub / "1-1.3" / "1-1.3:1.0", "usb");
  sysfs.tty("ttyUSB1", hub / "1-1.3" / "1-1.3:1.0" / "ttyUSB1", "usb-serial");
  // A motherboard port behind the serial core's own layer, a PCI card, an ARM UART.
  sysfs.subsystem("devices/pnp0/00:04", "pnp");
  // The port's own subsystem is "serial-base", yet the expected bus is "pnp": the listing has to
  // climb past the serial core's layers to 00:04.
  sysfs.tty("ttyS0", "devices/pnp0/00:04/00:04:0/00:04:0.0", "serial-base");
  sysfs.tty("ttyS4", "devices/pci0000:00/0000:00:1c.0/0000:03:00.0", "pci");
  sysfs.tty("ttyAMA0", "devices/platform/fe201000.serial", "amba");
  // No port: a virtual terminal.
  sysfs.tty("tty1");

  // The order is by device path, not by creation: ttyAMA0 comes first though it was added after
  // the USB ports. Hex text becomes a number ("0403" gives 0x0403), and empty serial and
  // manufacturer texts become nullopt.
  const std::vector<SerialPortEntry> expected = {
      {"/dev/ttyAMA0", "amba", std::nullopt},
      {"/dev/ttyS0", "pnp", std::nullopt},
      {"/dev/ttyS4", "pci", std::nullopt},
      {"/dev/ttyUSB0", "usb", UsbIdentity{0x0403, 0x6001, "A12345", "FTDI", "FT232R USB UART", "1-1.2:1.0"}},
      {"/dev/ttyUSB1", "usb", UsbIdentity{0x1a86, 0x7523, std::nullopt, std::nullopt, "USB2.0-Serial", "1-1.3:1.0"}},
  };
  EXPECT_EQ(list_serial_ports(sysfs.root()), expected);
}

// The port is still listed, with an empty bus name.
TEST(ListSerialPorts, APortWithoutAnyBusHasNone) {
  testing::FakeSysfs sysfs;
  sysfs.tty("ttyV0", "devices/virtual/ttyV0", "tty");
  EXPECT_EQ(list_serial_ports(sysfs.root()), (std::vector<SerialPortEntry>{{"/dev/ttyV0", "", std::nullopt}}));
}

TEST(ListSerialPorts, AMissingTreeListsNothing) {
  EXPECT_TRUE(list_serial_ports("/nonexistent/sysfs").empty());
}

}  // namespace
}  // namespace platform
