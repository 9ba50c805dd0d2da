// The one-call door: runs setup, one command, prints its answer as JSON on stdout (exit 0) or its
// sentence on stderr (exit 1). For scripting and smoke tests. A termination signal before the
// command has answered stops it: what the command waited on is abandoned, it prints no answer, and
// it says on stderr that the command was stopped (exit 128 + the signal's number).
#pragma once

#include <memory>
#include <string>

#include "app/shell.h"
#include "util/stop_request.h"

namespace host {

class CallDoor final : public app::Shell {
 public:
  // `stop`: the run's stop request, made by a termination signal; none: nothing stops the call.
  CallDoor(std::string command, std::string arguments_json, std::shared_ptr<const util::StopRequest> stop = nullptr)
      : command_(std::move(command)), arguments_json_(std::move(arguments_json)), stop_(std::move(stop)) {}

  void set_setup_hook(SetupHook hook) override { setup_ = std::move(hook); }
  void set_command_handler(kernel::Dispatcher& dispatcher, kernel::EventHub&) override { dispatcher_ = &dispatcher; }
  util::Result<int> run(const app::AppContext& context) override;

 private:
  // When a termination signal has come: says so and gives the stopped exit code.
  std::optional<int> stopped() const;

  std::string command_;
  std::string arguments_json_;
  std::shared_ptr<const util::StopRequest> stop_;
  SetupHook setup_;
  kernel::Dispatcher* dispatcher_ = nullptr;
};

}  // namespace host
