#include "host/call_door.h"

#include <fmt/format.h>

#include <csignal>

#include "app/run.h"
#include "json/bounded.h"
#include "kernel/dispatcher.h"
#include "util/log.h"

namespace host {
namespace {

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return fmt::format("signal {}", signal);
  }
}

}  // namespace

std::optional<int> CallDoor::stopped() const {
  const std::optional<int> signal = stop_ ? stop_->signal() : std::nullopt;
  if (!signal) return std::nullopt;
  util::log_line("The command {} was stopped by {} before it finished.", command_, signal_name(*signal));
  return app::stopped_exit_code(*signal);
}

util::Result<int> CallDoor::run(const app::AppContext&) {
  if (setup_) UTIL_RETURN_IF_ERROR(setup_());
  if (auto code = stopped()) return *code;
  // Arguments that are not a JSON object reach the command as a raw payload, which it refuses.
  nlohmann::json payload = "";
  if (auto parsed = json::read_bounded(arguments_json_); parsed) payload = std::move(*parsed);

  const kernel::Answer answer = dispatcher_->call(command_, std::move(payload));
  // A stop while the command ran: its answer tells of what the stop abandoned, not of the command.
  if (auto code = stopped()) return *code;
  if (answer.ok) {
    fmt::print("{}\n", answer.json);
    return 0;
  }
  util::log_line("{}", answer.sentence);
  return 1;
}

}  // namespace host
