/*
 * Runs small commands through a Dispatcher and checks what comes back. A name and a JSON payload
 * go in through call, which returns the Answer, or through dispatch, which hands it to a reply
 * callback; the body reads its arguments and state from a Call, and its CommandResult becomes
 * either JSON or a failure sentence. Inline commands run one after another on the dispatcher
 * thread, while Task commands can run beside them. The last test covers registration: which names
 * are accepted, and how refusals are reported.
 */
#include "kernel/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "util/result_matchers.h"

namespace kernel {
namespace {

struct Store {};  // a state no test registers

// Gives each test a fresh dispatcher with four commands: one that echoes, one that reads every
// argument kind used here, one that asks for a missing state and one that returns nothing. Tests
// add further commands of their own before calling them.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    dispatcher.add({"echo_text", {"text"}, Mode::Inline, [](Call& call) -> CommandResult {
                      auto text = call.args.text("text");
                      if (!text) return util::fail(text.error());
                      return *text;
                    }});
    // Reads the arguments in a fixed order and returns at the first failure, so a payload with
    // several faults reports just the earliest one. With "on" given as "yes" and no "ids" or
    // "limit", the answer is about "on".
    dispatcher.add({"kinds", {"stage", "on", "ids", "limit"}, Mode::Inline, [](Call& call) -> CommandResult {
                      auto stage = call.args.optional_text("stage");
                      if (!stage) return util::fail(stage.error());
                      auto on = call.args.boolean("on");
                      if (!on) return util::fail(on.error());
                      auto ids = call.args.texts("ids");
                      if (!ids) return util::fail(ids.error());
                      auto limit = call.args.u32("limit");
                      if (!limit) return util::fail(limit.error());
                      nlohmann::ordered_json out;
                      // Two layers to unwrap: the outer result says whether reading worked, the
                      // inner optional whether a text was given. An absent key and an explicit
                      // null both end up as null.
                      out["stage"] = stage->has_value() ? nlohmann::ordered_json(**stage) : nullptr;
                      out["on"] = *on;
                      out["ids"] = *ids;
                      out["limit"] = *limit;
                      return out;
                    }});
    dispatcher.add({"needs_store", {}, Mode::Task, [](Call& call) -> CommandResult {
                      // The string is the field name that appears in the failure sentence; the
                      // type selects the state.
                      auto store = call.state<Store>("store");
                      if (!store) return util::fail(store.error());
                      return nullptr;
                    }});
    dispatcher.add({"nothing", {}, Mode::Inline, [](Call&) -> CommandResult { return nullptr; }});
  }

  // Both must be declared before the dispatcher, which is built from them. Members are destroyed
  // in reverse, so the dispatcher goes first and its users of these objects with it.
  States states;
  EventHub events;
  Dispatcher dispatcher{states, events, 4, 1};
};

TEST_F(DispatcherTest, AnswersAndFailures) {
  // One row is one call. The ok flag also decides what the answer text is compared with: the JSON
  // of a success or the sentence of a failure.
  struct Case {
    const char* name;
    const char* command;
    nlohmann::json payload;
    bool ok;
    std::string answer;
  } cases[] = {
      {"result as JSON", "echo_text", {{"text", "a\"b"}, {"extra", 1}}, true, R"("a\"b")"},
      {"no result is null", "nothing", nlohmann::json::object(), true, "null"},
      {"missing key", "echo_text", nlohmann::json::object(), false,
       "The console was not given \"text\", which this needs."},
      {"integer for text", "echo_text", {{"text", 5}}, false,
       "The console was given \"text\" as the number 5, but it needs text."},
      {"null for text", "echo_text", {{"text", nullptr}}, false,
       "The console was given \"text\" as nothing, but it needs text."},
      {"raw payload", "echo_text", "bytes", false,
       "The console was given raw bytes instead of named values, so it could not read \"text\"."},
      {"optional absent, the rest read", "kinds", {{"on", true}, {"ids", {"a"}}, {"limit", 7}}, true,
       R"({"stage":null,"on":true,"ids":["a"],"limit":7})"},
      {"optional null", "kinds", {{"stage", nullptr}, {"on", false}, {"ids", nlohmann::json::array()}, {"limit", 0}},
       true, R"({"stage":null,"on":false,"ids":[],"limit":0})"},
      {"list with a number", "kinds", {{"on", true}, {"ids", {"a", 2}}, {"limit", 1}}, false,
       "The console was given \"ids\" as the number 2, but it needs text."},
      {"negative for unsigned", "kinds", {{"on", true}, {"ids", {"a"}}, {"limit", -1}}, false,
       "The console was given \"limit\" as the number -1, but it needs a whole number from 0 to 4294967295."},
      {"too wide", "kinds", {{"on", true}, {"ids", {"a"}}, {"limit", 4294967296}}, false,
       "The console was given \"limit\" as the number 4294967296, but it needs a whole number from 0 to 4294967295."},
      {"fraction", "kinds", {{"on", true}, {"ids", {"a"}}, {"limit", 1.5}}, false,
       "The console was given \"limit\" as the number 1.5, but it needs a whole number from 0 to 4294967295."},
      {"boolean as text", "kinds", {{"on", "yes"}}, false,
       "The console was given \"on\" as the text \"yes\", but it needs true or false."},
      {"state not registered", "needs_store", nlohmann::json::object(), false,
       "state not managed for field `store` on command `needs_store`. You must call `.manage()` before using this "
       "command"},
      {"other case", "Echo_Text", nlohmann::json::object(), false, "Command Echo_Text not found"},
      {"trailing blank", "echo_text ", nlohmann::json::object(), false, "Command echo_text  not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Names must match exactly, so another case or a trailing blank is not found. For the u32
    // limit, 4294967296 is one above the largest value, 2^32 - 1, and is refused rather than
    // wrapped to 0. An unknown key such as "extra" is ignored.
    const Answer answer = dispatcher.call(c.command, c.payload);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.ok ? answer.json : answer.sentence, c.answer);
  }
}

TEST_F(DispatcherTest, InlineCommandsNeverOverlapAndTasksRunBesideThem) {
  // running counts the bodies that are inside at this moment; overlaps goes up when a body enters
  // while another has not left yet.
  std::atomic<int> running{0}, overlaps{0};
  std::promise<void> release;
  // Shared, so that a single set_value lets all three waiting bodies through.
  std::shared_future<void> released = release.get_future().share();
  // The body refers to locals of this test, so every queued run has to end before the test
  // returns; the call to "nothing" further down waits for that.
  dispatcher.add({"slow_inline", {}, Mode::Inline, [&](Call&) -> CommandResult {
                    if (++running > 1) ++overlaps;
                    released.wait();
                    --running;
                    return nullptr;
                  }});
  std::atomic<int> task_done{0};
  dispatcher.add({"quick_task", {}, Mode::Task, [&](Call&) -> CommandResult {
                    ++task_done;
                    return nullptr;
                  }});

  std::atomic<int> answers{0};
  // dispatch returns without waiting for the body. The first request blocks on the gate and the
  // other two queue behind it.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(dispatcher.dispatch("slow_inline", nlohmann::json::object(), [&](Answer) { ++answers; }));
  // The inline command holds the dispatcher thread; a task still runs and answers.
  EXPECT_TRUE(dispatcher.call("quick_task", nlohmann::json::object()).ok);
  EXPECT_EQ(task_done, 1);
  // Still 0 because the gate is closed, which shows that the task did not have to wait for the
  // inline queue.
  EXPECT_EQ(answers, 0);
  release.set_value();
  EXPECT_TRUE(dispatcher.call("nothing", nlohmann::json::object()).ok);  // queued behind the three
  // "nothing" is inline as well, so its answer can come only after the three earlier requests have
  // run and replied.
  EXPECT_EQ(answers, 3);
  EXPECT_EQ(overlaps, 0);
}

TEST_F(DispatcherTest, AnExceptionInABodyBecomesItsFailure) {
  // The text from what() is put after the command name in the sentence.
  dispatcher.add({"throws", {}, Mode::Task, [](Call&) -> CommandResult { throw std::runtime_error("boom"); }});
  const Answer answer = dispatcher.call("throws", nlohmann::json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.sentence, "The console could not finish throws: boom");
  // For a failure as_json gives the sentence as a JSON string, quotes included.
  EXPECT_EQ(answer.as_json(), R"("The console could not finish throws: boom")");
}

TEST_F(DispatcherTest, AnythingThrownThatIsNoStandardExceptionIsStillAnsweredOnce) {
  struct NotAnException {};
  // Neither type derives from std::exception, so there is no what() to quote and the sentence ends
  // after the name. One command is inline and one a task, so both ways of running a body are
  // covered.
  dispatcher.add({"throws_int", {}, Mode::Inline, [](Call&) -> CommandResult { throw 42; }});
  dispatcher.add({"throws_other", {}, Mode::Task, [](Call&) -> CommandResult { throw NotAnException{}; }});
  for (const char* name : {"throws_int", "throws_other"}) {
    SCOPED_TRACE(name);
    // The reply owns the promise: a request dropped without an answer breaks it instead of hanging.
    auto answer = std::make_shared<std::promise<Answer>>();
    // The future has to be taken before the promise is given away to the reply.
    auto answered = answer->get_future();
    std::atomic<int> replies = 0;
    ASSERT_TRUE(dispatcher.dispatch(name, nlohmann::json::object(), [answer, &replies](Answer a) {
      ++replies;
      answer->set_value(std::move(a));
    }));
    // Drops this test's own reference, leaving the reply as the owner. Otherwise a lost request
    // would leave the promise alive and get() below would wait forever.
    answer.reset();
    const Answer got = answered.get();  // throws std::future_error when no answer ever came
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.sentence, std::string("The console could not finish ") + name + ".");
    // The count goes up before set_value, so it is already visible once get() returns.
    EXPECT_EQ(replies, 1);
  }
  EXPECT_TRUE(dispatcher.call("nothing", nlohmann::json::object()).ok);  // the dispatcher thread lives on
}

TEST(DispatcherRegistration, RefusesADuplicateAndANameOutsideTheVocabulary) {
  // Serves as the permitted vocabulary in the limited cases; its entries carry no body.
  const std::vector<CommandSpec> table = {{"first", {}, Mode::Inline}, {"second", {"id"}, Mode::Task}};
  // Builds a body that returns a fixed text. Each registration gets its own index as text, so the
  // answer reveals which one was kept.
  auto answer_with = [](std::string text) {
    return [text](Call&) -> CommandResult { return text; };
  };
  struct Case {
    const char* name;
    bool limited;
    std::vector<const char*> names;
    std::vector<std::string> registered;
    std::string refusals;  // empty: ok
  } cases[] = {
      {"every name new", false, {"first", "other"}, {"first", "other"}, ""},
      {"twice keeps the first", false, {"first", "first"}, {"first"}, "The command first is registered twice."},
      {"limited: every name in the table", true, {"second", "first"}, {"first", "second"}, ""},
      {"limited: an unknown name", true, {"first", "third"}, {"first"},
       "The command third is not in the front end's command vocabulary."},
      {"each refusal on its own line", true, {"first", "First", "first"}, {"first"},
       "The command First is not in the front end's command vocabulary.\nThe command first is registered twice."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    States states;
    EventHub events;
    Dispatcher dispatcher(states, events, 1, 1);
    // Set before the first add, so that all names below meet the limit.
    if (c.limited) dispatcher.limit_to(table);
    for (std::size_t i = 0; i < c.names.size(); ++i)
      dispatcher.add({c.names[i], {}, Mode::Inline, answer_with(std::to_string(i))});
    std::vector<std::string> registered;
    for (const auto& [name, command] : dispatcher.commands()) registered.push_back(name);
    // Refused names leave no entry, and a refusal does not stop later names from being added.
    // "second" then "first" is listed as "first", "second".
    EXPECT_EQ(registered, c.registered);
    if (c.refusals.empty()) EXPECT_THAT(dispatcher.registration_status(), util_test::IsOk());
    else EXPECT_THAT(dispatcher.registration_status(), util_test::FailsWith(c.refusals));
    // The first registration of a name is the one that answers.
    const auto first = std::find_if(c.names.begin(), c.names.end(), [](const char* n) { return std::string(n) == "first"; });
    // The expected text is the index of the first "first" in the row: 1 for {"second", "first"},
    // and 0 for {"first", "First", "first"}, where the later duplicate must not replace it.
    EXPECT_EQ(dispatcher.call("first", nlohmann::json::object()).json,
              "\"" + std::to_string(first - c.names.begin()) + "\"");
  }
}

}  // namespace
}  // namespace kernel
