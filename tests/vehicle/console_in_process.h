// The console's own start over a data folder (as `--data-dir` names it), in the test's process, for
// tests that also run the program on that folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/setup.h"
#include "kernel/app.h"
#include "scale/profile_registry.h"
#include "serial/reader.h"
#include "vehicle/store.h"

namespace vehicle_test {

// Starts the console over `data` and runs `work` with its application and store. Everything is
// released before it returns, so the program can take the folder again.
template <class Work>
void with_console(const std::filesystem::path& data, Work&& work) {
  kernel::States states;
  auto app = std::make_shared<kernel::App>(states, data, data);
  states.manage(app);
  states.manage(std::make_shared<serial::Reader>());
  states.manage(std::make_shared<scale::driver::ProfileRegistry>());
  auto set_up = app::setup_console(*app, app::SetupEnvironment::for_this_machine());
  ASSERT_TRUE(set_up.has_value()) << set_up.error();
  work(*app, *states.try_get<vehicle::Store>());
}

}  // namespace vehicle_test
