// Every registered command carries the name, argument keys and mode the front end uses; the
// vocabulary (kernel/vocabulary.h) is the whole list, so a registration cannot drift from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/commands.h"
#include "kernel/dispatcher.h"
#include "kernel/vocabulary.h"
#include "util/result_matchers.h"

namespace app {
namespace {

using kernel::Mode;

// The map counts distinct names and the list counts rows, so equal totals mean that no name
// appears twice. Adding or removing a command means changing these totals too.
TEST(CommandTable, VocabularyHasEveryCommandOnce) {
  std::map<std::string, int> seen;
  int tasks = 0;
  for (const auto& e : kernel::vocabulary()) {
    ++seen[e.name];
    // The comparison adds 1 for a task and 0 for any other mode.
    tasks += e.mode == Mode::Task;
  }
  EXPECT_EQ(seen.size(), 110u);
  EXPECT_EQ(kernel::vocabulary().size(), 110u);
  EXPECT_EQ(tasks, 25);
}

TEST(CommandTable, FindsOnlyTheExactName) {
  // Ends the test on null, since the next line dereferences the result.
  ASSERT_NE(kernel::find_command("qr_image"), nullptr);
  EXPECT_EQ(kernel::find_command("qr_image")->args, std::vector<std::string>{"text"});
  EXPECT_EQ(kernel::find_command("print_slip")->mode, Mode::Task);
  // A different case, a trailing space, a mere prefix and an empty name must each find nothing.
  for (const char* name : {"QR_IMAGE", "qr_image ", "qr", ""}) EXPECT_EQ(kernel::find_command(name), nullptr) << name;
}

// Each test gets its own empty dispatcher, so commands registered in one do not count as repeats
// in another.
class RegisteredCommands : public ::testing::Test {
 protected:
  kernel::States states;
  kernel::EventHub events;
  kernel::Dispatcher dispatcher{states, events, 1, 1};
};

TEST_F(RegisteredCommands, MatchTheVocabulary) {
  ASSERT_THAT(register_commands(dispatcher), util_test::IsOk());
  // Without this, an empty table would pass the loop below unchecked.
  ASSERT_FALSE(dispatcher.commands().empty());
  for (const auto& [name, command] : dispatcher.commands()) {
    SCOPED_TRACE(name);
    const kernel::CommandSpec* spec = kernel::find_command(name);
    ASSERT_NE(spec, nullptr) << "not a command of the front end";
    EXPECT_EQ(command.args, spec->args);
    EXPECT_EQ(command.mode, spec->mode);
  }
}

// The other direction of MatchTheVocabulary: together they show that the registered names and the
// vocabulary are the same set.
TEST_F(RegisteredCommands, AreTheWholeVocabulary) {
  ASSERT_THAT(register_commands(dispatcher), util_test::IsOk());
  for (const auto& spec : kernel::vocabulary()) EXPECT_TRUE(dispatcher.knows(spec.name)) << spec.name;
}

TEST_F(RegisteredCommands, RegisteringTwiceStopsTheStartNamingEachRefusal) {
  ASSERT_THAT(register_commands(dispatcher), util_test::IsOk());
  auto again = register_commands(dispatcher);
  ASSERT_THAT(again, util_test::FailsWith(testing::StartsWith("The command app_info is registered twice.\n")));
  // Refusals are joined by line breaks with none after the last, so breaks plus one is the number
  // of refusals: one for each command.
  EXPECT_EQ(static_cast<std::size_t>(std::count(again.error().begin(), again.error().end(), '\n')) + 1,
            dispatcher.commands().size());
}

}  // namespace
}  // namespace app
