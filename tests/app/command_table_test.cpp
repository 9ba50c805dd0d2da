// Every registered command carries the name, argument keys and mode the front end uses; the table
// below is the whole vocabulary, so a registration cannot drift from it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lib/commands.h"
#include "lib/dispatcher.h"

namespace lib {
namespace {

struct Expected {
  const char* name;
  std::vector<std::string> args;
  Mode mode;
};

const std::vector<Expected> kVocabulary = {
    {"app_info", {}, Mode::Inline},
    {"qr_image", {"text"}, Mode::Inline},
    {"set_server", {"server"}, Mode::Inline},
    {"console_tools", {}, Mode::Inline},
    {"save_console_tools", {"tools"}, Mode::Inline},
    {"station_stage", {}, Mode::Inline},
    {"save_station_stage", {"stage"}, Mode::Inline},
    {"export_files", {"extension"}, Mode::Inline},
    {"open_storage_folder", {}, Mode::Inline},
    {"storage_paths", {}, Mode::Inline},
    {"device_list", {}, Mode::Inline},
    {"demo_hardware_add", {"reason", "approval"}, Mode::Inline},
    {"printer_sim_view", {"id"}, Mode::Inline},
    {"preview_weighing_checks", {"locked", "checklist"}, Mode::Inline},
    {"check_vehicle_document", {"name", "dataUrl"}, Mode::Inline},
    {"audit_list", {"prefix", "before", "limit"}, Mode::Inline},
    {"audit_verify", {}, Mode::Inline},
    {"audit_ack_tamper", {"reason"}, Mode::Inline},
    {"lock_scale_weight", {"pin", "role"}, Mode::Inline},
    {"device_save", {"device", "reason", "approval"}, Mode::Inline},
    {"device_delete", {"id", "reason", "approval"}, Mode::Inline},
    {"device_set_primary", {"id", "role", "reason", "approval"}, Mode::Inline},
    {"device_set_ticket_printer", {"id", "reason", "approval"}, Mode::Inline},
    {"device_set_auto_print", {"on", "reason", "approval"}, Mode::Inline},
    {"device_connect", {"id"}, Mode::Inline},
    {"device_disconnect", {"id"}, Mode::Inline},
    {"device_monitor", {"id", "since"}, Mode::Inline},
    {"device_monitor_clear", {"id"}, Mode::Inline},
    {"monitor_export", {"id", "redact"}, Mode::Inline},
    {"device_export", {"ids"}, Mode::Inline},
    {"device_import", {"file", "reason", "approval"}, Mode::Inline},
    {"device_seal_ack", {"id", "reason"}, Mode::Inline},
    {"validate_serial", {"config"}, Mode::Inline},
    {"ports_list", {}, Mode::Inline},
    {"ticket_printing", {}, Mode::Inline},
    {"about_legal", {}, Mode::Inline},
    {"weigh_profile_list", {}, Mode::Inline},
    {"weigh_profile_remove", {"id", "reason"}, Mode::Inline},
    {"weigh_profile_confirm", {"id", "reason"}, Mode::Inline},
    {"weigh_profile_import", {}, Mode::Task},
    {"find_settings", {"port", "deviceId"}, Mode::Task},
    {"simulator_controls", {"id"}, Mode::Inline},
    {"simulator_set", {"id", "controls"}, Mode::Inline},
    {"simulator_live", {"id"}, Mode::Inline},
    {"simulator_key", {"id", "key"}, Mode::Inline},
    {"simulator_preset_tare", {"id", "tare"}, Mode::Inline},
    {"simulator_scenario", {"id", "scenario"}, Mode::Inline},
    {"scale_choices", {"role"}, Mode::Inline},
    {"choose_scale", {"role", "id"}, Mode::Inline},
    {"operator_list", {}, Mode::Inline},
    {"operator_current", {}, Mode::Inline},
    {"operator_sign_out", {}, Mode::Inline},
    {"operator_activity", {}, Mode::Inline},
    {"operator_settings", {}, Mode::Inline},
    {"approval_request", {"action", "pin"}, Mode::Inline},
    {"operator_sign_in", {"pin"}, Mode::Task},
    {"operator_refresh", {}, Mode::Task},
    {"station_state", {}, Mode::Task},
    {"connect_station", {"authCode"}, Mode::Task},
    {"disconnect_station", {}, Mode::Task},
    {"notifications_list", {}, Mode::Task},
    {"notifications_read", {}, Mode::Task},
    {"vehicle_entries", {}, Mode::Inline},
    {"vehicle_photo", {"file"}, Mode::Inline},
    {"open_vehicle_document", {"file"}, Mode::Inline},
    {"save_vehicle_entry", {"fields", "photos", "documents"}, Mode::Inline},
    {"save_vehicle_movement", {"entryRef", "fields", "photos"}, Mode::Inline},
    {"retry_vehicle_upload", {"clientRef"}, Mode::Inline},
    {"vehicle_sync_status", {}, Mode::Inline},
    {"sync_vehicle_entries", {}, Mode::Task},
    {"vehicle_setup", {}, Mode::Task},
    {"weighments", {}, Mode::Inline},
    {"save_gross_weight", {"vehicle", "locked", "checklist", "photos", "failed", "invoice"}, Mode::Inline},
    {"save_tare_weight", {"weighment", "locked", "checklist", "photos", "failed"}, Mode::Inline},
    {"clear_weighment", {"weighment", "reason"}, Mode::Inline},
    {"weighbridge_setup", {}, Mode::Task},
    {"weighbridge_settings", {}, Mode::Inline},
    {"save_weighbridge_settings", {"settings"}, Mode::Inline},
    {"test_weight_status", {}, Mode::Inline},
    {"save_test_check", {"testWeight", "locked"}, Mode::Inline},
    {"list_cameras", {}, Mode::Task},
    {"start_camera", {"id", "width", "height", "fps", "format"}, Mode::Inline},
    {"stop_camera", {}, Mode::Inline},
    {"capture_camera", {}, Mode::Inline},
    {"capture_weighbridge_photos", {}, Mode::Task},
    {"print_slip", {"kind", "clientRef", "auto", "context"}, Mode::Task},
    {"print_trace_label", {"label"}, Mode::Task},
    {"printer_test", {"id", "sample"}, Mode::Task},
    {"printer_status", {"id"}, Mode::Task},
    {"printer_targets", {}, Mode::Inline},
    {"printer_sim_set", {"id", "switches"}, Mode::Inline},
    {"unit_wall_setup", {}, Mode::Task},
    {"save_unit_wall_action", {"kind", "lot", "payload"}, Mode::Inline},
    {"keep_prep_weights", {"gross", "tare", "deductions"}, Mode::Inline},
    {"unit_wall_actions", {}, Mode::Inline},
    {"drop_unit_wall_action", {"clientRef"}, Mode::Inline},
    {"refinery_setup", {}, Mode::Task},
    {"save_refinery_action", {"kind", "lot", "run", "stage", "payload", "weighed"}, Mode::Inline},
    {"refinery_actions", {}, Mode::Inline},
    {"drop_refinery_action", {"clientRef"}, Mode::Inline},
    {"refinery_incoming", {}, Mode::Task},
    {"refinery_incoming_step", {"output", "step", "reason"}, Mode::Task},
    {"refinery_card_signing", {"lot", "card", "label"}, Mode::Task},
    {"canvas_bundle", {}, Mode::Task},
    {"canvas_request", {"method", "path", "body"}, Mode::Task},
    {"canvas_lot_keys", {}, Mode::Inline},
    {"canvas_failed_changes", {}, Mode::Inline},
    {"drop_canvas_change", {"id"}, Mode::Inline},
    {"export_console_data", {}, Mode::Inline},
    {"import_console_data", {"file", "reason", "approval"}, Mode::Inline},
};

TEST(CommandTable, VocabularyHasEveryCommandOnce) {
  std::map<std::string, int> seen;
  int tasks = 0;
  for (const auto& e : kVocabulary) {
    ++seen[e.name];
    tasks += e.mode == Mode::Task;
  }
  EXPECT_EQ(seen.size(), 110u);
  EXPECT_EQ(kVocabulary.size(), 110u);
  EXPECT_EQ(tasks, 25);
}

TEST(CommandTable, RegisteredCommandsMatchTheVocabulary) {
  States states;
  EventHub events;
  Dispatcher dispatcher(states, events, 1, 1);
  register_commands(dispatcher);
  ASSERT_FALSE(dispatcher.commands().empty());
  for (const auto& [name, command] : dispatcher.commands()) {
    SCOPED_TRACE(name);
    auto it = std::find_if(kVocabulary.begin(), kVocabulary.end(), [&](const Expected& e) { return e.name == name; });
    ASSERT_NE(it, kVocabulary.end()) << "not a command of the front end";
    EXPECT_EQ(command.args, it->args);
    EXPECT_EQ(command.mode, it->mode);
  }
}

}  // namespace
}  // namespace lib
