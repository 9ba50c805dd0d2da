/*
 * Drives lib::Dispatcher with small commands and compares each Answer with an exact JSON text or
 * sentence. The fixture registers the common commands, and tests add special ones that block,
 * count or throw. Requests enter through call, which waits for the answer, or dispatch, which
 * delivers it to a callback. Between them the tests cover argument decoding, the single-file
 * running of inline commands beside tasks, and the rule that a body that throws still gets an
 * answer.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace lib {
namespace {

struct Store {};  // a state no test registers

// The commands registered here are the vocabulary of the table test below; "nothing" also serves
// other tests as a probe that the inline queue has moved on.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    dispatcher.add({"echo_text", {"text"}, Mode::Inline, [](Call& call) -> CommandResult {
                      auto text = call.args.text("text");
                      // A failed read already carries the full sentence with key and command name,
                      // so the body passes it on unchanged.
                      if (!text) return util::fail(text.error());
                      return *text;
                    }});
    // Stops at the first argument that cannot be read, in the order stage, on, ids, limit. The
    // expected sentences depend on this order when a payload lacks several keys.
    dispatcher.add({"kinds", {"stage", "on", "ids", "limit"}, Mode::Inline, [](Call& call) -> CommandResult {
                      auto stage = call.args.optional_text("stage");
                      if (!stage) return util::fail(stage.error());
                      auto on = call.args.boolean("on");
                      if (!on) return util::fail(on.error());
                      auto ids = call.args.texts("ids");
                      if (!ids) return util::fail(ids.error());
                      auto limit = call.args.u32("limit");
                      if (!limit) return util::fail(limit.error());
                      // An ordered object, because the expected JSON is compared as text and lists
                      // the keys in the order they are set here.
                      nlohmann::ordered_json out;
                      // The outer result has been checked above; the inner optional is empty for
                      // both an absent key and a null.
                      out["stage"] = stage->has_value() ? nlohmann::ordered_json(**stage) : nullptr;
                      out["on"] = *on;
                      out["ids"] = *ids;
                      out["limit"] = *limit;
                      return out;
                    }});
    dispatcher.add({"needs_store", {}, Mode::Task, [](Call& call) -> CommandResult {
                      auto store = call.state<Store>("store");
                      // Since no Store is registered, this is the path taken, and the sentence
                      // names the field "store" as passed here.
                      if (!store) return util::fail(store.error());
                      return nullptr;
                    }});
    dispatcher.add({"nothing", {}, Mode::Inline, [](Call&) -> CommandResult { return nullptr; }});
  }

  // The dispatcher is constructed from states and events, so they have to stand above it; it is
  // then also the first of the three to be destroyed.
  States states;
  EventHub events;
  Dispatcher dispatcher{states, events, 4, 1};
};

TEST_F(DispatcherTest, AnswersAndFailures) {
  // The name is just the trace label. The payload is a JSON object except in the raw case, where a
  // bare string stands for a bytes payload.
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
       "invalid args `text` for command `echo_text`: command echo_text missing required key text"},
      {"integer for text", "echo_text", {{"text", 5}}, false,
       "invalid args `text` for command `echo_text`: invalid type: integer `5`, expected a string"},
      {"null for text", "echo_text", {{"text", nullptr}}, false,
       "invalid args `text` for command `echo_text`: invalid type: null, expected a string"},
      {"raw payload", "echo_text", "bytes", false,
       "invalid args `text` for command `echo_text`: command echo_text expected a value for key text but the IPC "
       "call used a bytes payload"},
      {"optional absent, the rest read", "kinds", {{"on", true}, {"ids", {"a"}}, {"limit", 7}}, true,
       R"({"stage":null,"on":true,"ids":["a"],"limit":7})"},
      {"optional null", "kinds", {{"stage", nullptr}, {"on", false}, {"ids", nlohmann::json::array()}, {"limit", 0}},
       true, R"({"stage":null,"on":false,"ids":[],"limit":0})"},
      {"list with a number", "kinds", {{"on", true}, {"ids", {"a", 2}}, {"limit", 1}}, false,
       "invalid args `ids` for command `kinds`: invalid type: integer `2`, expected a string"},
      {"negative for unsigned", "kinds", {{"on", true}, {"ids", {"a"}}, {"limit", -1}}, false,
       "invalid args `limit` for command `kinds`: invalid value: integer `-1`, expected u32"},
      {"too wide", "kinds", {{"on", true}, {"ids", {"a"}}, {"limit", 4294967296}}, false,
       "invalid args `limit` for command `kinds`: invalid value: integer `4294967296`, expected u32"},
      {"fraction", "kinds", {{"on", true}, {"ids", {"a"}}, {"limit", 1.5}}, false,
       "invalid args `limit` for command `kinds`: invalid type: floating point `1.5`, expected u32"},
      {"boolean as text", "kinds", {{"on", "yes"}}, false,
       "invalid args `on` for command `kinds`: invalid type: string \"yes\", expected a boolean"},
      {"state not registered", "needs_store", nlohmann::json::object(), false,
       "state not managed for field `store` on command `needs_store`. You must call `.manage()` before using this "
       "command"},
      {"other case", "Echo_Text", nlohmann::json::object(), false, "Command Echo_Text not found"},
      {"trailing blank", "echo_text ", nlohmann::json::object(), false, "Command echo_text  not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = dispatcher.call(c.command, c.payload);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.ok ? answer.json : answer.sentence, c.answer);
  }
}

TEST_F(DispatcherTest, InlineCommandsNeverOverlapAndTasksRunBesideThem) {
  // A body that finds running above 1 after adding itself has met another one inside, and records
  // that in overlaps.
  std::atomic<int> running{0}, overlaps{0};
  std::promise<void> release;
  // A plain future could be waited on through one object just once; the shared one can be read by
  // each of the three runs.
  std::shared_future<void> released = release.get_future().share();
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
  // All three requests are accepted at once, though the first cannot finish until the gate opens.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(dispatcher.dispatch("slow_inline", nlohmann::json::object(), [&](Answer) { ++answers; }));
  // The inline command holds the dispatcher thread; a task still runs and answers.
  EXPECT_TRUE(dispatcher.call("quick_task", nlohmann::json::object()).ok);
  EXPECT_EQ(task_done, 1);
  // No inline body can have replied before release, so the task's answer came past a blocked
  // dispatcher thread.
  EXPECT_EQ(answers, 0);
  release.set_value();
  EXPECT_TRUE(dispatcher.call("nothing", nlohmann::json::object()).ok);  // queued behind the three
  // Reading the count is meaningful only after the call to "nothing", which waits its turn behind
  // the three replies.
  EXPECT_EQ(answers, 3);
  EXPECT_EQ(overlaps, 0);
}

TEST_F(DispatcherTest, AnExceptionInABodyBecomesItsFailure) {
  dispatcher.add({"throws", {}, Mode::Task, [](Call&) -> CommandResult { throw std::runtime_error("boom"); }});
  const Answer answer = dispatcher.call("throws", nlohmann::json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.sentence, "The console could not finish throws: boom");
  // A failure turned into JSON is a plain string holding the sentence, not an object.
  EXPECT_EQ(answer.as_json(), R"("The console could not finish throws: boom")");
}

TEST_F(DispatcherTest, AnythingThrownThatIsNoStandardExceptionIsStillAnsweredOnce) {
  struct NotAnException {};
  // An int and a plain struct pass by any handler for std::exception, so they need a catch of
  // their own, and the answer can name just the command.
  dispatcher.add({"throws_int", {}, Mode::Inline, [](Call&) -> CommandResult { throw 42; }});
  dispatcher.add({"throws_other", {}, Mode::Task, [](Call&) -> CommandResult { throw NotAnException{}; }});
  for (const char* name : {"throws_int", "throws_other"}) {
    SCOPED_TRACE(name);
    // The reply owns the promise: a request dropped without an answer breaks it instead of hanging.
    auto answer = std::make_shared<std::promise<Answer>>();
    // Taken first, because the promise can no longer be reached from here after the reset below.
    auto answered = answer->get_future();
    std::atomic<int> replies = 0;
    // The reply holds the shared pointer by value, but the counter by reference; the counter lives
    // until the end of this round, after the answer has arrived.
    ASSERT_TRUE(dispatcher.dispatch(name, nlohmann::json::object(), [answer, &replies](Answer a) {
      ++replies;
      answer->set_value(std::move(a));
    }));
    // With this reference gone, destroying an uncalled reply destroys the promise, and the future
    // reports it.
    answer.reset();
    const Answer got = answered.get();  // throws std::future_error when no answer ever came
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.sentence, std::string("The console could not finish ") + name + ".");
    EXPECT_EQ(replies, 1);
  }
  EXPECT_TRUE(dispatcher.call("nothing", nlohmann::json::object()).ok);  // the dispatcher thread lives on
}

}  // namespace
}  // namespace lib
