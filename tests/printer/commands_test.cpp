// The printer commands through the dispatcher: who may call them, the printers they find, the
// simulator's switches and view, the status answers, and the test prints with their audit entries
// (none for a print that failed or that a simulated fault holds back).
#include "printer/commands.h"

#include <gtest/gtest.h>

#include "devices/fixture.h"
#include "operators/access.h"
#include "printer/fake_printers.h"
#include "printer/simulator.h"

namespace printer {
namespace {

using devices_test::HardwareFixture;
using devices_test::kAdmin;
using devices_test::kOperator;
using nlohmann::json;

constexpr char kSim[] = "sim-printer";
constexpr char kQueue[] = "queue-printer";
constexpr char kScale[] = "bridge-scale";

// Runs the commands against three saved hardware entries: a simulated printer, an installed queue
// and a scale. The tests hold the same simulator and spooler objects that the commands are given,
// so they can set up a queue or look at the paper without going through a command.
class PrinterCommands : public HardwareFixture {
 protected:
  // The members declared further down are already initialised when this body runs, so both objects
  // can be registered here.
  PrinterCommands() {
    states_.manage(printers_);
    // The explicit type registers the fake under the spooler interface instead of under its own
    // class.
    states_.manage<platform::PrintSpooler>(spooler_);
    scale::config::DevicesConfig devices;
    devices.devices.push_back(device_of(printer_device(kSim, "Sim printer")));
    // The helper's entry is turned into an installed queue. The target "TM-T20" and the 58 mm
    // paper return later in the failure sentence and in the printed bytes.
    json queue = printer_device(kQueue, "Back office");
    queue["connection"] = "os_printer";
    queue["printer"] = {{"paper", "58"}, {"target", "TM-T20"}};
    devices.devices.push_back(device_of(queue));
    // The scale gives the lookup tests an id that exists but belongs to no printer.
    devices.devices.push_back(device_of(simulator_scale(kScale)));
    write_devices(devices);
  }

  // Keeps the order of the log, which the tests rely on when they take the second or the last
  // event. The space in the prefix ends the event's name, so a longer name with the same beginning
  // does not match.
  std::vector<std::string> paper_events() {
    std::vector<std::string> found;
    for (const auto& event : event_log_.events()) {
      if (event.starts_with("printer-paper ")) found.push_back(event);
    }
    return found;
  }

  long count_action(std::string_view action) {
    // Held in a local so that begin and end belong to the same list.
    const auto actions = audit_actions();
    return std::count(actions.begin(), actions.end(), action);
  }

  std::shared_ptr<simulator::Printers> printers_ = std::make_shared<simulator::Printers>();
  // The fake starts without queues, so a print to the installed printer fails until a test adds
  // "TM-T20".
  std::shared_ptr<printer_test::FakeSpooler> spooler_ = std::make_shared<printer_test::FakeSpooler>();
};

TEST_F(PrinterCommands, TargetsListTheInstalledQueues) {
  spooler_->queues = {"TM-T20", "Office laser"};
  const auto answer = call("printer_targets", json::object());
  ASSERT_TRUE(answer.ok) << answer.sentence;
  const auto targets = json::parse(answer.json);
  EXPECT_EQ(targets["installed"], json({"TM-T20", "Office laser"}));
  // Only the type is checked, as the fixture does not set up any USB devices.
  EXPECT_TRUE(targets["usb"].is_array());
  // The raw text is searched because a parsed json object sorts its keys and would put "installed"
  // first. Position 1 is just after the opening brace.
  EXPECT_EQ(answer.json.find("\"usb\""), 1u);  // "usb" first, then "installed"
}

TEST_F(PrinterCommands, LookupsRefuseUnknownIdsAndOtherDevices) {
  // An admin is signed in so that the access check cannot answer before the lookup does.
  sign_in(kAdmin);
  struct Case {
    const char* command;
    json args;
  };
  // The empty braces give a null json value, which turns into an object when "id" is assigned
  // below.
  const Case cases[] = {
      {"printer_sim_view", {}},
      {"printer_status", {}},
      {"printer_test", {{"sample", false}}},
      {"printer_sim_set", {{"switches", json::object()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    json unknown = c.args, scale = c.args, cased = c.args;
    unknown["id"] = "nobody";
    scale["id"] = kScale;
    // Ids are compared with their case, so "SIM-PRINTER" is as unknown as "nobody".
    cased["id"] = "SIM-PRINTER";
    EXPECT_EQ(call(c.command, unknown).sentence, "That hardware entry was not found.");
    EXPECT_EQ(call(c.command, cased).sentence, "That hardware entry was not found.");
    EXPECT_EQ(call(c.command, scale).sentence, "That hardware entry is not a printer.");
  }
}

TEST_F(PrinterCommands, SwitchesNeedAConsoleAdminAndASimulator) {
  // The same valid arguments are sent signed out, as an operator and as an admin, so only the
  // caller can explain the different answers.
  const json args = {{"id", kSim}, {"switches", {{"cover_open", true}}}};
  EXPECT_EQ(call("printer_sim_set", args).sentence, "Sign in first.");
  sign_in(kOperator);
  EXPECT_EQ(call("printer_sim_set", args).sentence, std::string(operators::kOnlyConsoleAdmin));
  sign_in(kAdmin);
  const auto unreadable = call("printer_sim_set", {{"id", kSim}, {"switches", "on"}});
  EXPECT_EQ(unreadable.sentence, "The console was given \"switches\" as the text \"on\", but it needs a set of named values.");
  // The queue passes the printer lookup, so this refusal comes from its connection and not from
  // its id.
  EXPECT_EQ(call("printer_sim_set", {{"id", kQueue}, {"switches", json::object()}}).sentence,
            "That printer is not a simulator.");
  ASSERT_TRUE(call("printer_sim_set", args).ok);
  EXPECT_TRUE(printers_->switches(kSim).cover_open);
}

// A simulated printer that holds the page back has still taken it: the test print is recorded, as
// a held ticket is, and comes out once the fault is put right.
TEST_F(PrinterCommands, HeldTestPrintIsRecordedAndReleasingTellsTheScreen) {
  sign_in(kAdmin);
  ASSERT_TRUE(call("printer_sim_set", {{"id", kSim}, {"switches", {{"cover_open", true}}}}).ok);
  EXPECT_TRUE(paper_events().empty());  // nothing released, no event

  // The answer is ok although the cover is open: taking the page counts as success, and the audit
  // entry is written now and not at release.
  const auto held = call("printer_test", {{"id", kSim}, {"sample", false}});
  ASSERT_TRUE(held.ok) << held.sentence;
  EXPECT_EQ(held.json, "null");
  EXPECT_EQ(count_action("printer.test_print"), 1);
  // Holding the page is an event too, since the number of waiting pages went from 0 to 1.
  ASSERT_EQ(paper_events().size(), 1u);

  const auto view = json::parse(call("printer_sim_view", {{"id", kSim}}).json);
  EXPECT_EQ(view["waiting"], 1);
  EXPECT_EQ(view["status"]["online"], false);
  EXPECT_EQ(view["switches"]["cover_open"], true);

  // Switches may also come as a list, in the order offline, cover_open, paper_out, paper_low. This
  // one closes the cover and sets paper_low, which does not hold pages back, so the waiting page
  // comes out.
  ASSERT_TRUE(call("printer_sim_set", {{"id", kSim}, {"switches", json::array({false, false, false, true})}}).ok);
  const auto events = paper_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].find(R"("waiting":0,"problem":null)"), std::string::npos) << events[1];
  const auto released = json::parse(call("printer_sim_view", {{"id", kSim}}).json);
  EXPECT_EQ(released["waiting"], 0);
  ASSERT_EQ(released["printed"].size(), 1u);
  EXPECT_EQ(released["printed"][0]["printer"], "Sim printer");
  EXPECT_EQ(released["status"]["paper_low"], true);
  EXPECT_EQ(released["status"]["online"], true);
}

TEST_F(PrinterCommands, TestPrintAndSampleTicketAreRecordedOncePrinted) {
  EXPECT_EQ(call("printer_test", {{"id", kSim}, {"sample", true}}).sentence, "Sign in first.");
  sign_in(kOperator);
  EXPECT_EQ(call("printer_test", {{"id", kSim}, {"sample", true}}).sentence,
            std::string(operators::kOnlyConsoleAdmin));
  // Neither refused call may have put anything on the paper.
  EXPECT_TRUE(printers_->view(kSim).printed.empty());

  sign_in(kAdmin);
  ASSERT_TRUE(call("printer_test", {{"id", kSim}, {"sample", false}}).ok);
  ASSERT_TRUE(call("printer_test", {{"id", kSim}, {"sample", true}}).ok);
  // Only printer actions are kept, so that audit entries of other kinds cannot upset the count.
  std::vector<audit::AuditEntry> prints;
  for (const auto& entry : audit_entries()) {
    if (entry.action.starts_with("printer.")) prints.push_back(entry);
  }
  ASSERT_EQ(prints.size(), 2u);
  EXPECT_EQ(prints[0].action, "printer.test_print");
  EXPECT_EQ(prints[1].action, "printer.sample_ticket");
  // The entry names the printer by its id, not by its display name "Sim printer".
  EXPECT_EQ(prints[0].target, kSim);
  EXPECT_EQ(prints[0].actor_id, kAdmin);
  const auto paper = printers_->view(kSim).printed;
  ASSERT_EQ(paper.size(), 2u);
  // The first line of each page tells them apart: the test page carries the console's title and
  // the sample ticket its own heading.
  EXPECT_EQ(paper[0].rows[0].runs[0].text, "DRAVENLEY CONTROL CONSOLE");
  EXPECT_EQ(paper[1].rows[0].runs[0].text, "WEIGHBRIDGE");
  EXPECT_EQ(paper[0].paper, scale::config::Paper::mm80);  // a printer without settings prints on 80 mm
}

TEST_F(PrinterCommands, FailedTestPrintAnswersTheSentenceAndRecordsNothing) {
  sign_in(kAdmin);
  const auto failed = call("printer_test", {{"id", kQueue}, {"sample", false}});
  // The sentence names the queue to look for in the system, not the entry's name "Back office".
  EXPECT_EQ(failed.sentence, "The printer \"TM-T20\" could not be opened. Check it is installed.");
  EXPECT_EQ(count_action("printer.test_print"), 0);

  spooler_->queues = {"TM-T20"};
  ASSERT_TRUE(call("printer_test", {{"id", kQueue}, {"sample", false}}).ok);
  // The fake also notes the job it refused, so the successful page is the second one, jobs[1].
  ASSERT_EQ(spooler_->jobs.size(), 2u);
  EXPECT_NE(spooler_->jobs[1].bytes.find("58 mm, 32 characters"), std::string::npos);
  EXPECT_NE(spooler_->jobs[1].bytes.find("Back office"), std::string::npos);
  EXPECT_EQ(count_action("printer.test_print"), 1);
  // The copy on the on-screen paper of the installed printer.
  EXPECT_EQ(printers_->view(kQueue, simulator::Source::copy).printed.size(), 1u);
}

TEST_F(PrinterCommands, StatusNeedsSomeoneSignedIn) {
  EXPECT_EQ(call("printer_status", {{"id", kSim}}).sentence, "Sign in first.");
  // An operator is enough to read a status, while a test print needs an admin.
  sign_in(kOperator);
  (void)printers_->set_switches(kSim, {.cover_open = true});
  const auto simulated = call("printer_status", {{"id", kSim}});
  ASSERT_TRUE(simulated.ok) << simulated.sentence;
  // The text is compared as a whole, so the order of the keys is fixed as well. The open cover
  // also takes the printer offline.
  EXPECT_EQ(simulated.json,
            R"({"answered":true,"online":false,"cover_open":true,"paper_out":false,"paper_low":false,"error":false})");
  const auto queue = call("printer_status", {{"id", kQueue}});
  ASSERT_TRUE(queue.ok) << queue.sentence;
  // A queue that gives no status is not an error: the call succeeds and says so in "answered".
  EXPECT_EQ(json::parse(queue.json)["answered"], false);
}

TEST_F(PrinterCommands, ASimulatorSavedAsANetworkPrinterGivesTheEmptyView) {
  sign_in(kAdmin);
  // The page is held and then released, which leaves the simulator with one printed page and
  // paper_low set. Both must be gone from the view once the entry is a network printer.
  ASSERT_TRUE(call("printer_sim_set", {{"id", kSim}, {"switches", {{"cover_open", true}}}}).ok);
  ASSERT_TRUE(call("printer_test", {{"id", kSim}, {"sample", false}}).ok);
  ASSERT_TRUE(call("printer_sim_set", {{"id", kSim}, {"switches", json::array({false, false, false, true})}}).ok);
  const json before = json::parse(call("printer_sim_view", {{"id", kSim}}).json);
  ASSERT_EQ(before["printed"].size(), 1u);
  ASSERT_EQ(before["switches"]["paper_low"], true);

  scale::config::DevicesConfig devices;
  // The id stays the same, so what the simulator still holds under it could show through if the
  // view ignored the new connection.
  scale::config::DeviceConfig network = device_of(printer_device(kSim, "Sim printer"));
  network.connection = scale::config::Connection::tcp;
  // Nothing is printed after this change, so nothing needs to listen on the port.
  network.tcp = scale::config::TcpConfig{.host = "127.0.0.1", .port = 9100};
  devices.devices.push_back(network);
  write_devices(devices);
  const auto view = call("printer_sim_view", {{"id", kSim}});
  ASSERT_TRUE(view.ok) << view.sentence;
  EXPECT_EQ(view.json,
            R"({"switches":{"offline":false,"cover_open":false,"paper_out":false,"paper_low":false},)"
            R"("status":{"answered":true,"online":true,"cover_open":false,"paper_out":false,"paper_low":false,)"
            R"("error":false},"waiting":0,"printed":[]})");
}

TEST_F(PrinterCommands, ANetworkPrinterShowsCopiesOfItsOwnTicketsOnly) {
  sign_in(kAdmin);
  // This ticket and the open cover belong to the simulator. The view at the end must show neither.
  ASSERT_TRUE(call("printer_test", {{"id", kSim}, {"sample", true}}).ok);  // printed as a simulator
  ASSERT_TRUE(call("printer_sim_set", {{"id", kSim}, {"switches", {{"cover_open", true}}}}).ok);

  printer_test::FakeNetworkPrinter device;
  scale::config::DevicesConfig devices;
  scale::config::DeviceConfig network = device_of(printer_device(kSim, "Sim printer"));
  network.connection = scale::config::Connection::tcp;
  // The port is the one the fake device listens on, so the test print below travels over a real
  // loopback connection.
  network.tcp = scale::config::TcpConfig{.host = "127.0.0.1", .port = device.port()};
  devices.devices.push_back(network);
  write_devices(devices);
  const auto printed = call("printer_test", {{"id", kSim}, {"sample", false}});
  ASSERT_TRUE(printed.ok) << printed.sentence;
  EXPECT_EQ(device.connections(1).size(), 1u);

  const auto view = call("printer_sim_view", {{"id", kSim}});
  ASSERT_TRUE(view.ok) << view.sentence;
  const json paper = json::parse(view.json);
  // One page, not two: the earlier sample ticket is left out, and the heading checked next shows
  // that the remaining page is the test page.
  ASSERT_EQ(paper["printed"].size(), 1u);
  EXPECT_EQ(paper["printed"][0]["rows"][0]["runs"][0]["text"], "DRAVENLEY CONTROL CONSOLE");  // the test page
  EXPECT_EQ(paper["waiting"], 0);
  EXPECT_EQ(paper["switches"]["cover_open"], false);
  // The copy went onto the paper at once: the screen was told so.
  const auto events = paper_events();
  // Stops the test here when there are no events, because back() on an empty vector is undefined.
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find(R"("waiting":0,"problem":null)"), std::string::npos) << events.back();
}

TEST_F(PrinterCommands, ViewNeedsNoSignInAndIsEmptyForAPrinterThatPrintedNothing) {
  const auto view = call("printer_sim_view", {{"id", kQueue}});
  ASSERT_TRUE(view.ok) << view.sentence;
  // A printer without pages gives an empty list and not null, so a reader can loop over it without
  // a special case.
  EXPECT_EQ(json::parse(view.json)["printed"], json::array());
  EXPECT_EQ(json::parse(view.json)["waiting"], 0);
}

}  // namespace
}  // namespace printer
