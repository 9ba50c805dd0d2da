// The real program with its settings file damaged while it runs: it keeps the server the file
// named, sets the file aside and says so in its station state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/temp_folder.h"
#include "host/program_driver.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The server is read once before the damage and once after, so the second answer can only be
// explained by the program holding on to what it had.
TEST(SettingsWhileRunning, HalfOverwrittenSettingsKeepTheServerAndAreTold) {
  core_test::TempFolder data("settings-running");
  const fs::path file = data.path() / "station.json";
  const std::string good = json{{"server", "https://kept.example"}, {"keystore", "file"}}.dump(2);
  // The temporary stream closes at the end of this statement, so the whole text is written before
  // the program starts.
  std::ofstream(file) << good;
  host_test::ServedProgram program(CONSOLE_PROGRAM, data.path());
  ASSERT_TRUE(program.ready()) << program.first_line();
  ASSERT_EQ(json::parse(program.invoke("station_state"))["server"], "https://kept.example");

  // Opening with in and out together keeps the old contents, where a plain ofstream would empty
  // the file. The text is 60 bytes, so 30 are overwritten and the server's address is still
  // legible in the second half, though the whole no longer parses.
  std::ofstream(file, std::ios::in | std::ios::out) << std::string(good.size() / 2, '#');
  const json state = json::parse(program.invoke("station_state"));
  EXPECT_EQ(state["server"], "https://kept.example");
  ASSERT_TRUE(state["settings_problem"].is_string()) << state.dump();
  const std::string problem = state["settings_problem"];
  // rfind with position 0 matches only at the start, which leaves the ending after ".damaged-"
  // open.
  EXPECT_EQ(problem.rfind("The station settings file " + file.string() +
                              " could not be used because it is not a valid settings document, so the console kept "
                              "the settings it was using; the file was kept as " + file.string() + ".damaged-",
                          0),
            0u)
      << problem;
  bool set_aside = false;
  for (const auto& entry : fs::directory_iterator(data.path()))
    set_aside = set_aside || entry.path().filename().string().starts_with("station.json.damaged-");
  EXPECT_TRUE(set_aside);
}

}  // namespace
