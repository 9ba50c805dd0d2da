// The real program with a data folder whose station.json holds one enabled simulator scale chosen
// as the primary scale: setup starts it, its frames reach the window events, and
// lock_scale_weight answers through the one-call door and the bridge; the simulator commands then
// drive a visit, a preset tare and the indicator's gross, tare and net frames. The hardware-test
// build is the same program with a built-in Console Admin session, so no sign-in is needed.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/temp_folder.h"
#include "host/program_driver.h"
#include "scale/legal.h"

namespace {

using namespace std::chrono_literals;

// No scale is named for preparation here, which the prep call of the bridge test relies on.
constexpr const char* kStation = R"({"devices": {"schema_version": 1, "primary_scale": "sim-1", "devices": [
  {"id": "sim-1", "name": "Demo weighbridge", "device_type": "scale", "enabled": true, "connection": "simulator"}]}})";

using host_test::ServedProgram;

// The code starts at -1, so an Output that was never filled can't pass for a successful call.
struct Output {
  int code = -1;
  std::string out;
};

// Standard error is merged into `out`, so a refusal can be compared wherever the program printed
// it.
Output call(const std::string& program, const core_test::TempFolder& data, const std::string& name,
            const std::string& args) {
  const auto outcome = host_test::call_program(program, data.path(), name, args, {.merge_stderr = true});
  return {outcome.exit_code, outcome.out};
}

// Returned by pointer so that the caller owns the folder; it has to be kept for as long as a
// program works on its path.
std::unique_ptr<core_test::TempFolder> station_folder() {
  auto data = std::make_unique<core_test::TempFolder>("reader-program");
  core_test::write_bytes(data->path() / "station.json", kStation);
  return data;
}

// Each call is a run of its own on the same data folder. The weight is refused right after the
// start, an unknown role is refused by its argument, and the ordinary program refuses for want of
// a person to sign in.
TEST(ReaderProgram, TheCallDoorStartsTheScaleAndRefusesAWeightNotYetSettled) {
  const auto folder = station_folder();
  const auto& data = *folder;
  const Output locked = call(HARDWARE_TEST_PROGRAM, data, "lock_scale_weight", "{}");
  EXPECT_EQ(locked.code, 1);
  // The empty simulator platform moves for 1.5 s after it starts; the call comes at once.
  const bool early = locked.out == std::string(scale::legal::SETTLING) + "\n" ||
                     locked.out == std::string(scale::legal::NO_WEIGHT) + "\n";
  EXPECT_TRUE(early) << locked.out;
  // The file was written with the name "Demo weighbridge", so finding this one shows that the
  // program renamed the simulator and saved station.json.
  EXPECT_NE(core_test::read_bytes(data.path() / "station.json").find("Simulation - Weighbridge"), std::string::npos);

  const Output role = call(HARDWARE_TEST_PROGRAM, data, "lock_scale_weight", R"({"role":"bench"})");
  EXPECT_EQ(role.code, 1);
  // rfind with position 0 can match only at the start, so this is a test of the prefix; the rest
  // of the sentence is left open.
  EXPECT_EQ(role.out.rfind("The console was given \"role\" as the text", 0), 0u) << role.out;

  const Output console = call(CONSOLE_PROGRAM, data, "lock_scale_weight", "{}");
  EXPECT_EQ(console.code, 1);
  EXPECT_EQ(console.out.rfind("No one can sign in on this console yet.", 0), 0u) << console.out;
}

// Reads one event from the stream, then keeps asking for a lock until the empty platform has
// settled. Every refusal on the way has to be one of the two expected while a scale has no steady
// weight.
TEST(ReaderProgram, TheBridgeSendsScaleEventsAndLocksOnceTheEmptyPlatformSettles) {
  const auto folder = station_folder();
  ServedProgram served(HARDWARE_TEST_PROGRAM, folder->path());
  ASSERT_TRUE(served.ready());

  // The first scale-reading event of the followed simulator.
  std::string event;
  {
    httplib::Client client("127.0.0.1", served.port());
    // Bounds the wait: if the stream stays silent for 20 s the Get ends, `event` stays empty and
    // the assertion below fails, where the test would otherwise hang.
    client.set_read_timeout(20, 0);
    std::string stream;
    client.Get("/events", {{"Authorization", "Bearer " + served.token()}}, [&](const char* data, std::size_t size) {
      // A chunk may end anywhere, even inside an event, so the text is collected and searched
      // again from the start each time.
      stream.append(data, size);
      const auto at = stream.find("scale-reading");
      if (at == std::string::npos) return true;
      const auto start = stream.find("data: ", at);
      const auto end = start == std::string::npos ? start : stream.find('\n', start);
      // Also covers a missing `data: `, since `end` then takes over npos from `start`. Returning
      // true asks for more of the stream.
      if (end == std::string::npos) return true;
      // 6 is the length of `data: `, so what is kept is the JSON between it and the end of the
      // line.
      event = stream.substr(start + 6, end - start - 6);
      // Returning false makes the client drop the endless stream. Get then reports a cancelled
      // request, which is why its result isn't looked at.
      return false;
    });
  }
  ASSERT_FALSE(event.empty());
  const auto reading = nlohmann::json::parse(event);
  EXPECT_EQ(reading["role"], "weighbridge");
  EXPECT_EQ(reading["simulator"], true);
  EXPECT_EQ(reading["legal_for_trade"], false);
  EXPECT_EQ(reading["unit"], "kg");

  std::pair<int, std::string> answer;
  std::set<std::string> refusals;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    answer = served.post("lock_scale_weight", R"({"role":"weighbridge","pin":null})");
    if (answer.first == 200) break;
    // A set keeps each different refusal once, however many of the polls every 50 ms gave it.
    refusals.insert(answer.second);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(answer.first, 200) << answer.second;
  const auto lock = nlohmann::json::parse(answer.second);
  // An empty platform that has settled can be locked too: 0 is a weight and not a refusal.
  EXPECT_EQ(lock["weight"], 0.0);
  EXPECT_EQ(lock["device_id"], "sim-1");
  EXPECT_EQ(lock["operator_id"], "hardware-test");
  EXPECT_EQ(lock["legal_for_trade"], false);
  EXPECT_EQ(lock["config_hash"].get<std::string>().size(), 64u);
  EXPECT_EQ(lock["lock_id"].get<std::string>().size(), 36u);
  for (const auto& refusal : refusals) {
    EXPECT_TRUE(refusal == nlohmann::json(std::string(scale::legal::SETTLING)).dump() ||
                refusal == nlohmann::json(std::string(scale::legal::NO_WEIGHT)).dump())
        << refusal;
  }

  // Material Preparation has no scale of its own and follows the weighbridge's.
  const auto prep = served.post("lock_scale_weight", R"({"role":"prep"})");
  EXPECT_EQ(prep.first, 200) << prep.second;
}

}  // namespace

namespace {

// One simulator serves both roles here, so the visit below can be locked as a gross for the
// weighbridge and as a net for preparation.
constexpr const char* kWeighbridgeAndBench = R"({"devices": {"schema_version": 1, "primary_scale": "wb-sim",
  "prep_scale": "wb-sim", "devices": [{"id": "wb-sim", "name": "Simulation - Weighbridge", "device_type": "scale",
  "enabled": true, "connection": "simulator"}]}})";

// A refusal arrives from the bridge as a JSON string, so the expected text is quoted and escaped
// the same way before it is compared.
std::string sentence(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// Calls lock_scale_weight until `done` accepts the answer or 30 s pass; gives the last answer and
// every refusal seen on the way.
std::pair<int, std::string> lock_until(ServedProgram& served, const std::string& args,
                                       const std::function<bool(int, const std::string&)>& done,
                                       std::set<std::string>* refusals = nullptr) {
  // When the time runs out the last answer is returned even though `done` never accepted it, so
  // callers have to check the result themselves.
  std::pair<int, std::string> answer;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    answer = served.post("lock_scale_weight", args);
    if (refusals && answer.first != 200) refusals->insert(answer.second);
    if (done(answer.first, answer.second)) break;
    std::this_thread::sleep_for(50ms);
  }
  return answer;
}

// The status is tested first because the body of a refusal is a JSON string, and looking up
// "weight" in a string would throw.
bool locked_at(int status, const std::string& body, double kg) {
  return status == 200 && nlohmann::json::parse(body)["weight"] == kg;
}

// One simulated load of 50000 kg is followed through three states: locked as a gross, refused at
// the weighbridge once a tare of 5000 kg is entered, and locked as a net of 45000 kg for
// preparation. The steps build on each other and can't be reordered.
TEST(ReaderProgram, AVisitIsLockedOnceSettledAPresetTareIsRefusedAndThePrepScaleLocksTheNet) {
  core_test::TempFolder data("reader-visit");
  core_test::write_bytes(data.path() / "station.json", kWeighbridgeAndBench);
  ServedProgram served(HARDWARE_TEST_PROGRAM, data.path());
  ASSERT_TRUE(served.ready());

  EXPECT_EQ(served.post("simulator_scenario", R"({"id":"wb-sim","scenario":{"kind":"visit","weight":"50000"}})"),
            std::pair(200, std::string(R"("The platform reads 0, then the load goes on and settles at 50000 kg")")));
  std::set<std::string> refusals;
  // Waits for 50000 kg and not for just any lock, because the platform reads 0 before the load
  // goes on and a lock of that empty weight may be answered first.
  const auto visit = lock_until(
      served, R"({"role":"weighbridge"})",
      [](int status, const std::string& body) { return locked_at(status, body, 50000.0); }, &refusals);
  ASSERT_EQ(visit.first, 200) << visit.second;
  // The polling has to have met the moving load at least once, which shows that no weight is given
  // out while it is still changing.
  EXPECT_TRUE(refusals.contains(sentence(scale::legal::SETTLING))) << visit.second;

  // ordered_json keeps the keys as they were sent; a plain json object would sort them and the
  // comparison of the order would mean nothing.
  const auto lock = nlohmann::ordered_json::parse(visit.second);
  std::vector<std::string> keys;
  for (const auto& [key, value] : lock.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"weight", "unit", "at", "offset_ms", "lock_id", "value", "value_unit",
                                            "mode", "raw", "device_id", "config_hash", "legal_for_trade",
                                            "operator_id", "indicator_tare", "indicator_gross"}));
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(lock["at"].get<std::int64_t>(), now_s);
  // The polling lasts at most 30 s, so a lock it returned can hardly carry an older time than
  // that.
  EXPECT_GE(lock["at"].get<std::int64_t>(), now_s - 30);
  EXPECT_GT(lock["offset_ms"].get<std::uint64_t>(), 0u);  // the truck came on before it settled
  // The form of a random UUID, version 4: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  EXPECT_TRUE(std::regex_match(lock["lock_id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(lock["config_hash"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  // The four fields that differ from run to run were checked by range or form above. Without them
  // the rest can be compared as one exact text, order included.
  nlohmann::ordered_json rest = lock;
  for (const char* varying : {"at", "offset_ms", "lock_id", "config_hash"}) rest.erase(varying);
  EXPECT_EQ(rest.dump(), R"({"weight":50000.0,"unit":"kg","value":"50000","value_unit":"kg","mode":"",)"
                         R"("raw":"P+050000","device_id":"wb-sim","legal_for_trade":false,)"
                         R"("operator_id":"hardware-test","indicator_tare":null,"indicator_gross":null})");

  // The indicator now shows the net: the weighbridge takes only a gross.
  EXPECT_EQ(served.post("simulator_preset_tare", R"({"id":"wb-sim","tare":"5000"})"),
            std::pair(200, std::string(R"("Tare entered: 5000 kg; the indicator shows NET (gross less 5000 kg).")")));
  // Polls because the indicator may need a moment to show the tare. Until then the answer can
  // still be a lock, so the status is tested along with the sentence.
  const auto net = lock_until(served, R"({"role":"weighbridge"})", [](int status, const std::string& body) {
    return status != 200 && body == sentence(scale::legal::SHOWS_NET);
  });
  EXPECT_EQ(net.second, sentence(scale::legal::SHOWS_NET));

  // Material Preparation takes the indicator's net with the tare and gross it sends beside it.
  EXPECT_EQ(served.post("simulator_set", R"({"id":"wb-sim","controls":{"indicator":{"capacity":"60000",)"
                                           R"("division":"10"},"send_gross_tare_net":true}})"),
            std::pair(200, std::string("null")));
  // Accepts only a lock marked "N", so one taken before the new frames arrived doesn't end the
  // wait.
  const auto prep = lock_until(served, R"({"role":"prep"})", [](int status, const std::string& body) {
    return status == 200 && nlohmann::json::parse(body)["mode"] == "N";
  });
  ASSERT_EQ(prep.first, 200) << prep.second;
  const auto bench = nlohmann::json::parse(prep.second);
  // The load hasn't changed: 50000 kg gross less the 5000 kg tare leaves 45000. The weighbridge
  // was refused in this same state, so the role decides whether a net may be locked.
  EXPECT_EQ(bench["weight"], 45000.0);
  EXPECT_EQ(bench["value"], "45000");
  EXPECT_EQ(bench["indicator_tare"], 5000.0);
  EXPECT_EQ(bench["indicator_gross"], 50000.0);
  // The net doesn't travel alone: the raw text keeps the tare frame beside it, joined by ` | `.
  EXPECT_EQ(bench["raw"], "R+005000 | p+045000");
  EXPECT_EQ(bench["device_id"], "wb-sim");
}

}  // namespace
