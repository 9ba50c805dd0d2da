// Answers no server should send, as a broken server or a proxy might: nested 200,000 deep, very
// wide, far longer than any answer, or trickling out byte by byte. Each is read by the one bounded
// reader and ends as an answer that could not be read: the console keeps running, its settings
// and stored copies stay as they were, and a body too long is cut off while it arrives.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "station/address.h"
#include "station/answer.h"
#include "station/fixture.h"
#include "station/http.h"
#include "station/pairing.h"
#include "station/request.h"
#include "station/setups.h"
#include "station/upload_sender.h"
#include "util/silent_listener.h"
#include "util/stop_request.h"

namespace station {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using station_test::kToken;
using test_server::Answer;

// {"success":true,"data":[[[ ... ]]]} with `levels` arrays.
std::string deep_answer(std::size_t levels) {
  return R"({"success":true,"data":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// {"success":true,"data":[0,0,...]} with `count` elements (each `element`).
std::string wide_answer(std::size_t count, std::string_view element = "0") {
  std::string text = R"({"success":true,"data":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += element;
  }
  return text + "]}";
}

TEST(AnswerJson, ReadsWithinTheReadersLimitsOnly) {
  struct Case {
    const char* name;
    std::string body;
    bool read;
  } cases[] = {
      {"an envelope", R"({"success":true,"data":{"id":1}})", true},
      {"126 levels inside the envelope", deep_answer(126), true},
      {"127 levels inside the envelope", deep_answer(127), false},
      {"200,000 levels", deep_answer(200'000), false},
      {"deep inside a string is no nesting", R"({"data":")" + std::string(10'000, '[') + R"("})", true},
      {"half a million values", wide_answer(500'000, "1234567890123"), true},
      {"more values than its size allows", wide_answer(500'000), false},
      {"more values than any answer holds", wide_answer(kMaxAnswerItems + 1), false},
      {"not JSON", "<html>Bad gateway</html>", false},
      {"broken off", R"({"success":true,"data":[1,2)", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json read = answer_json_text(c.body);
    EXPECT_EQ(!read.is_null(), c.read);
  }
  // A member given twice counts by its last occurrence, as the envelope rules say.
  EXPECT_EQ(answer_json_text(R"({"data":1,"data":2})"), json({{"data", 2}}));
  EXPECT_EQ(answer_json(std::optional<std::string>()), nullptr);
}

class ServerAnswers : public station_test::StationFixture {
 protected:
  ServerAnswers() {
    paired_console();
    settle(kToken);
  }
  HttpRequest request(std::string_view path) {
    return HttpRequest{.method = "GET", .url = server_.url() + std::string(path),
                       .headers = {{"X-Device-Token", kToken}}};
  }
};

TEST_F(ServerAnswers, ADeepUploadAnswerIsAFailureNotACrash) {
  server_.script("POST", "/api/v1/native/vehicle-entries", Answer::json_text(201, deep_answer(200'000)));
  HttpClient client;
  HttpRequest upload = request("/api/v1/native/vehicle-entries");
  upload.method = "POST";
  upload.body = "{}";
  EXPECT_EQ(send_upload(client, upload, 10s), UploadOutcome(Failed{std::nullopt}));
  // The same client goes on working.
  server_.script("POST", "/api/v1/native/vehicle-entries", Answer::accepted({{"vehicle_entry_id", 17}}, 201));
  EXPECT_EQ(send_upload(client, upload, 10s), UploadOutcome(Accepted{{{"vehicle_entry_id", 17}}}));
}

TEST_F(ServerAnswers, ADeepConsoleCheckKeepsTheSettings) {
  const json kept = {{"name", "Gate 1"}, {"org_id", 7}};
  settle(kToken, std::nullopt, kept);
  const std::string before = settings_text();
  server_.script("GET", std::string(kMePath), Answer::json_text(200, deep_answer(100'000)));
  const json state = station_state(app_, store_.get(), std::nullopt);
  EXPECT_EQ(state["device"], kept);
  EXPECT_EQ(state["message"], unreachable_message(server_.url()));
  EXPECT_EQ(settings_text(), before);
  EXPECT_EQ(settings().auth_code, kToken);
}

TEST_F(ServerAnswers, ADeepOrHugeSetupNeverReplacesTheStoredCopy) {
  put_cache(kVehicleEntrySetup.cache_key, R"({"materials":["copper"]})", "2024-06-01T00:00:00Z");
  for (const Answer& answer : {Answer::json_text(200, deep_answer(200'000)),
                               Answer::streamed(200, R"({"success":true,"data":")", 64ull << 20, R"("})", false)}) {
    server_.script("GET", std::string(kVehicleEntrySetup.path), answer);
    const auto copy = fetch_setup(app_, *store_, kVehicleEntrySetup, "", clock_);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_TRUE(copy->offline);
    EXPECT_EQ(copy->saved_at, "2024-06-01T00:00:00Z");
    EXPECT_EQ(copy->data, json({{"materials", {"copper"}}}));
  }
}

TEST_F(ServerAnswers, AnAnswerPastTheBoundIsCutOffWhileItArrives) {
  struct Case {
    const char* name;
    bool declare_length;
  } cases[] = {{"chunked, no length given", false}, {"a declared length", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A gigabyte answer: the client stops long before the server could send it.
    const std::uint64_t before = server_.streamed_bytes();
    server_.script("GET", std::string(kMePath),
                   Answer::streamed(200, R"({"success":true,"data":")", 1ull << 30, R"("})", c.declare_length));
    HttpClient client;
    const auto answer = client.send(request(kMePath), 60s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, std::nullopt);
    EXPECT_LT(server_.streamed_bytes() - before, 4 * kMaxAnswerBytes);
    // By the envelope rules a body that could not be read is the 404 text.
    EXPECT_EQ(read_envelope(*answer, server_.url()).error(), StationError::refused(unsupported_message(server_.url())));
  }
  // Just within the bound is read whole.
  const std::string head = R"({"success":true,"data":")";
  server_.script("GET", std::string(kMePath),
                 Answer::streamed(200, head, kMaxAnswerBytes - head.size() - 2, R"("})", false));
  HttpClient client;
  const auto answer = client.send(request(kMePath), 60s);
  ASSERT_TRUE(answer && answer->body);
  EXPECT_EQ(answer->body->size(), kMaxAnswerBytes);
  EXPECT_EQ(read_envelope(*answer, server_.url())->get_ref<const std::string&>().size(), kMaxAnswerBytes - head.size() - 2);
}

TEST_F(ServerAnswers, ASlowAnswerEndsAtTheRequestTimeout) {
  // One byte every 200 ms of a body that would take minutes: the exchange ends at the time-out,
  // with the status known and the body unread.
  Answer slow = Answer::json_text(200, R"({"success":true,"data":")" + std::string(1000, 'x') + R"("})");
  slow.trickle = 200ms;
  server_.script("POST", "/api/v1/native/vehicle-entries", slow);
  HttpClient client;
  HttpRequest upload = request("/api/v1/native/vehicle-entries");
  upload.method = "POST";
  EXPECT_EQ(send_upload(client, upload, 1s), UploadOutcome(Failed{std::nullopt}));
  EXPECT_LT(server_.streamed_bytes(), 1000u);
}

// A request on a client made with the run's stop request gives up once the stop is made, whatever
// it waits on: a server that took the connection and says nothing, or a body that trickles after
// its status came. Either ends as no answer, so nothing is marked by it. A client whose stop was
// made before sends nothing. (The bound is a cap for a request that keeps waiting, far below its
// own time-out.)
TEST_F(ServerAnswers, AStopAbandonsARequestWhateverItWaitsOn) {
  constexpr auto kCap = 30s;
  test_util::SilentListener silent;
  ASSERT_TRUE(silent.listening());
  const std::string path = "/api/v1/native/vehicle-entries";
  Answer slow = Answer::json_text(200, R"({"success":true,"data":")" + std::string(1000, 'x') + R"("})");
  slow.trickle = 200ms;
  server_.script("POST", path, slow);
  const auto trickling = [&] {
    const auto deadline = std::chrono::steady_clock::now() + kCap;
    while (server_.streamed_bytes() == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  };
  struct Case {
    const char* name;
    std::string url;
    std::function<bool()> waiting;  // true once the request waits there
  } cases[] = {
      {"no answer at all", silent.url() + path, [&] { return silent.request_came(kCap); }},
      {"a body that trickles after its status", server_.url() + path, trickling},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stop = std::make_shared<util::StopRequest>();
    HttpClient client(stop);
    HttpRequest upload = request(path);
    upload.url = c.url;
    upload.method = "POST";
    auto sent = std::async(std::launch::async, [&] { return client.send(upload, 10min); });
    ASSERT_TRUE(c.waiting());
    stop->make(SIGTERM);
    ASSERT_EQ(sent.wait_for(kCap), std::future_status::ready) << "the request still waited after the stop";
    EXPECT_FALSE(sent.get().has_value());
  }
  auto stopped = std::make_shared<util::StopRequest>();
  stopped->make();
  HttpClient client(stopped);
  EXPECT_FALSE(client.send({.url = silent.url() + path}, 10min).has_value());
  EXPECT_EQ(silent.connections(), 1u);  // the first case's only
}

}  // namespace
}  // namespace station
