// The ticket printer role and automatic printing.
#include "devices/ticket_printer.h"

#include <gtest/gtest.h>

#include "devices/fixture.h"

namespace devices {
namespace {

using devices_test::HardwareFixture;
using nlohmann::json;

// Every test starts from the same three entries: p1, an enabled printer; p2, a disabled one named
// "Spare printer"; and s, a scale. Between them they give a plain choice, a switched-off one and
// one of the wrong kind.
class TicketPrinter : public HardwareFixture {
 protected:
  void SetUp() override {
    json disabled = printer_device("p2", "Spare printer");
    disabled["enabled"] = false;
    // Only the device list is named here, so the chosen printer keeps its default and each test
    // starts with none chosen.
    write_devices({.devices = {device_of(printer_device("p1")), device_of(disabled), device_of(simulator_scale("s"))}});
  }
  // Hands back the raw JSON text, so the comparisons also pin the order of the keys.
  std::string printing() { return call("ticket_printing", json::object()).json; }
};

TEST_F(TicketPrinter, NothingSavedPrintsNowhereAndNotByItself) {
  EXPECT_EQ(printing(), R"({"printer":null,"auto":false})");
}

TEST_F(TicketPrinter, ChoosingCheckingAndClearingThePrinter) {
  // p1 is a valid choice, so this refusal can only come from the missing sign-in.
  EXPECT_EQ(call("device_set_ticket_printer", {{"id", "p1"}, {"reason", "gate"}}).sentence, "Sign in first.");
  sign_in(devices_test::kAdmin);
  EXPECT_EQ(call("device_set_ticket_printer", {{"id", "s"}, {"reason", "gate"}}).sentence,
            "That hardware entry is not a printer.");
  EXPECT_EQ(call("device_set_ticket_printer", {{"id", "zz"}, {"reason", "gate"}}).sentence,
            "That hardware entry was not found.");
  ASSERT_TRUE(call("device_set_ticket_printer", {{"id", "p2"}, {"reason", "spare"}}).ok);  // disabled is fine
  EXPECT_EQ(printing(), R"({"printer":"Spare printer","auto":false})");
  auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "device.ticket_printer_changed");
  EXPECT_EQ(entry.target, "p2");
  EXPECT_EQ(entry.old_value, std::nullopt);

  // Leaving out the id clears the choice, and the audit entry then has no target but keeps p2 as
  // its old value.
  ASSERT_TRUE(call("device_set_ticket_printer", {{"reason", "none"}}).ok);
  EXPECT_EQ(saved().ticket_printer, std::nullopt);
  EXPECT_EQ(printing(), R"({"printer":null,"auto":false})");
  entry = audit_entries().back();
  EXPECT_EQ(entry.target, std::nullopt);
  EXPECT_EQ(entry.old_value, json("p2"));
}

TEST_F(TicketPrinter, APrinterThatIsGoneOrNoLongerAPrinterPrintsNowhere) {
  auto devices = saved();
  // Writing the saved devices directly gets past the command, which refuses both a scale and an
  // unknown id.
  devices.ticket_printer = "s";
  write_devices(devices);
  EXPECT_EQ(printing(), R"({"printer":null,"auto":false})");
  devices.ticket_printer = "gone";
  write_devices(devices);
  EXPECT_EQ(printing(), R"({"printer":null,"auto":false})");
}

TEST_F(TicketPrinter, OfTwoPrintersWithOneNameOnlyTheChosenOneCounts) {
  auto devices = saved();
  devices.devices.push_back(device_of(printer_device("p3", "Spare printer")));
  devices.ticket_printer = "p3";
  write_devices(devices);
  EXPECT_EQ(printing(), R"({"printer":"Spare printer","auto":false})");
  devices.devices.pop_back();  // the chosen one goes; its namesake p2 is not taken instead
  write_devices(devices);
  EXPECT_EQ(printing(), R"({"printer":null,"auto":false})");
}

TEST_F(TicketPrinter, AutoPrintRecordsOldAndNewEvenWhenUnchanged) {
  sign_in(devices_test::kAdmin);
  EXPECT_EQ(call("device_set_auto_print", {{"on", true}, {"reason", ""}}).sentence, operators::kSayWhy);
  EXPECT_FALSE(call("device_set_auto_print", {{"reason", "x"}}).ok);
  // The second call sets true over true. If an unchanged setting went unrecorded, the last audit
  // entry would be the first call's, made while automatic printing was still off.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(call("device_set_auto_print", {{"on", true}, {"reason", "slips"}}).ok);
  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "device.auto_print_changed");
  EXPECT_EQ(entry.old_value, json(true));
  EXPECT_EQ(entry.new_value, json(true));
  EXPECT_EQ(entry.target, std::nullopt);
  EXPECT_EQ(printing(), R"({"printer":null,"auto":true})");
}

}  // namespace
}  // namespace devices
