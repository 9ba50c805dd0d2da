// A shell without a window: runs setup, then keeps the console's background work alive until the
// process is asked to end (SIGINT or SIGTERM).
#pragma once

#include "lib/shell.h"

namespace host {

class HeadlessShell final : public lib::Shell {
 public:
  void set_setup_hook(SetupHook hook) override { setup_ = std::move(hook); }
  util::Status run(const lib::AppContext& context) override;

 private:
  SetupHook setup_;
};

}  // namespace host
