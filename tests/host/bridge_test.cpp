// The bridge door over real loopback HTTP: invoke, the token, and the event stream.
#include "host/bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "kernel/dispatcher.h"
#include "kernel/events.h"

namespace host {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher.add({"echo_text", {"text"}, kernel::Mode::Inline, [](kernel::Call& call) -> kernel::CommandResult {
                      auto text = call.args.text("text");
                      if (!text) return util::fail(text.error());
                      return *text;
                    }});
    dispatcher.add({"ring", {"n"}, kernel::Mode::Task, [](kernel::Call& call) -> kernel::CommandResult {
                      auto n = call.args.u32("n");
                      if (!n) return util::fail(n.error());
                      call.events.emit("station-online", {{"n", *n}});
                      return nullptr;
                    }});
    bridge.set_command_handler(dispatcher, events);
    std::promise<std::pair<int, std::string>> ready;
    auto ready_future = ready.get_future();
    bridge.on_ready([&ready](int port, const std::string& token) { ready.set_value({port, token}); });
    runner = std::thread([this] { exit_code = bridge.run(app::AppContext{"t", "0"}); });
    std::tie(port, token) = ready_future.get();
  }

  void TearDown() override {
    bridge.stop();
    runner.join();
    ASSERT_TRUE(exit_code.has_value());
    EXPECT_EQ(*exit_code, 0);
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    return c;
  }

  kernel::States states;
  kernel::EventHub events;
  kernel::Dispatcher dispatcher{states, events, 2, 1};
  Bridge bridge{0};
  std::thread runner;
  util::Result<int> exit_code = util::fail("not run");
  int port = 0;
  std::string token;
};

TEST_F(BridgeTest, InvokeAnswersWithJsonOrTheSentence) {
  auto c = client();
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  struct Case {
    std::string path, body;
    int status;
    std::string answer;
  } cases[] = {
      {"/invoke/echo_text", R"({"text":"hi"})", 200, R"("hi")"},
      {"/invoke/echo_text", "{}", 400,
       R"("invalid args `text` for command `echo_text`: command echo_text missing required key text")"},
      {"/invoke/echo_text", "not json", 400,
       R"("invalid args `text` for command `echo_text`: command echo_text expected a value for key text but the IPC call used a bytes payload")"},
      {"/invoke/Echo_text", "{}", 404, R"("Command Echo_text not found")"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path + " " + k.body);
    auto res = c.Post(k.path.c_str(), auth, k.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
    EXPECT_EQ(res->body, k.answer);
  }
  auto by_query = c.Post(("/invoke/echo_text?token=" + token).c_str(), R"({"text":"q"})", "application/json");
  ASSERT_TRUE(by_query);
  EXPECT_EQ(by_query->body, R"("q")");
}

TEST_F(BridgeTest, RequestsWithoutTheTokenAreRefused) {
  auto c = client();
  for (const httplib::Headers& headers : {httplib::Headers{}, httplib::Headers{{"Authorization", "Bearer nope"}}}) {
    auto res = c.Post("/invoke/echo_text", headers, R"({"text":"hi"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
  }
  auto events_res = c.Get("/events?token=wrong");
  ASSERT_TRUE(events_res);
  EXPECT_EQ(events_res->status, 401);
}

TEST_F(BridgeTest, EventsStreamAsServerSentEvents) {
  std::promise<std::string> first_event;
  std::thread listener([&] {
    auto c = client();
    std::string received;
    bool delivered = false;
    c.Get(("/events?token=" + token).c_str(), [&](const char* data, std::size_t size) {
      received.append(data, size);
      if (!delivered && received.find("\n\n") != std::string::npos && received.find("event:") != std::string::npos) {
        first_event.set_value(received);
        delivered = true;
        return false;  // done reading
      }
      return true;
    });
    if (!delivered) first_event.set_value(received);
  });
  // Fire until the stream has attached, then the event must arrive.
  auto future = first_event.get_future();
  auto c = client();
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  for (int i = 0; future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready && i < 200; ++i)
    c.Post("/invoke/ring", auth, R"({"n":7})", "application/json");
  listener.join();
  const std::string stream = future.get();
  EXPECT_EQ(stream.substr(0, stream.find("\n\n") + 2), "event: station-online\ndata: {\"n\":7}\n\n");
}

}  // namespace
}  // namespace host
