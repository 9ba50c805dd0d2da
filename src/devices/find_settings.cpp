/*
 * Searches a serial port for the line settings and profile that fit a scale and turns the result
 * into one answer object. find_settings checks the request, stops the device being set up if it
 * reads the port, and waits in run_detection while a pool thread listens with the fixed candidates
 * and options. settings_answer then reduces the report to one finding, or to the reason there is
 * none. Stopping, searching and restarting must stay in this order, as the reader and the search
 * need the same port.
 */
#include "devices/find_settings.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "brv_weigh/detection/engine.h"
#include "brv_weigh/detection/port_stream.h"
#include "brv_weigh/protocol/profile_json.h"
#include "core/station_config.h"
#include "kernel/app.h"
#include "operators/access.h"
#include "scale/config.h"
#include "scale/profile_registry.h"
#include "serial/reader.h"
#include "util/text.h"
#include "vehicle/store.h"

namespace devices {
namespace {

using brv_weigh::detection::DetectionReport;
using brv_weigh::protocol::Parity;
using brv_weigh::protocol::SerialSettings;

// A reading may lack a unit or a value; the key is then present with null, so the object has the
// same four keys either way. The value goes out as text, not as a JSON number.
nlohmann::ordered_json example_json(const brv_weigh::reading::Reading& reading) {
  nlohmann::ordered_json out;
  out["device_stability"] = reading.stability_source == brv_weigh::reading::StabilitySource::Device;
  out["stable"] = reading.stability == brv_weigh::reading::Stability::Stable;
  out["unit"] = reading.unit ? nlohmann::ordered_json(std::string(brv_weigh::reading::name(*reading.unit)))
                             : nlohmann::ordered_json(nullptr);
  out["value"] = reading.value ? nlohmann::ordered_json(reading.value->to_string()) : nlohmann::ordered_json(nullptr);
  return out;
}

// ordered_json keeps the order of insertion, so the order of these assignments is the key order of
// the answer.
nlohmann::ordered_json answer_object(std::string_view confidence, nlohmann::ordered_json example, bool found,
                                     std::string_view message, nlohmann::ordered_json profile_id,
                                     nlohmann::ordered_json profile_name, nlohmann::ordered_json settings) {
  nlohmann::ordered_json out;
  out["confidence"] = confidence;
  out["example"] = std::move(example);
  out["found"] = found;
  out["message"] = message;
  out["profile_id"] = std::move(profile_id);
  out["profile_name"] = std::move(profile_name);
  out["settings"] = std::move(settings);
  return out;
}

// The port as given when a saved device names it (whatever its connection) or port discovery lists
// it (with the typed-in ports); otherwise the refusal. The detection opens only such a port.
util::Status check_known_port(const serial::Reader& reader, const core::AppHandle& app, const std::string& port) {
  // Saved devices come first, so a saved port passes even while discovery does not list it, for
  // instance with its adapter unplugged. Both comparisons are exact.
  const auto document = scale::config::DevicesConfig::from_value(core::StationConfig::load(app).devices);
  for (const auto& device : document.devices) {
    if (device.serial.port == port) return util::ok();
  }
  for (const auto& listed : reader.list_ports(document.manual_ports)) {
    if (listed.path == port) return util::ok();
  }
  return util::fail(fmt::format("{} is not a serial port of this PC. Choose the port from the list.", port));
}

// Runs the detection on a thread of the blocking pool and waits for it: the report, the library's
// error text, or the description of a detection that ended abnormally.
util::Result<DetectionReport> run_detection(kernel::ThreadPool& blocking, const std::string& port,
                                            std::shared_ptr<const brv_weigh::protocol::Registry> registry) {
  // A promise cannot be copied, so it is held by shared_ptr: the job can then be copied, and the
  // promise outlives this function if the waiter wakes before the job has let go of it.
  auto outcome = std::make_shared<std::promise<util::Result<DetectionReport>>>();
  auto finished = outcome->get_future();
  blocking.submit([outcome, port, registry = std::move(registry)] {
    // Every outcome has to reach the promise. If an exception left it unset, get() below would go
    // on waiting, because this function holds the promise too and it would never be reported as
    // broken.
    try {
      brv_weigh::detection::PortStream stream(port);
      const auto candidates = find_settings_candidates();
      auto report = brv_weigh::detection::detect_settings(*registry, candidates, find_settings_options(), stream);
      if (!report) {
        outcome->set_value(util::fail(report.error().text()));
      } else {
        outcome->set_value(*std::move(report));
      }
    } catch (const std::exception& failure) {
      outcome->set_value(util::fail(fmt::format("The settings search ended abnormally: {}", failure.what())));
    } catch (...) {
      outcome->set_value(util::fail("The settings search ended abnormally."));
    }
  });
  return finished.get();
}

// Starts the saved device `id` again with its saved settings; nothing when it is no longer saved.
void restart_saved_device(const kernel::App& app, const std::string& id) {
  // Loaded afresh, because the device may have been edited or removed while the search was
  // running.
  const auto document = scale::config::DevicesConfig::from_value(core::StationConfig::load(app).devices);
  if (const auto* device = document.device(id)) serial::start_device(app, *device);
}

kernel::CommandResult find_settings(kernel::Call& call) {
  auto port = call.args.text("port");
  if (!port) return util::fail(port.error());
  UTIL_ASSIGN_OR_RETURN(auto device_id, call.args.optional_text("deviceId"));
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  UTIL_ASSIGN_OR_RETURN(auto reader, call.state<serial::Reader>("reader"));
  const kernel::App& app = call.states.get<kernel::App>();

  // Comes before the port is looked up, so a refused caller is not told which device reads it and
  // cannot stop that device.
  UTIL_ASSIGN_OR_RETURN(auto actor, operators::require_operator(call.states, operators::Need::settings));
  if (util::is_blank(*port)) return util::fail(std::string(kChoosePort));

  const auto user = reader->port_user(*port);
  // Without a deviceId the two ids are unequal for any port in use, so the search is refused. It
  // goes on for a port nobody reads, or for the one read by the very device being set up.
  if (user && user->id != device_id) {
    return util::fail(user->name + " is reading this port now. Disconnect it (row menu \u2192 Disconnect) and try again.");
  }
  // A port the device being set up reads now is its own; any other must be one this PC knows.
  if (!user) UTIL_RETURN_IF_ERROR(check_known_port(*reader, app, *port));

  // The search opens the port itself, so the running device has to give it up first. Its id is
  // kept here as the sign that a restart is due.
  std::optional<std::string> stopped;
  if (user) {
    reader->stop(user->id);
    stopped = user->id;
  }

  // Holding this pointer keeps the profiles alive for the whole search, even if the registry is
  // reloaded meanwhile.
  const auto registry = call.states.get<scale::driver::ProfileRegistry>().current();
  auto report = run_detection(call.blocking, *port, registry);
  // Stands before the error check, so the device is also started again when the detection answers
  // with an error.
  if (stopped) restart_saved_device(app, *stopped);
  // A failed detection leaves no audit entry. A finished one is recorded below even when its
  // answer is "unknown".
  if (!report) return util::fail(report.error());

  // Named from the registry as it is now: a reload during the search may have renamed or removed it.
  nlohmann::ordered_json answer =
      settings_answer(*report, *call.states.get<scale::driver::ProfileRegistry>().current());
  (store)->audit({.action = "device.settings_found",
                   .actor = actor,
                   .target = *port,
                   .new_value = nlohmann::json::parse(answer.dump())});
  return answer;
}

}  // namespace

std::vector<SerialSettings> find_settings_candidates() {
  constexpr std::uint32_t kBauds[] = {9600, 19200, 4800, 2400, 38400, 57600, 115200, 1200};
  struct Format {
    std::uint8_t data_bits;
    Parity parity;
  };
  constexpr Format kFormats[] = {{8, Parity::None}, {7, Parity::Even}, {7, Parity::Odd}};
  std::vector<SerialSettings> candidates;
  // The formats run in the inner loop, so all three are tried at one baud rate before the next:
  // 9600 8N1, 9600 7E1, 9600 7O1, then 19200 8N1. Eight rates with three formats give 24
  // candidates.
  for (const std::uint32_t baud : kBauds) {
    for (const Format& format : kFormats) {
      candidates.push_back(SerialSettings{.baud_rate = baud,
                                          .data_bits = format.data_bits,
                                          .parity = format.parity,
                                          .stop_bits = 1,
                                          .flow_control = brv_weigh::protocol::FlowControl::None});
    }
  }
  return candidates;
}

brv_weigh::detection::DetectionOptions find_settings_options() {
  brv_weigh::detection::DetectionOptions options;
  // 24 candidates at 2000 ms come to 48,000 ms, which fits into the total of 60,000. Adding rates
  // or formats, or raising the time per setting, uses up that margin: 31 candidates would already
  // need 62,000.
  options.limits = {.per_setting_ms = 2000, .total_ms = DETECTION_TOTAL_MS, .max_bytes = 4096};
  options.timing = {.fast_ms = 100,
                    .extended_ms = 300,
                    .switch_settle_ms = 20,
                    .probe_wait_ms = 300,
                    .max_probe_wait_ms = 1000,
                    .max_follow_ms = 12000};
  options.probe_commands = true;  // the profiles' read-only commands, no probes of our own
  options.probes.clear();
  options.hint.reset();
  options.min_frames = 3;
  options.tie_margin = 0.1;
  // Only checked profiles are tried: a draft is confirmed before Find Settings offers it.
  options.include_drafts = false;
  options.max_matches = 3;
  options.thoroughness = brv_weigh::detection::Thoroughness::FirstClear;
  options.cancel = std::make_shared<const std::atomic<bool>>(false);
  return options;
}

nlohmann::ordered_json settings_json(const SerialSettings& settings) {
  nlohmann::ordered_json out;
  out["baud_rate"] = settings.baud_rate;
  out["data_bits"] = settings.data_bits;
  out["parity"] = brv_weigh::protocol::serialize(settings.parity).get<std::string>();
  out["stop_bits"] = settings.stop_bits;
  return out;
}

nlohmann::ordered_json settings_answer(const DetectionReport& report, const brv_weigh::protocol::Registry& names) {
  // Takes the first match not marked unmatched and looks no further: if its leading profile is
  // missing or does not qualify, the answer is "unknown", even if a later match would do.
  const auto finding = std::find_if(report.matches.begin(), report.matches.end(),
                                    [](const brv_weigh::detection::SettingsMatch& m) { return !m.unmatched; });
  if (finding != report.matches.end() && !finding->profiles.empty() && finding->profiles.front().qualifies) {
    const auto& best = finding->profiles.front();
    // Ambiguity outweighs a needed confirmation: a finding with both marks is answered as
    // "ambiguous" and carries that message.
    const std::string_view confidence =
        finding->ambiguous ? "ambiguous" : finding->needs_confirmation ? "needs_confirmation" : "clear";
    std::optional<std::string> name;
    // The profile may have left the registry since the search. The message then shows its id in
    // place of the name, and profile_name is null, while profile_id is still given.
    if (const auto pipeline = names.get(best.profile_id)) name = pipeline->profile().name;
    std::string message;
    if (confidence == "ambiguous") message = kAmbiguous;
    else if (confidence == "needs_confirmation") message = kNeedsConfirmation;
    else message = fmt::format("Found: {} at {}.", name.value_or(best.profile_id), finding->settings.baud_rate);
    return answer_object(confidence, best.example ? example_json(*best.example) : nlohmann::ordered_json(nullptr),
                         true, message, best.profile_id,
                         name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr),
                         settings_json(finding->settings));
  }
  // Without a fitting profile, the first setting that received any bytes tells a silent scale from
  // one that no profile understands. Its settings go into the answer although nothing was found;
  // with no bytes at all they are null.
  const auto capture = std::find_if(report.settings.begin(), report.settings.end(),
                                    [](const brv_weigh::detection::SettingReport& s) { return s.bytes_received > 0; });
  const bool something_came = capture != report.settings.end();
  return answer_object("unknown", nullptr, false, something_came ? kNoProfileReadsIt : kNothingCame, nullptr, nullptr,
                       something_came ? settings_json(capture->settings) : nlohmann::ordered_json(nullptr));
}

void register_find_settings(kernel::Dispatcher& dispatcher) {
  // The handler blocks its thread for as long as the search lasts, hence Mode::Task. The keys
  // listed here are the ones find_settings reads.
  dispatcher.add({"find_settings", {"port", "deviceId"}, kernel::Mode::Task, kernel::recorded_change(find_settings)});
}

}  // namespace devices
