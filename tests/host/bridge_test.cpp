// The bridge door over real loopback HTTP: invoke, the token, and the event stream.
#include "host/bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "kernel/dispatcher.h"
#include "kernel/events.h"
#include "util/clock.h"

namespace host {
namespace {

// A connection to the bridge spoken to byte by byte, as a slow or hostile client would.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }
  // Whether the bridge has answered or closed: something to read, or the end of the stream.
  bool bridge_spoke(int wait_ms = 0) {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, wait_ms) > 0;
  }
  // Everything until the bridge closes, or until `until` appears, or `wait_ms` passes quietly.
  std::string read(std::string_view until = {}, int wait_ms = 30'000) {
    std::string text;
    char buffer[4096];
    while (bridge_spoke(wait_ms)) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      if (!until.empty() && text.find(until) != std::string::npos) break;
    }
    return text;
  }

 private:
  int fd_;
  bool connected_ = false;
};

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
    bridge = std::make_unique<Bridge>(0, limits, *clock);
    bridge->set_command_handler(dispatcher, events);
    std::promise<std::pair<int, std::string>> ready;
    auto ready_future = ready.get_future();
    bridge->on_ready([&ready](int port, const std::string& token) { ready.set_value({port, token}); });
    runner = std::thread([this] { exit_code = bridge->run(app::AppContext{"t", "0"}); });
    std::tie(port, token) = ready_future.get();
  }

  void TearDown() override {
    connections.clear();  // raw connections go first, as a browser's would
    bridge->stop();
    runner.join();
    ASSERT_TRUE(exit_code.has_value());
    EXPECT_EQ(*exit_code, 0);
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    return c;
  }

  // A raw connection to the bridge, kept open until the test ends.
  RawConnection& connect() { return *connections.emplace_back(std::make_unique<RawConnection>(port)); }

  // Sends `bytes` on `raw` and waits until the bridge has received them: a test moves a manual
  // clock only once what the clock paces was taken, however slowly the bridge's worker runs.
  bool send_taken(RawConnection& raw, std::string_view bytes) {
    sent_bytes += bytes.size();
    if (!raw.send(bytes)) return false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bridge->received_bytes() < sent_bytes) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  BridgeLimits limits;  // a test's constructor may change them
  const util::Clock* clock = &util::system_clock();
  kernel::States states;
  kernel::EventHub events;
  kernel::Dispatcher dispatcher{states, events, 2, 1};
  std::unique_ptr<Bridge> bridge;
  std::vector<std::unique_ptr<RawConnection>> connections;
  std::thread runner;
  util::Result<int> exit_code = util::fail("not run");
  int port = 0;
  std::string token;
  std::size_t sent_bytes = 0;  // what send_taken sent in all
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
       R"("The console was not given \"text\", which this needs.")"},
      {"/invoke/echo_text", "not json", 400,
       R"("The console was given raw bytes instead of named values, so it could not read \"text\".")"},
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

// The token is checked as soon as the headers are in: a request without it is refused at once,
// its announced gigabyte body never read, and its connection closed.
TEST_F(BridgeTest, TheTokenIsCheckedBeforeTheBodyIsRead) {
  auto& raw = connect();
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.send("POST /invoke/echo_text HTTP/1.1\r\nHost: console\r\nContent-Type: application/json\r\n"
                       "Content-Length: 1000000000\r\n\r\n{\"text\":"));
  const std::string answer = raw.read();  // until the bridge closes the connection
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
  EXPECT_TRUE(answer.ends_with("\"This request is not from the console's page.\"")) << answer;
}

TEST_F(BridgeTest, BodiesAreBoundedToWhatACommandTakes) {
  auto c = client();
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  const std::string largest = R"({"text":")" + std::string(limits.max_body_bytes - 11, 'a') + R"("})";
  ASSERT_EQ(largest.size(), limits.max_body_bytes);
  auto fits = c.Post("/invoke/echo_text", auth, largest, "application/json");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);
  auto over = c.Post("/invoke/echo_text", auth, largest + " ", "application/json");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);

  auto& raw = connect();  // announced, never sent: refused before a byte of it is read
  ASSERT_TRUE(raw.send("POST /invoke/echo_text HTTP/1.1\r\nHost: console\r\nAuthorization: Bearer " + token +
                       "\r\nContent-Length: 1000000000\r\n\r\n"));
  EXPECT_TRUE(raw.read().starts_with("HTTP/1.1 413"));
}

class SlowRequestTest : public BridgeTest {
 protected:
  SlowRequestTest() { limits.request_read = std::chrono::milliseconds(300); }
};

// A request whose headers trickle in is cut off at its deadline, although every byte arrives well
// within a single read's wait.
TEST_F(SlowRequestTest, ARequestThatTricklesInIsCutOff) {
  auto& raw = connect();
  ASSERT_TRUE(raw.send("POST /invoke/echo_text HTTP/1.1\r\nX-Slow: "));
  bool cut_off = false;
  for (int i = 0; i < 200 && !cut_off; ++i) {  // 10 seconds of one byte every 50 ms
    cut_off = raw.bridge_spoke(50) || !raw.send("a");
  }
  EXPECT_TRUE(cut_off);
}

// Sixteen connections sending nothing and sixteen open event streams leave the commands answered.
TEST_F(BridgeTest, CrowdsOfSlowConnectionsAndStreamsDoNotStopCommands) {
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(connect().send("POST /invoke/echo_text HTTP/1.1\r\nHost"));
  for (int i = 0; i < 16; ++i) {
    auto& stream = connect();
    ASSERT_TRUE(stream.send("GET /events?token=" + token + " HTTP/1.1\r\nHost: console\r\n\r\n"));
    ASSERT_NE(stream.read("\r\n\r\n").find("text/event-stream"), std::string::npos) << i;
  }
  auto c = client();
  auto res = c.Post("/invoke/echo_text", {{"Authorization", "Bearer " + token}}, R"({"text":"still here"})",
                    "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"("still here")");
}

class StreamLimitTest : public BridgeTest {
 protected:
  StreamLimitTest() { limits.max_event_streams = 2; }
};

TEST_F(StreamLimitTest, StreamsBeyondTheLimitAreRefusedAndEachEntryGoesWhenItsStreamEnds) {
  const std::string open = "GET /events?token=" + token + " HTTP/1.1\r\nHost: console\r\n\r\n";
  for (int i = 0; i < 2; ++i) {
    auto& stream = connect();
    ASSERT_TRUE(stream.send(open));
    ASSERT_NE(stream.read("\r\n\r\n").find("text/event-stream"), std::string::npos);
  }
  EXPECT_EQ(bridge->open_event_streams(), 2u);
  auto& third = connect();
  ASSERT_TRUE(third.send(open));
  EXPECT_TRUE(third.read("\r\n\r\n").starts_with("HTTP/1.1 503"));

  connections.clear();  // both streams end from the browser's side
  // A stream notices its end when it next writes: send events until both entries are gone.
  for (int i = 0; i < 200 && bridge->open_event_streams() > 0; ++i) {
    events.emit("station-online", nlohmann::ordered_json::object());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(bridge->open_event_streams(), 0u);
  auto& again = connect();
  ASSERT_TRUE(again.send(open));
  EXPECT_NE(again.read("\r\n\r\n").find("text/event-stream"), std::string::npos);
}

// The head of a request is bounded: its line, the number of its header lines and their total
// size. Past a bound the bridge answers once and closes the connection.
TEST_F(BridgeTest, RequestHeadsAreBounded) {
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  auto headers = [](std::size_t count, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "X-H" + std::to_string(i) + ": " + std::string(size, 'v') + "\r\n";
    return text;
  };
  struct Case {
    const char* name;
    std::string request;
    std::string answer_starts;
  } cases[] = {
      {"a request line past the bound", "GET /" + std::string(limits.max_request_line, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 414"},
      {"more header lines than the bound",
       "POST /invoke/echo_text HTTP/1.1\r\n" + auth + headers(limits.max_headers + 1, 1) + "\r\n", "HTTP/1.1 431"},
      {"headers larger than the bound together",
       "POST /invoke/echo_text HTTP/1.1\r\n" + auth + headers(5, 7000) + "\r\n", "HTTP/1.1 431"},
      {"within every bound",
       "POST /invoke/echo_text HTTP/1.1\r\n" + auth + headers(limits.max_headers - 3, 100) +
           "Content-Length: 13\r\nConnection: close\r\n\r\n{\"text\":\"ok\"}",
       "HTTP/1.1 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& raw = connect();
    ASSERT_TRUE(raw.send(c.request));
    const std::string answer = raw.read();  // until the bridge closes
    EXPECT_TRUE(answer.starts_with(c.answer_starts)) << answer.substr(0, 200);
  }
}

// Header lines sent without end are cut off after the bound, not gathered: the bridge answers and
// closes while the sender is still at the first few of them.
TEST_F(BridgeTest, EndlessHeaderLinesAreCutOffEarly) {
  auto& raw = connect();
  ASSERT_TRUE(raw.send("GET / HTTP/1.1\r\n"));
  const std::string line = "X-Fill: " + std::string(8000, 'f') + "\r\n";
  std::size_t sent = 0;
  for (int i = 0; i < 10'000 && !raw.bridge_spoke(); ++i) {  // at most 80 MB
    if (!raw.send(line)) break;
    sent += line.size();
  }
  EXPECT_LT(sent, 8u * 1024 * 1024);
  EXPECT_TRUE(raw.read().starts_with("HTTP/1.1 431"));
}

class FloodTest : public BridgeTest {
 protected:
  // Only the gate can close the flood's connections while the test runs.
  FloodTest() { limits.unproven = std::chrono::milliseconds(60'000); }
};

// Hundreds of connections that never show the token, opened as fast as this machine can, leave a
// call with the token answered at once: at most max_unproven of them wait, the longest waiting is
// closed for each new one, and none holds a worker a call needs.
TEST_F(FloodTest, AFloodOfIdleConnectionsDoesNotDelayACallWithTheToken) {
  std::atomic<bool> flooding{true};
  std::atomic<int> opened{0};
  std::thread flood([&] {
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 600 && flooding; ++i) {
      auto raw = std::make_unique<RawConnection>(port);
      if (raw->connected() && raw->send("P")) ++opened;
      held.push_back(std::move(raw));
    }
    while (flooding) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  while (opened < 100) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  auto c = client();
  c.set_connection_timeout(5, 0);
  c.set_read_timeout(5, 0);  // the flood's connections would hold their workers for a minute
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  for (int i = 0; i < 5; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto res = c.Post("/invoke/echo_text", auth, R"({"text":"through"})", "application/json");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(res) << "call " << i;
    EXPECT_EQ(res->body, R"("through")");
    RecordProperty("call_" + std::to_string(i) + "_ms", std::to_string(took.count()));
  }
  EXPECT_LE(bridge->unproven_connections(), limits.max_unproven);
  flooding = false;
  flood.join();
}

class BodyLimitTest : public BridgeTest {
 protected:
  BodyLimitTest() {
    limits.max_photos_bytes = 1024 * 1024;
    limits.max_document_bytes = 300 * 1024;
    limits.max_checked_document_bytes = 400 * 1024;
    limits.max_documents = 3;
    for (const char* name : {"save_vehicle_entry", "check_vehicle_document", "save_gross_weight", "reveal_size"}) {
      dispatcher.add({name, {"text"}, kernel::Mode::Inline, [](kernel::Call& call) -> kernel::CommandResult {
                        ++BodyLimitTest::runs;
                        auto text = call.args.text("text");
                        if (!text) return util::fail(text.error());
                        return static_cast<std::uint64_t>(text->size());
                      }});
    }
  }
  static inline std::atomic<int> runs{0};
  // {"text":"aaa..."} of exactly `size` bytes.
  static std::string body_of(std::size_t size) { return R"({"text":")" + std::string(size - 11, 'a') + R"("})"; }
};

// The commands that carry photos or documents take what those need; every other command keeps the
// small limit. The limit holds for a declared length (refused before the body is read) and for a
// chunked body (cut off as it comes).
TEST_F(BodyLimitTest, EachCommandTakesTheBodyItNeeds) {
  auto c = client();
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  const std::size_t entry = limits.max_photos_bytes + limits.max_documents * limits.max_document_bytes;
  struct Case {
    std::string command;
    std::size_t limit;
  } cases[] = {
      {"save_vehicle_entry", entry},
      {"check_vehicle_document", limits.max_checked_document_bytes},
      {"save_gross_weight", limits.max_photos_bytes},
      {"reveal_size", limits.max_body_bytes},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.command);
    EXPECT_EQ(limits.body_limit(k.command), k.limit);
    const std::string path = "/invoke/" + k.command;
    auto fits = c.Post(path.c_str(), auth, body_of(k.limit), "application/json");
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->status, 200);
    EXPECT_EQ(fits->body, std::to_string(k.limit - 11));
    const std::string head = "POST " + path + " HTTP/1.1\r\nHost: console\r\nAuthorization: Bearer " + token + "\r\n";
    // One byte over, announced: refused before a byte of the body is read.
    auto& declared = connect();
    ASSERT_TRUE(declared.send(head + "Content-Length: " + std::to_string(k.limit + 1) + "\r\n\r\n"));
    const std::string refused = declared.read();
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 413")) << refused.substr(0, 100);
    EXPECT_TRUE(refused.ends_with(R"("This request is larger than any command takes.")"));
    // One byte over, chunked with no length given: cut off when the byte comes.
    const std::string body = body_of(k.limit + 1);
    std::string chunks;
    for (std::size_t at = 0; at < body.size(); at += 65536) {
      const std::size_t size = std::min<std::size_t>(65536, body.size() - at);
      chunks += fmt::format("{:x}\r\n", size) + body.substr(at, size) + (at + size < body.size() ? "\r\n" : "");
    }
    auto& chunked = connect();
    ASSERT_TRUE(chunked.send(head + "Transfer-Encoding: chunked\r\n\r\n" + chunks));
    EXPECT_TRUE(chunked.read().starts_with("HTTP/1.1 413"));

    // Within the limit and chunked, it is taken.
    auto fits_chunked = c.Post(
        path.c_str(), auth,
        [fitting = body_of(k.limit)](std::size_t offset, httplib::DataSink& sink) {
          if (offset < fitting.size())
            return sink.write(fitting.data() + offset, std::min<std::size_t>(65536, fitting.size() - offset));
          sink.done();
          return true;
        },
        "application/json");
    ASSERT_TRUE(fits_chunked);
    EXPECT_EQ(fits_chunked->status, 200);
  }
  EXPECT_EQ(runs.load(), 8);  // each command ran for its two bodies within the limit, never beyond
  // Without the token an announced large body to a photo command is refused before it is read.
  auto& raw = connect();
  ASSERT_TRUE(raw.send("POST /invoke/save_vehicle_entry HTTP/1.1\r\nHost: console\r\nContent-Length: " +
                       std::to_string(entry) + "\r\n\r\n{"));
  EXPECT_TRUE(raw.read().starts_with("HTTP/1.1 401"));
}


// A large-body command of the test's own beside echo_text: it answers the length of its text.
class LargeBodyTest : public BridgeTest {
 protected:
  LargeBodyTest() {
    limits.max_workers = 8;
    limits.max_body_bytes = 64 * 1024;
    limits.max_photos_bytes = 1024 * 1024;
    limits.max_document_bytes = 300 * 1024;
    limits.max_documents = 3;
    limits.max_checked_document_bytes = 1024 * 1024;
    limits.request_read = std::chrono::milliseconds(120'000);  // only the budget may stop a body here
    limits.min_body_rate = 0;
    dispatcher.add({"save_vehicle_entry", {"text"}, kernel::Mode::Task, [](kernel::Call& call) -> kernel::CommandResult {
                      auto text = call.args.text("text");
                      if (!text) return util::fail(text.error());
                      return static_cast<std::uint64_t>(text->size());
                    }});
  }

  // The head of a save_vehicle_entry request with the token, declaring a body of `length` bytes.
  std::string entry_head(std::size_t length) const {
    return "POST /invoke/save_vehicle_entry HTTP/1.1\r\nHost: console\r\nAuthorization: Bearer " + token +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }
  // {"text":"aaa..."} of exactly `size` bytes.
  static std::string body_of(std::size_t size) { return R"({"text":")" + std::string(size - 11, 'a') + R"("})"; }

  // Waits (a while at most) until the bridge holds `bytes` of bodies.
  bool bridge_holds(std::size_t bytes) {
    for (int i = 0; i < 1000 && bridge->held_body_bytes() != bytes; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return bridge->held_body_bytes() == bytes;
  }

  static constexpr std::string_view kBusy = R"("The console is busy taking in other large requests. Try again in a moment.")";
};

// A body is read on the worker that took it in, and its values are bounded by its size: a dense
// body is refused with the sentence before its command runs, while a body of the same size carried
// in texts reaches it.
TEST_F(LargeBodyTest, ABodyOfMoreValuesThanItsSizeAllowsIsRefused) {
  auto c = client();
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  std::string dense = R"({"text":"x","photos":[0)";
  while (dense.size() < 900 * 1024) dense += ",0";
  dense += "]}";
  auto refused = c.Post("/invoke/save_vehicle_entry", auth, dense, "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, R"("This request holds more values than its size allows.")");

  const std::string texts = body_of(dense.size());
  auto taken = client().Post("/invoke/save_vehicle_entry", auth, texts, "application/json");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, 200);
  EXPECT_EQ(taken->body, std::to_string(dense.size() - 11));
}

class BodyBudgetTest : public LargeBodyTest {
 protected:
  BodyBudgetTest() {
    limits.max_held_body_bytes = 2 * 1024 * 1024;
    limits.body_wait = std::chrono::milliseconds(200);
  }
};

// Bodies held across all connections share one budget: a body that would pass it is answered 503
// with the sentence, before a byte of it is read, while ordinary calls are still answered; once
// the bytes are given back the same body is taken.
TEST_F(BodyBudgetTest, ABodyPastTheBudgetIsRefusedAndSmallCallsStillPass) {
  const std::size_t large_share = limits.body_budget() - limits.small_body_share();
  const std::size_t first = large_share / 2 + 1, second = large_share / 2 + 1;
  auto& holding = connect();
  const std::string first_body = body_of(first);
  ASSERT_TRUE(holding.send(entry_head(first) + first_body.substr(0, first / 2)));
  ASSERT_TRUE(bridge_holds(first));

  auto& refused = connect();
  ASSERT_TRUE(refused.send(entry_head(second) + "{"));
  const std::string answer = refused.read();  // until the bridge closes
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer.substr(0, 100);
  EXPECT_TRUE(answer.ends_with(kBusy)) << answer;

  auto c = client();
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  auto small = c.Post("/invoke/echo_text", auth, body_of(limits.max_body_bytes), "application/json");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200);

  ASSERT_TRUE(holding.send(first_body.substr(first / 2)));
  EXPECT_TRUE(holding.read("\r\n\r\n").starts_with("HTTP/1.1 200"));
  ASSERT_TRUE(bridge_holds(0));
  auto again = c.Post("/invoke/save_vehicle_entry", auth, body_of(second), "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->body, std::to_string(second - 11));
  EXPECT_TRUE(bridge_holds(0));
}

class BodyWaitTest : public LargeBodyTest {
 protected:
  BodyWaitTest() {
    limits.max_held_body_bytes = 2 * 1024 * 1024;
    limits.max_large_bodies = 2;
    limits.body_wait = std::chrono::milliseconds(120'000);  // longer than the test
  }
};

// A body the budget cannot take yet waits for the bytes to come back and is then taken; while it
// waits it keeps one of the places for large bodies, and a large body finding none free is
// answered 503 at once.
TEST_F(BodyWaitTest, ABodyWaitsForTheBudgetAndLargeBodiesBeyondThePlacesAreRefusedAtOnce) {
  const std::size_t large_share = limits.body_budget() - limits.small_body_share();
  const std::size_t size = large_share / 2 + 1;
  const std::string body = body_of(size);
  auto& holding = connect();
  ASSERT_TRUE(holding.send(entry_head(size) + body.substr(0, 100)));
  ASSERT_TRUE(bridge_holds(size));
  auto& waiting = connect();
  ASSERT_TRUE(waiting.send(entry_head(size) + body.substr(0, 100)));
  for (int i = 0; i < 1000 && bridge->large_bodies() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(bridge->large_bodies(), 2u);

  auto& third = connect();
  ASSERT_TRUE(third.send(entry_head(limits.max_body_bytes + 1)));
  const std::string refused = third.read();
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused.substr(0, 100);
  EXPECT_TRUE(refused.ends_with(kBusy));

  ASSERT_TRUE(holding.send(body.substr(100)));
  EXPECT_TRUE(holding.read("\r\n\r\n").starts_with("HTTP/1.1 200"));
  ASSERT_TRUE(waiting.send(body.substr(100)));
  const std::string waited = waiting.read(std::to_string(size - 11));
  EXPECT_TRUE(waited.starts_with("HTTP/1.1 200")) << waited.substr(0, 100);
  EXPECT_TRUE(waited.ends_with(std::to_string(size - 11)));
  EXPECT_TRUE(bridge_holds(0));
}

class SlowBodiesTest : public LargeBodyTest {
 protected:
  SlowBodiesTest() {
    limits.max_workers = 64;
    limits.max_body_bytes = 256 * 1024;
  }
};

// A hundred connections that show the token, declare a large body and send one byte of it hold
// only the few places for large bodies; the rest are answered 503 at once, and an ordinary call
// is still answered.
TEST_F(SlowBodiesTest, ACallIsAnsweredWhileAHundredSlowLargeBodiesHoldConnections) {
  std::vector<RawConnection*> slow;
  for (int i = 0; i < 100; ++i) {
    auto& raw = connect();
    ASSERT_TRUE(raw.connected()) << i;
    ASSERT_TRUE(raw.send(entry_head(limits.max_body_bytes * 4) + "{"));
    slow.push_back(&raw);
  }
  auto c = client();
  c.set_read_timeout(30, 0);  // only so that a starved bridge fails the test instead of hanging it
  auto res = c.Post("/invoke/echo_text", {{"Authorization", "Bearer " + token}}, R"({"text":"answered"})",
                    "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"("answered")");
  // Each is either one of the few taking its body in, or was refused.
  std::size_t busy = 0;
  for (RawConnection* raw : slow) {
    if (raw->bridge_spoke(1000) && raw->read().ends_with(kBusy)) ++busy;
  }
  EXPECT_EQ(bridge->large_bodies(), limits.max_large_bodies);
  EXPECT_EQ(busy + limits.max_large_bodies, slow.size());
}

class BodyPaceTest : public BridgeTest {
 protected:
  BodyPaceTest() {
    clock = &manual;
    limits.request_read = std::chrono::milliseconds(3'600'000);  // only the pace may stop a body here
    limits.body_grace = std::chrono::milliseconds(2'000);
    limits.min_body_rate = 16 * 1024;
  }
  util::ManualClock manual;
};

// After its first seconds a body must keep a pace: one that trickles is cut off with the sentence
// and its connection closed; one that keeps the pace is taken, however long it goes on.
TEST_F(BodyPaceTest, ABodyThatFallsBehindItsPaceIsCutOff) {
  const std::string body = R"({"text":")" + std::string(200 * 1024, 'a') + R"("})";
  const std::string head = "POST /invoke/echo_text HTTP/1.1\r\nHost: console\r\nAuthorization: Bearer " + token +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  auto& trickling = connect();
  ASSERT_TRUE(send_taken(trickling, head + body.substr(0, 10)));
  bool cut_off = false;
  for (int step = 0; step < 200 && !cut_off; ++step) {  // up to 100 s of the clock, far within request_read
    manual.advance(std::chrono::milliseconds(500));
    cut_off = trickling.bridge_spoke(50);
  }
  ASSERT_TRUE(cut_off);
  const std::string answer = trickling.read();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 408")) << answer.substr(0, 100);
  EXPECT_TRUE(answer.ends_with(R"("This request's body came in too slowly.")")) << answer;

  // 20 KiB for every 300 ms of the clock: far above the pace, for longer than the grace.
  auto& steady = connect();
  ASSERT_TRUE(send_taken(steady, head));
  for (std::size_t at = 0; at < body.size(); at += 20 * 1024) {
    ASSERT_FALSE(steady.bridge_spoke(0)) << at;
    ASSERT_TRUE(send_taken(steady, std::string_view(body).substr(at, 20 * 1024))) << at;
    manual.advance(std::chrono::milliseconds(300));
  }
  const std::string taken = steady.read(std::string(200 * 1024, 'a'));
  EXPECT_TRUE(taken.starts_with("HTTP/1.1 200")) << taken.substr(0, 100);
}

// The request's own deadline never cuts a body that keeps its pace: a body that takes longer than
// `request_read` at a pace above the least one is taken whole.
class PacedBodyTest : public BridgeTest {
 protected:
  PacedBodyTest() {
    clock = &manual;
    limits.max_body_bytes = 1024 * 1024;
    limits.body_grace = std::chrono::milliseconds(2'000);
    limits.min_body_rate = 16 * 1024;
  }
  util::ManualClock manual;
};

TEST_F(PacedBodyTest, ABodyKeepingItsPaceOutlastsTheRequestDeadline) {
  const std::string body = R"({"text":")" + std::string(400 * 1024, 'a') + R"("})";
  auto& steady = connect();
  ASSERT_TRUE(send_taken(steady, "POST /invoke/echo_text HTTP/1.1\r\nHost: console\r\nAuthorization: Bearer " +
                                     token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  // 12 KiB every half second of the clock: one and a half times the pace, 17 s in all.
  for (std::size_t at = 0; at < body.size(); at += 12 * 1024) {
    ASSERT_FALSE(steady.bridge_spoke(0)) << at;
    ASSERT_TRUE(send_taken(steady, std::string_view(body).substr(at, 12 * 1024))) << at;
    manual.advance(std::chrono::milliseconds(500));
  }
  ASSERT_GT(std::chrono::milliseconds(500) * (body.size() / (12 * 1024)), limits.request_read);
  const std::string taken = steady.read(std::string(400 * 1024, 'a'));
  EXPECT_TRUE(taken.starts_with("HTTP/1.1 200")) << taken.substr(0, 100);
}

// A body that breaks off or cannot be read is answered with a sentence, never an empty answer.
TEST_F(BridgeTest, ABodyThatCannotBeReadIsAnsweredWithASentence) {
  auto& raw = connect();
  ASSERT_TRUE(raw.send("POST /invoke/echo_text HTTP/1.1\r\nHost: console\r\nAuthorization: Bearer " + token +
                       "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"));
  const std::string answer = raw.read();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
  EXPECT_TRUE(answer.ends_with(R"("This request's body could not be read.")")) << answer;
}

}  // namespace
}  // namespace host
