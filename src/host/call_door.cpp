#include "host/call_door.h"

#include <fmt/format.h>

#include "json/bounded.h"
#include "kernel/dispatcher.h"
#include "util/log.h"

namespace host {

util::Result<int> CallDoor::run(const app::AppContext&) {
  if (setup_) UTIL_RETURN_IF_ERROR(setup_());
  // Arguments that are not a JSON object reach the command as a raw payload, which it refuses.
  nlohmann::json payload = "";
  if (auto parsed = json::read_bounded(arguments_json_); parsed) payload = std::move(*parsed);

  const kernel::Answer answer = dispatcher_->call(command_, std::move(payload));
  if (answer.ok) {
    fmt::print("{}\n", answer.json);
    return 0;
  }
  util::log_line("{}", answer.sentence);
  return 1;
}

}  // namespace host
