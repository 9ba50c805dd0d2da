// Print routes against real parts: a network printer on 127.0.0.1 that receives the exact bytes
// and answers the status requests, a serial printer on a pseudo-terminal, USB printer paths, the
// spooler behind its interface, and the simulator route with its `printer-paper` events.
#include "printer/route.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/loopback_port.h"
#include "core/temp_folder.h"
#include "kernel/events.h"
#include "kernel/executor.h"
#include "printer/escpos.h"
#include "printer/fake_printers.h"
#include "scale/validate.h"

namespace printer {
namespace {

using printer_test::FakeNetworkPrinter;
using printer_test::FakeSerialPrinter;
using printer_test::FakeSpooler;
using scale::config::Connection;
using scale::config::DeviceConfig;
using scale::config::DeviceType;
using scale::config::Paper;
using scale::config::PrinterSettings;

// Sends slips and status requests through printer configurations built here and checks three
// results: what the device received, what the caller is told, and what the screen is told. The
// fixture owns the objects a route works on, so a test prints through route() and then reads back
// the paper copies, the spooler's jobs and the events kept by the sink. A delivered slip leaves a
// copy and an event, while a failed one leaves an error sentence and no event.
class Events final : public kernel::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    // Both views are copied into one string, name and payload parted by a blank, so a test can
    // match the two together.
    seen_.push_back(std::string(event) + " " + std::string(payload));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so a test can index it while further events arrive.
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

DeviceConfig printer_on(Connection connection, std::optional<PrinterSettings> settings = std::nullopt) {
  DeviceConfig device;
  device.id = "printer-1";
  device.name = "Gate printer";
  device.device_type = DeviceType::printer;
  device.connection = connection;
  device.printer = std::move(settings);
  return device;
}

DeviceConfig network_printer(std::string host, std::uint16_t port) {
  DeviceConfig device = printer_on(Connection::tcp, PrinterSettings{.timeout_ms = 1000});
  device.tcp = scale::config::TcpConfig{.host = std::move(host), .port = port};
  return device;
}

class Routes : public ::testing::Test {
 protected:
  Routes() { sink_ = hub_.attach(&events_); }
  // Runs before the members are destroyed, so the hub lets go of the sink while both still exist.
  ~Routes() override { hub_.detach(sink_); }

  PrintRoute route() { return PrintRoute{printers_, spooler_, hub_, blocking_}; }

  simulator::Printers printers_;
  FakeSpooler spooler_;
  kernel::EventHub hub_;
  Events events_;
  kernel::EventHub::SinkId sink_ = 0;
  // Declared after the objects a route uses, and so destroyed before them.
  kernel::ThreadPool blocking_{"printer-test", 2};
  const std::string slip_ = escpos::render_slip(escpos::Slip{.title = "GATE PASS", .qr = "P-1"}, Paper::mm58, true);
};

// Missing settings give 3000 ms, while a saved value is used but raised to at least 500: 0 becomes
// 500 and 750 stays 750. A saved 0 therefore does not mean the default.
TEST(JobTimeout, AtLeastHalfASecondAndThreeWithoutSettings) {
  struct Case {
    std::optional<std::uint32_t> timeout_ms;
    std::chrono::milliseconds job;
  };
  const Case cases[] = {{std::nullopt, std::chrono::milliseconds(3000)},
                        {0, std::chrono::milliseconds(500)},
                        {500, std::chrono::milliseconds(500)},
                        {750, std::chrono::milliseconds(750)},
                        {3000, std::chrono::milliseconds(3000)}};
  for (const Case& c : cases) {
    std::optional<PrinterSettings> settings;
    if (c.timeout_ms) settings = PrinterSettings{.timeout_ms = *c.timeout_ms};
    EXPECT_EQ(job_timeout(printer_on(Connection::tcp, settings)), c.job);
  }
}

TEST_F(Routes, NetworkPrinterReceivesTheExactBytesAndTheScreenACopy) {
  FakeNetworkPrinter device;
  const DeviceConfig printer = network_printer("127.0.0.1", device.port());
  auto delivered = print_bytes(route(), printer, slip_);
  ASSERT_TRUE(delivered) << delivered.error();
  EXPECT_EQ(*delivered, Delivery::printed);
  // The fake records a connection when it ends, so this waits for the route to close it. Comparing
  // the whole list also shows that the job was not split over several connections.
  EXPECT_EQ(device.connections(1), std::vector<std::string>{slip_});

  const auto seen = events_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].starts_with(R"(printer-paper {"device_id":"printer-1","name":"Gate printer","outcome":{"printed":[{"id":1,)"))
      << seen[0];
  // Paper copied from a real printer is looked up as Source::copy; the simulator test reads its
  // own paper without naming a source.
  const auto view = printers_.view("printer-1", simulator::Source::copy);
  ASSERT_EQ(view.printed.size(), 1u);
  EXPECT_TRUE(view.printed[0].cut);
}

// The cases differ by single bits. 0x16 and 0x1E differ in 0x08, which in reply 1 means offline.
// In reply 4, 0x0C reports low paper and 0x60 reports none left. Without reply 1 the printer is
// not called online, even if another reply came. A silent printer is a successful probe with every
// flag false, not an error.
TEST_F(Routes, NetworkStatusRepliesAsTheTableReadsThem) {
  struct Case {
    const char* name;
    printer_test::Replies replies;
    PrinterStatus status;
  };
  const Case cases[] = {
      {"ready", {{1, 0x16}, {2, 0x12}, {4, 0x12}}, {.answered = true, .online = true}},
      {"offline and paper low", {{1, 0x1E}, {2, 0x12}, {4, 0x0C}}, {.answered = true, .paper_low = true}},
      {"only the third answers", {{4, 0x60}}, {.answered = true, .paper_out = true}},
      {"silent", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNetworkPrinter device(c.replies);
    auto status = probe_printer_status(network_printer("127.0.0.1", device.port()));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, c.status);
    // All three requests go out on one connection in the order 1, 2, 4, even when none is
    // answered.
    EXPECT_EQ(device.connections(1), std::vector<std::string>{std::string("\x10\x04\x01\x10\x04\x02\x10\x04\x04", 9)});
  }
}

TEST_F(Routes, NetworkFailuresNameTheHostAsSaved) {
  const std::uint16_t closed_port = core_test::closed_loopback_port();
  struct Case {
    const char* name;
    DeviceConfig printer;
    std::string sentence;
  };
  DeviceConfig no_address = printer_on(Connection::tcp);
  // The sentences quote the host as saved, blanks included, hence the double blank after "at" and
  // the one before the colon. Names under .invalid are reserved and do not resolve, so that case
  // needs no network. Printing and probing must give the same sentence.
  const Case cases[] = {
      {"no network settings", no_address, "Enter the printer's IP address."},
      {"refused, host with blanks", network_printer(" 127.0.0.1 ", closed_port),
       fmt::format("The printer at  127.0.0.1 :{} did not answer. Check it is on and on the network.", closed_port)},
      {"not an address", network_printer("printer.invalid", 9100),
       "printer.invalid is not an address the console can find."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto printed = print_bytes(route(), c.printer, slip_);
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error(), c.sentence);
    auto status = probe_printer_status(c.printer);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.sentence);
  }
  EXPECT_TRUE(events_.seen().empty());  // nothing printed, nothing shown
}

// Blanks around the host are ignored when connecting, although the error sentences keep them.
TEST_F(Routes, HostWithBlanksIsStillFound) {
  FakeNetworkPrinter device;
  ASSERT_TRUE(print_bytes(route(), network_printer(" 127.0.0.1 ", device.port()), "x"));
  EXPECT_EQ(device.connections(1), std::vector<std::string>{"x"});
}

TEST_F(Routes, SerialPrinterOnAPseudoTerminal) {
  // 0x32 is 0x12 with 0x20 added, which in reply 2 means the paper is out. Reply 4 reports no
  // paper trouble here, so reply 2 alone is enough to set the flag.
  FakeSerialPrinter device({{1, 0x16}, {2, 0x32}, {4, 0x12}});
  ASSERT_TRUE(device.ready());
  DeviceConfig printer = printer_on(Connection::serial);
  printer.serial.port = device.path();

  auto delivered = print_bytes(route(), printer, slip_);
  ASSERT_TRUE(delivered) << delivered.error();
  // Compared before the probe, because its request bytes would be added to the same received
  // string.
  EXPECT_EQ(device.received(slip_.size()), slip_);
  EXPECT_EQ(printers_.view("printer-1", simulator::Source::copy).printed.size(), 1u);
  EXPECT_EQ(events_.seen().size(), 1u);

  auto status = probe_printer_status(printer);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (PrinterStatus{.answered = true, .online = true, .paper_out = true}));
}

TEST_F(Routes, SerialPrinterSavedWithItsOwnXonXoffCharactersPrintsAndAnswers) {
  FakeSerialPrinter device({{1, 0x16}, {2, 0x32}, {4, 0x12}});
  ASSERT_TRUE(device.ready());
  DeviceConfig printer = printer_on(Connection::serial);
  printer.serial.port = device.path();
  printer.serial.flow = scale::config::FlowControl::xon_xoff;
  // Both characters also occur in what the console sends: the first two status requests end in
  // 0x01 and 0x02, and the slip's centring command ends in 0x01. The job must still arrive whole
  // and the replies must still be read.
  printer.serial.xon_char = 0x01;
  printer.serial.xoff_char = 0x02;
  // An empty result means the validator accepts these settings, so the test covers a configuration
  // that can be saved.
  ASSERT_TRUE(scale::config::validate_device(printer).empty());

  auto delivered = print_bytes(route(), printer, slip_);
  ASSERT_TRUE(delivered) << delivered.error();
  EXPECT_EQ(device.received(slip_.size()), slip_);

  auto status = probe_printer_status(printer);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (PrinterStatus{.answered = true, .online = true, .paper_out = true}));
}

TEST_F(Routes, SerialPrinterSavedWithMarkOrSpaceParityPrints) {
  for (const auto parity : {scale::config::Parity::Mark, scale::config::Parity::Space}) {
    SCOPED_TRACE(scale::config::name(parity));
    // A new printer for each parity, so the received bytes start empty.
    FakeSerialPrinter device;
    ASSERT_TRUE(device.ready());
    DeviceConfig printer = printer_on(Connection::serial);
    printer.serial.port = device.path();
    printer.serial.parity = parity;
    ASSERT_TRUE(scale::config::validate_device(printer).empty());
    auto delivered = print_bytes(route(), printer, slip_);
    ASSERT_TRUE(delivered) << delivered.error();
    EXPECT_EQ(device.received(slip_.size()), slip_);
  }
}

TEST_F(Routes, SilentSerialPrinterAnswersEveryFlagFalse) {
  FakeSerialPrinter device;
  ASSERT_TRUE(device.ready());
  DeviceConfig printer = printer_on(Connection::serial);
  printer.serial.port = device.path();
  auto status = probe_printer_status(printer);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, PrinterStatus{});
}

TEST_F(Routes, SerialPortThatIsMissingAnswersThePortSentence) {
  DeviceConfig printer = printer_on(Connection::serial);
  printer.serial.port = "/dev/ttyNOSUCH9";
  auto printed = print_bytes(route(), printer, slip_);
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), "/dev/ttyNOSUCH9 was not found. Check the cable and that the adapter is plugged in.");
}

TEST_F(Routes, InstalledPrinterThroughTheSpooler) {
  spooler_.queues = {"TM-T20"};
  const DeviceConfig printer = printer_on(Connection::os_printer, PrinterSettings{.target = "TM-T20"});
  ASSERT_TRUE(print_bytes(route(), printer, slip_));
  ASSERT_EQ(spooler_.jobs.size(), 1u);
  EXPECT_EQ(spooler_.jobs[0].queue, "TM-T20");
  EXPECT_EQ(spooler_.jobs[0].title, "Dravenley ticket");
  EXPECT_EQ(spooler_.jobs[0].bytes, slip_);
  EXPECT_EQ(events_.seen().size(), 1u);

  struct Case {
    const char* name;
    std::string target;
    std::optional<platform::SpoolFault> fault;
    std::string sentence;
  };
  // The first case needs no fault because the fake spooler looks for the queue before it looks at
  // the fault. Its trailing blank must come back in the sentence unchanged.
  const Case cases[] = {
      {"not installed", "Back office ", std::nullopt,
       "The printer \"Back office \" could not be opened. Check it is installed."},
      {"refused", "TM-T20", platform::SpoolFault::refused, "The printer \"TM-T20\" refused the ticket."},
      {"stopped", "TM-T20", platform::SpoolFault::stopped, "The printer \"TM-T20\" stopped taking the ticket."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spooler_.fault = c.fault;
    auto printed = print_bytes(route(), printer_on(Connection::os_printer, PrinterSettings{.target = c.target}), slip_);
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error(), c.sentence);
  }
  // Still the one event from the successful print; the three failures added none.
  EXPECT_EQ(events_.seen().size(), 1u);
  auto status = probe_printer_status(printer);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, PrinterStatus{});
}

TEST_F(Routes, UsbPrinterTargetMustBeAUsbPrinterDevice) {
  core_test::TempFolder folder("usb-route");
  const std::string file = (folder.path() / "lp0").string();
  std::ofstream(file) << "keep";
  // A plain file, a device that is no printer, a path that starts in the USB folder but climbs out
  // of it, and an empty target. Checking only how the path begins would let the third one through.
  for (const std::string& target : {file, std::string("/dev/null"), std::string("/dev/usb/../null"), std::string()}) {
    SCOPED_TRACE(target);
    auto printed = print_bytes(route(), printer_on(Connection::usb_printer, PrinterSettings{.target = target}), slip_);
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error(), target + " is not a USB printer. Choose one from the list.");
  }
  // Reading the file back shows that the refused job neither emptied nor overwrote it.
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  auto status = probe_printer_status(printer_on(Connection::usb_printer));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, PrinterStatus{});
}

TEST_F(Routes, SimulatorPrintsInProcessAndHeldTicketsAreNotPrinted) {
  const DeviceConfig printer = printer_on(Connection::simulator, PrinterSettings{.paper = Paper::mm58});
  auto delivered = print_bytes(route(), printer, slip_);
  ASSERT_TRUE(delivered);
  EXPECT_EQ(*delivered, Delivery::printed);
  EXPECT_TRUE(spooler_.jobs.empty());
  ASSERT_EQ(printers_.view("printer-1").printed.size(), 1u);
  EXPECT_EQ(printers_.view("printer-1").printed[0].paper, Paper::mm58);

  (void)printers_.set_switches("printer-1", {.cover_open = true});
  delivered = print_bytes(route(), printer, slip_);
  ASSERT_TRUE(delivered);
  // A held ticket is a success for the caller, told apart by the Delivery value. The event says
  // the same with no printed paper, one waiting and the reason.
  EXPECT_EQ(*delivered, Delivery::held);
  const auto seen = events_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].ends_with(R"("outcome":{"printed":[],"waiting":1,"problem":"the cover is open"}})")) << seen[1];

  // An empty job still tells the screen.
  (void)printers_.set_switches("printer-1", {});
  // By now the switches are cleared and nothing waits any more, so the outcome is empty in all
  // three fields and the event is still sent.
  ASSERT_TRUE(print_bytes(route(), printer, ""));
  EXPECT_TRUE(events_.seen().back().ends_with(R"("outcome":{"printed":[],"waiting":0,"problem":null}})"));

  // print_job is handed a spooler but no simulator state, so it can only answer with an error for
  // this connection.
  auto direct = print_job(spooler_, printer, slip_);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "The printer simulator prints on screen only.");
}

TEST_F(Routes, SimulatorStatusComesFromItsSwitches) {
  const DeviceConfig printer = printer_on(Connection::simulator);
  (void)printers_.set_switches("printer-1", {.cover_open = true});
  // Asked through printer_status, which gets the route and with it the simulator's switches;
  // probe_printer_status takes the configuration alone. An open cover also leaves online false.
  auto status = printer_status(route(), printer);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (PrinterStatus{.answered = true, .cover_open = true}));
}

}  // namespace
}  // namespace printer
