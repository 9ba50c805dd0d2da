// What the record slip tests share: the operators fixture (a real console database, people and
// sign-in) with an application over temporary folders, every command on a dispatcher, the printer
// simulator and a recording spooler, the local time zone set to UTC,
// a console identity, a simulated ticket printer chosen, and writers of the stored records the
// papers are built from.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fake_credential_store.h"
#include "core/key_store.h"
#include "core/station_config.h"
#include "app/commands.h"
#include "json/read.h"
#include "kernel/app.h"
#include "kernel/dispatcher.h"
#include "operators/fixture.h"
#include "platform/key_file_seal.h"
#include "printer/fake_printers.h"
#include "printer/local_zone.h"
#include "printer/simulator.h"
#include "scale/config.h"
#include "scale/config_json.h"
#include "scale/devices_document.h"

namespace slips_test {

using nlohmann::json;

inline constexpr char kAdmin[] = "admin-1";
inline constexpr char kOperator[] = "op-1";
inline constexpr char kTicketPrinter[] = "gate-printer";
inline constexpr char kQueuePrinter[] = "queue-printer";


// A ticket as text: one line a text row (its runs joined), "[QR payload]" for a QR row.
inline std::vector<std::string> lines_of(const printer::simulator::SimTicket& ticket) {
  std::vector<std::string> lines;
  for (const auto& row : ticket.rows) {
    // A QR row keeps its payload in data instead of runs, so it needs its own branch; joining its
    // runs would lose the payload.
    if (row.kind == printer::simulator::SimRow::Kind::qr) {
      lines.push_back("[QR " + row.data + "]");
      continue;
    }
    std::string line;
    // Runs are joined with no separator, so a change of style in the middle of a row does not
    // alter the text a test compares.
    for (const auto& run : row.runs) line += run.text;
    // A row without runs still gives an empty string, which keeps indexes into the result equal to
    // row numbers on the ticket.
    lines.push_back(line);
  }
  return lines;
}

// The match is on the whole line, padding included; part of a line does not count.
inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The golden bytes of tests/printer/golden/NAME; with PRINTER_GOLDEN_OUT set, `bytes` are written
// into that folder first, for a reviewer to compare and copy.
inline std::string golden(const std::string& name, const std::string& bytes) {
  // The temporary stream closes at the end of its statement, so the file is complete before the
  // read below, even if both paths lead to the same folder.
  if (const char* out = std::getenv("PRINTER_GOLDEN_OUT")) {
    std::ofstream(std::string(out) + "/" + name, std::ios::binary) << bytes;
  }
  std::ifstream in(std::string(CONSOLE_SOURCE_DIR) + "/tests/printer/golden/" + name, std::ios::binary);
  // ASSERT_TRUE needs a void function, so a missing golden file is recorded here and the function
  // goes on to return what it could read.
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Members are built in the order they are declared below, after the operators fixture, and then
// the constructor body fills states_, adds people, registers the commands and saves the identity
// and devices. A test therefore starts with a console that is ready to print, and changes it
// through the helpers.
class SlipsFixture : public operators_test::OperatorsFixture {
 protected:
  SlipsFixture() {
    states_.manage(app_);
    states_.manage(store_);
    states_.manage(ops_);
    states_.manage(printers_);
    // The explicit type files the fake under the PrintSpooler interface; deduction would give
    // FakeSpooler, which is not the type that code written against the interface names.
    states_.manage<platform::PrintSpooler>(spooler_);
    // The keys live in the temporary folder, with a fake credential store and a fixed machine
    // identity, so the tests do not depend on the credentials of the machine that runs them.
    states_.manage(std::make_shared<core::KeyStore>(
        folder_.path() / "keys", core::KeyStoreKind::file,
        core::Credentials{std::make_shared<core_test::FakeCredentialStore>(), "slips-test"},
        platform::KeyFileSeal::for_identity("test-machine", 1000)));
    add_person(kAdmin, "Asha", operators::OperatorRole::console_admin, std::nullopt);
    add_person(kOperator, "Chen", operators::OperatorRole::operator_, std::nullopt);
    EXPECT_TRUE(app::register_commands(dispatcher_).has_value());
    // The organization name is stored with blanks around it, so a test that expects the bare name
    // on paper relies on the code under test to trim it.
    set_identity({{"name", "Gate 1"}, {"organization_name", "  Acme Metals "}});
    // Automatic printing starts switched off; a test that needs it calls choose_printers(true)
    // itself.
    choose_printers(false);
  }

  kernel::Answer call(std::string_view name, json args) { return dispatcher_.call(name, std::move(args)); }

  static json printer_device(const std::string& id, const std::string& name) {
    return {{"id", id}, {"name", name}, {"device_type", "printer"}, {"connection", "simulator"}};
  }
  static scale::config::DeviceConfig device_of(const json& value) {
    // The leading colons are needed because plain json is the nlohmann alias in this namespace,
    // not the project's namespace of JSON readers.
    auto device = ::json::read_value<scale::config::DeviceConfig>(value);
    EXPECT_TRUE(device.has_value()) << value.dump();
    // After a failed read the default device is returned, so the helper can finish while the
    // failure above stays recorded.
    return device.value_or(scale::config::DeviceConfig{});
  }
  void write_devices(const scale::config::DevicesConfig& devices) {
    // Settings are loaded afresh so that the save starts from what is stored now, such as an
    // identity set earlier. A failed ASSERT leaves only this helper, not the test that called it.
    auto settings = core::StationConfig::load(*app_);
    ASSERT_TRUE(scale::config::save_devices(*app_, settings, devices).has_value());
  }

  // The saved devices: the simulated ticket printer (chosen) and a CUPS queue printer.
  void choose_printers(bool auto_print, const char* chosen = kTicketPrinter) {
    scale::config::DevicesConfig devices;
    devices.devices.push_back(device_of(printer_device(kTicketPrinter, "Gate printer")));
    json queue = printer_device(kQueuePrinter, "Back office");
    // This replaces the simulator connection that printer_device put in; the two devices otherwise
    // share the same base members.
    queue["connection"] = "os_printer";
    queue["printer"] = {{"paper", "58"}, {"cutter", false}, {"target", "TM-T20"}};
    devices.devices.push_back(device_of(queue));
    // Passing nullptr leaves ticket_printer unset, which gives a console with printers but no
    // chosen ticket printer.
    if (chosen != nullptr) devices.ticket_printer = chosen;
    devices.auto_print = auto_print;
    write_devices(devices);
  }

  void set_identity(json last_device) {
    auto settings = core::StationConfig::load(*app_);
    // Load, change one member, save: the other settings go back as they were read.
    settings.last_device = std::move(last_device);
    const auto saved = core::StationConfig::save_with_token(*app_, settings);
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }

  // fields is stored as raw text and not as a json value, so a test can also store text that does
  // not parse. The photos list is stored empty.
  void add_entry(const std::string& ref, const std::string& recorded_at, const std::string& fields) {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos) "
                              "VALUES (?1, ?2, ?3, '[]')",
                              ref, recorded_at, fields)
                    .has_value());
  }

  // The defaults describe a gross weighing in kg with no tare, so a test names just what matters
  // to it. Designated initializers must follow this member order. An empty optional stands for a
  // column without a value, for example a tare that has not been weighed.
  struct Weighment {
    std::string ref;
    std::string vehicle = "TN 01 AB 1234";
    std::string details = "{}";
    std::string unit = "kg";
    double gross = 0;
    std::string gross_at = "2026-03-07T09:05:00Z";
    std::optional<double> tare;
    std::optional<std::string> tare_at;
    std::optional<std::string> gross_checks;
    std::optional<std::string> tare_checks;
  };
  void add_weighment(const Weighment& w) {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT INTO weighments (client_ref, vehicle_number, details, weight_unit, gross, "
                              "gross_at, tare, tare_at, gross_checks, tare_checks) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                              w.ref, w.vehicle, w.details, w.unit, w.gross, w.gross_at, w.tare, w.tare_at,
                              w.gross_checks, w.tare_checks)
                    .has_value());
  }
  void set_tare(const std::string& ref, double tare, const std::string& at) {
    auto locked = store_->lock();
    // The tare and its time are written together, and tare_checks stays as it was. An UPDATE that
    // matches no row is no error in SQL, so a mistyped ref passes unnoticed here.
    ASSERT_TRUE(locked->execute("UPDATE weighments SET tare = ?2, tare_at = ?3 WHERE client_ref = ?1", ref, tare, at)
                    .has_value());
  }
  void clear_weighment(const std::string& ref) {
    auto locked = store_->lock();
    // The row stays in the table with its weights; cleared_at alone marks it as cleared.
    ASSERT_TRUE(locked
                    ->execute("UPDATE weighments SET cleared_at = '2026-03-07T10:00:00Z' WHERE client_ref = ?1", ref)
                    .has_value());
  }

  // The lot column is fixed at lot-1, so a lot printed on a label in these tests has to come from
  // the context and not from here.
  void add_unit_action(const std::string& ref, const std::string& kind, const json& payload,
                       const std::string& created_at = "2026-03-07T09:05:00Z") {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT INTO unit_wall_ops (client_ref, kind, lot, payload, created_at) "
                              "VALUES (?1, ?2, 'lot-1', ?3, ?4)",
                              ref, kind, payload.dump(), created_at)
                    .has_value());
  }

  // The ticket.printed entries, oldest first.
  std::vector<audit::AuditEntry> printed_entries() {
    std::vector<audit::AuditEntry> found;
    for (auto& entry : audit_entries()) {
      if (entry.action == "ticket.printed") found.push_back(std::move(entry));
    }
    return found;
  }

  std::vector<printer::simulator::SimTicket> paper() const { return printers_->view(kTicketPrinter).printed; }

  // Stored times are in UTC and papers print local time, so this zone makes 09:05Z print as 09:05.
  // Being first, it is set before the members below are built and restored after they are gone.
  printer_test::LocalZone utc_zone_{"UTC0"};
  kernel::States states_;
  std::shared_ptr<kernel::App> app_ =
      std::make_shared<kernel::App>(states_, folder_.path() / "config", folder_.path() / "data");
  // Declared after states_, which its initializer uses; destruction runs in reverse, so the
  // dispatcher goes before the states it was given.
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
  std::shared_ptr<printer::simulator::Printers> printers_ = std::make_shared<printer::simulator::Printers>();
  std::shared_ptr<printer_test::FakeSpooler> spooler_ = std::make_shared<printer_test::FakeSpooler>();
};

}  // namespace slips_test
