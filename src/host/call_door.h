// The one-call door: runs setup, one command, prints its answer as JSON on stdout (exit 0) or its
// sentence on stderr (exit 1). For scripting and smoke tests.
#pragma once

#include <string>

#include "app/shell.h"

namespace host {

class CallDoor final : public app::Shell {
 public:
  CallDoor(std::string command, std::string arguments_json)
      : command_(std::move(command)), arguments_json_(std::move(arguments_json)) {}

  void set_setup_hook(SetupHook hook) override { setup_ = std::move(hook); }
  void set_command_handler(kernel::Dispatcher& dispatcher, kernel::EventHub&) override { dispatcher_ = &dispatcher; }
  util::Result<int> run(const app::AppContext& context) override;

 private:
  std::string command_;
  std::string arguments_json_;
  SetupHook setup_;
  kernel::Dispatcher* dispatcher_ = nullptr;
};

}  // namespace host
