// The Reader with an injected clock: the listener's storing and events, the event gap, roles,
// stopping, ports, the simulator pairs, and weight locks taken from injected readings.
#include "serial/reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "scale/legal.h"
#include "scale/simulator_scenarios.h"

namespace serial {
namespace {

using brv_weigh::Decimal;
using scale::parser::ReadingState;
using scale::parser::WeightMode;
using scale::runner::ConnState;
using scale::runner::DeviceStatus;
using scale::runner::Reading;

// Unix milliseconds on a whole second, so a reading taken at the start has an "at" of exactly
// 1700000000 seconds, and later times divide down to a predictable second.
constexpr std::int64_t kStartMs = 1'700'000'000'000;

// Keeps the events the Reader emits, in order, until a test drains them. The mutex is needed
// because a simulated device runs on its own thread and may emit while the test thread reads.
class Recorder {
 public:
  // The returned function holds a bare pointer to this Recorder, so the Recorder must stay in
  // place and outlive the Reader that was given it.
  Emit emit() {
    return [this](std::string_view event, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload);
    };
  }
  // Hands over what has been collected and leaves the list empty, so the next call sees just the
  // later events. Tests also call it with the result ignored, to discard the events of a start
  // before the step under test.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // Drains the list through take(), so the payloads are gone after this call; a test that needs
  // both names and payloads must use take() instead.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : take()) out.push_back(name);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

// A device that cannot start (no protocol profile): it runs as an entry without a thread, so the
// test plays its device thread with test_deliver.
scale::config::DeviceConfig idle_scale(std::string id) {
  scale::config::DeviceConfig device;
  device.id = std::move(id);
  device.name = "Scale " + device.id;
  device.serial.port = "/dev/ttyS9";
  return device;
}

// Builds a kilogram reading without a device id; the caller fills that in. The text must parse,
// since the result is dereferenced unchecked. The raw text is the mode's label, a space and the
// weight: gross "12.650" gives "G 12.650", while the unknown mode has an empty label and gives "
// 12.650" with a leading space.
Reading reading_of(const char* kg, std::uint64_t at_ms, bool stable = true, WeightMode mode = WeightMode::unknown) {
  Reading reading;
  reading.value = *Decimal::parse(kg);
  reading.unit = scale::normalize::Unit::kg;
  reading.kg = reading.value;
  reading.stable = stable;
  reading.mode = mode;
  reading.at_ms = at_ms;
  reading.raw = std::string(scale::parser::label(mode)) + " " + kg;
  return reading;
}

// Gives each test a fresh Reader on a clock that moves just when the test moves it. The tests act
// as the device thread: receiving() sets the state a lock needs, and deliver() feeds a reading
// through the listener.
class ReaderTest : public ::testing::Test {
 protected:
  std::uint64_t now() const { return static_cast<std::uint64_t>(util::unix_ms(clock.now())); }
  void advance(std::int64_t ms) { clock.advance(std::chrono::milliseconds(ms)); }
  // The device's status as receiving, its last weight now.
  void receiving(const std::string& id) {
    // The status is needed because a device from idle_scale() sits in the error state after its
    // start, from which no fresh weight can be locked.
    DeviceStatus status(idle_scale(id));
    status.state = ConnState::receiving;
    status.last_valid_ms = now();
    status.last_rx_ms = now();
    // A failed ASSERT in a helper returns from the helper and not from the test, so the test body
    // would run on after the failure is recorded.
    ASSERT_TRUE(reader.test_set_status(id, status));
  }
  // The reading is taken by value so that its device id can be stamped here. The id matters: a
  // lock is refused when the reading names another device than the one the role follows.
  void deliver(const std::string& id, Reading reading) {
    reading.device_id = id;
    reader.test_deliver(id, reading);
  }

  // Declaration order matters: the Reader is given the clock and the recorder's emit function, so
  // it must be built after both and destroyed before them.
  util::ManualClock clock{util::from_unix_ms(kStartMs)};
  Recorder recorder;
  Reader reader{recorder.emit(), clock};
};

TEST_F(ReaderTest, ADeviceThatCannotStartRunsWithAnErrorStatus) {
  // The role is set before the start, so that the status sent during the start already has a role
  // to go to; otherwise the scale-status event expected below would be absent.
  reader.set_followed(Role::weighbridge, "a");
  reader.start(idle_scale("a"), "hash-a");
  EXPECT_TRUE(reader.is_running("a"));
  const auto status = reader.status("a");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, ConnState::error);
  const auto events = recorder.take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "device-status");
  EXPECT_EQ(events[1].first, "scale-status");
  EXPECT_EQ(events[1].second["state"], "error");
  EXPECT_EQ(events[1].second["role"], "weighbridge");
  // The page gets the same error text as the stored status, because a status with a message passes
  // it on instead of naming the path.
  EXPECT_EQ(events[1].second["message"], *status->message);
}

TEST_F(ReaderTest, ADeviceNoRoleFollowsSendsOnlyDeviceEvents) {
  reader.start(idle_scale("a"), "hash-a");
  recorder.take();
  deliver("a", reading_of("100", now()));
  // A reading goes out once for the device and once more for each role that follows it. With no
  // follower, just the device event remains and neither role gets a latest reading.
  EXPECT_EQ(recorder.names(), std::vector<std::string>{"device-reading"});
  EXPECT_FALSE(reader.test_latest(Role::weighbridge));
  EXPECT_FALSE(reader.test_latest(Role::prep));
}

TEST_F(ReaderTest, ADeviceForBothRolesSendsTwoScaleReadingsAndOnlyTheWeighbridgeKeepsATrace) {
  reader.set_followed(Role::weighbridge, "a");
  reader.set_followed(Role::prep, "a");
  reader.start(idle_scale("a"), "hash-a");
  recorder.take();
  deliver("a", reading_of("15000.5", now()));
  const auto events = recorder.take();
  // One device-reading comes first, then one scale-reading for each role, the weighbridge before
  // prep.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].second["role"], "weighbridge");
  EXPECT_EQ(events[2].second["role"], "prep");
  // The whole text is compared, so key order counts as well as the values; ordered_json keeps
  // insertion order. The time is in seconds here, although the reading carries milliseconds, and
  // raw starts with a space because the unknown mode has an empty label.
  EXPECT_EQ(events[1].second.dump(),
            R"({"weight":15000.5,"unit":"kg","stable":true,"raw":" 15000.5","at":1700000000,"value":"15000.5",)"
            R"("value_unit":"kg","mode":"","state":"weight","legal_for_trade":false,"simulator":false,)"
            R"("role":"weighbridge"})");
  EXPECT_EQ(reader.snapshot().trace.size(), 1u);

  // Dropping the weighbridge role also clears the trace collected for it, so the empty trace below
  // shows both that clearing and that the prep delivery adds no point.
  reader.set_followed(Role::weighbridge, std::nullopt);
  deliver("a", reading_of("15000", now()));
  EXPECT_TRUE(reader.snapshot().trace.empty());  // prep alone never feeds the platform
  EXPECT_TRUE(reader.test_latest(Role::prep));
}

TEST_F(ReaderTest, ReadingsInsideTheEventGapAreStoredButNotSent) {
  reader.set_followed(Role::weighbridge, "a");
  reader.start(idle_scale("a"), "hash-a");
  recorder.take();
  struct Step {
    std::int64_t after_ms;
    const char* kg;
    bool sent;
  } steps[] = {{0, "10", true}, {10, "20", false}, {10, "30", false}, {29, "40", false}, {1, "50", true}, {10, "60", false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.kg);
    advance(step.after_ms);
    deliver("a", reading_of(step.kg, now()));
    // A reading that is sent makes two events, device-reading and scale-reading; one held back
    // makes none, not even the device event.
    EXPECT_EQ(recorder.take().size(), step.sent ? 2u : 0u);
    // The latest reading moves on even when no event was sent, so a lock works from the newest
    // weight and not from the last one shown on the page.
    EXPECT_EQ(reader.test_latest(Role::weighbridge)->raw, std::string(" ") + step.kg);
  }
}

// An indicator holding a tare sends gross, tare and net together: each mode has its own gap, so the
// net of the burst reaches the page; a mode repeated inside its gap is still held back.
TEST_F(ReaderTest, AnIndicatorsBurstSendsEachWeightModeOnce) {
  reader.set_followed(Role::prep, "bench");
  reader.start(idle_scale("bench"), "hash-b");
  recorder.take();
  struct Step {
    const char* kg;
    WeightMode mode;
    bool sent;
  } steps[] = {{"12.650", WeightMode::gross, true}, {"2.400", WeightMode::tare, true},
               {"10.250", WeightMode::net, true}, {"12.660", WeightMode::gross, false},
               {"10.260", WeightMode::net, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.kg);
    advance(2);
    deliver("bench", reading_of(step.kg, now(), true, step.mode));
    const auto events = recorder.take();
    ASSERT_EQ(events.size(), step.sent ? 2u : 0u);
    if (step.sent) {
      EXPECT_EQ(events[1].second["mode"], std::string(scale::parser::label(step.mode)));
    }
  }
  // This puts the clock at 60 ms, which is 54 ms after the net that was sent at 6 ms, so the net
  // mode's own gap is over.
  advance(50);
  deliver("bench", reading_of("10.270", now(), true, WeightMode::net));
  EXPECT_EQ(recorder.names(), (std::vector<std::string>{"device-reading", "scale-reading"}));
}

// The five statuses are delivered without moving the clock, and each still sends its two events.
// Had they shared the gap of the readings, the later ones would be lost and the page could go on
// showing an old state.
TEST_F(ReaderTest, StatusEventsIgnoreTheGapAndNameThePathWhenTheyHaveNoMessage) {
  reader.set_followed(Role::prep, "a");
  reader.start(idle_scale("a"), "hash-a");
  recorder.take();
  struct Case {
    ConnState state;
    std::optional<std::string> message;
    std::optional<std::string> path;
    const char* scale_state;
    const char* scale_message;
  } cases[] = {
      {ConnState::receiving, std::nullopt, std::nullopt, "reading", "Reading "},
      {ConnState::connecting, std::nullopt, "/dev/ttyS9", "reading", "Reading /dev/ttyS9"},
      {ConnState::disconnected, "Stopped.", "/dev/ttyS9", "stopped", "Stopped."},
      {ConnState::error, "could not open", std::nullopt, "error", "could not open"},
      {ConnState::stale, std::nullopt, std::nullopt, "reading", "Reading "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale_message);
    DeviceStatus status(idle_scale("a"));
    status.state = c.state;
    status.message = c.message;
    status.path = c.path;
    reader.test_deliver("a", status);
    const auto events = recorder.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].second.dump(), nlohmann::ordered_json({{"state", c.scale_state},
                                                               {"message", c.scale_message},
                                                               {"role", "prep"}})
                                           .dump());
  }
}

TEST_F(ReaderTest, FollowingTheSameDeviceAgainKeepsTheStoryAndAnotherOneClearsIt) {
  reader.set_followed(Role::weighbridge, "a");
  reader.start(idle_scale("a"), "hash-a");
  // The empty scale sets the zero and the load that follows is the one point in the trace. Both
  // belong to the weighbridge's story, which the checks below expect to survive or vanish as a
  // whole.
  deliver("a", reading_of("0", now()));
  deliver("a", reading_of("15000", now()));
  // Following the device already followed must change nothing; a page that sets the same role
  // again would otherwise wipe a weighing in progress.
  reader.set_followed(Role::weighbridge, "a");
  EXPECT_EQ(reader.snapshot().trace.size(), 1u);
  EXPECT_EQ(reader.snapshot().zero, 0.0);
  EXPECT_TRUE(reader.test_latest(Role::weighbridge));

  // Device b was never started, and the role may follow it all the same. The old device's trace,
  // zero and latest reading go at once, so none of them can be taken for b's.
  reader.set_followed(Role::weighbridge, "b");
  EXPECT_TRUE(reader.snapshot().trace.empty());
  EXPECT_FALSE(reader.snapshot().zero);
  EXPECT_FALSE(reader.test_latest(Role::weighbridge));
  EXPECT_EQ(reader.followed(Role::weighbridge), "b");
}

TEST_F(ReaderTest, StoppingForgetsTheLatestReadingsButTheRoleStillFollows) {
  reader.set_followed(Role::prep, "a");
  reader.start(idle_scale("a"), "hash-a");
  deliver("a", reading_of("2.4", now(), true, WeightMode::tare));
  ASSERT_TRUE(reader.test_latest(Role::prep));
  // Stopping removes the entry with its status and monitor lines and clears the latest reading of
  // the role. The role's choice of device is kept apart from the entry, so a later start is
  // followed again without setting the role.
  reader.stop("a");
  EXPECT_FALSE(reader.is_running("a"));
  EXPECT_FALSE(reader.status("a"));
  EXPECT_TRUE(reader.monitor("a", 0).empty());
  EXPECT_FALSE(reader.test_latest(Role::prep));
  EXPECT_EQ(reader.followed(Role::prep), "a");
  reader.stop("a");  // nothing to stop is no error
}

// Every stop of a running device (a stop, a restart, the stop of every device) sends its last
// status as disconnected, with its last counters, and "stopped" for each role that follows it; a
// device that was not running sends nothing.
TEST_F(ReaderTest, EveryStopSendsTheDevicesLastStatusAsDisconnected) {
  struct Case {
    const char* name;
    std::function<void(Reader&)> stop;
  } cases[] = {
      {"stop", [](Reader& r) { r.stop("a"); }},
      {"restart", [](Reader& r) { r.start(idle_scale("a"), "hash-a"); }},
      {"stop of every device", [](Reader& r) { r.stop_all(); }},
  };
  reader.set_followed(Role::weighbridge, "a");
  reader.set_followed(Role::prep, "a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reader.start(idle_scale("a"), "hash-a");
    receiving("a");
    DeviceStatus counted = *reader.status("a");
    // A counter, a path and a message are planted so that the checks can tell what the final
    // status keeps: counters and path survive, the message is dropped.
    counted.counters.frames = 3;
    counted.path = "/dev/ttyS9";
    counted.message = "Receiving";
    ASSERT_TRUE(reader.test_set_status("a", counted));
    recorder.take();

    c.stop(reader);
    const auto events = recorder.take();
    // At least three and not exactly three, because a restart goes on to send the events of its
    // new start after those of the stop.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].first, "device-status");
    EXPECT_EQ(events[0].second["device_id"], "a");
    EXPECT_EQ(events[0].second["state"], "disconnected");
    EXPECT_TRUE(events[0].second["message"].is_null());
    EXPECT_EQ(events[0].second["counters"]["frames"], 3);
    EXPECT_EQ(events[1].first, "scale-status");
    // With the "Receiving" message cleared, the text falls back to the path, so a stopped scale is
    // reported as "Reading /dev/ttyS9" under the state "stopped".
    EXPECT_EQ(events[1].second, (nlohmann::ordered_json{{"state", "stopped"}, {"message", "Reading /dev/ttyS9"},
                                                        {"role", "weighbridge"}}));
    EXPECT_EQ(events[2].first, "scale-status");
    EXPECT_EQ(events[2].second["state"], "stopped");
    EXPECT_EQ(events[2].second["role"], "prep");
    // After the restart case the device is still running. Stopping it here lets each case begin
    // with no entry, and the drain keeps these events out of the next one.
    reader.stop("a");
    recorder.take();
  }
  reader.stop("a");  // not running
  reader.stop_all();
  EXPECT_TRUE(recorder.take().empty());
}

TEST_F(ReaderTest, PortUsersAndTheSimulatorPort) {
  // Both configs carry the serial port /dev/ttyS9, but the simulated one is found under the
  // simulator's port name: the connection kind, not the serial settings, decides which port a
  // device is using.
  scale::config::DeviceConfig simulated = idle_scale("sim");
  simulated.connection = scale::config::Connection::simulator;
  reader.start(idle_scale("a"), "hash-a");
  reader.start(simulated, "hash-sim");
  const auto sim_user = reader.port_user("sim://SIM-1");
  ASSERT_TRUE(sim_user);
  EXPECT_EQ(sim_user->id, "sim");
  EXPECT_EQ(reader.port_user("/dev/ttyS9")->id, "a");
  EXPECT_FALSE(reader.port_user(""));
  EXPECT_FALSE(reader.port_user("/dev/ttyS8"));
  reader.stop_all();
  EXPECT_FALSE(reader.is_running("a"));
  EXPECT_FALSE(reader.is_running("sim"));
}

TEST_F(ReaderTest, SimulatorControlsOpenedBeforeTheFirstStartAreKept) {
  scale::config::DeviceConfig bench = idle_scale("bench");
  bench.connection = scale::config::Connection::simulator;
  bench.simulator = scale::simulator::SimulatorConfig{};
  bench.simulator->indicator = scale::simulator::Indicator{*Decimal::parse("30"), *Decimal::parse("0.005")};
  // Asking for the controls creates the pair for this id with default settings, before any config
  // has been seen. The copy is taken now, to be compared after the start.
  const auto opened = reader.simulator_controls("bench")->copy();
  reader.start(bench, "hash");
  // The start finds a pair for the id and leaves it alone, so the indicator in the config is not
  // applied; overwriting it would throw away what was set in controls opened earlier.
  EXPECT_EQ(reader.simulator_controls("bench")->copy(), opened);
  EXPECT_EQ(opened.indicator, scale::simulator::default_indicator());

  scale::config::DeviceConfig fresh = bench;
  fresh.id = "fresh";
  reader.start(fresh, "hash");
  // No pair existed for this id, so the start made one from the config's simulator settings.
  EXPECT_EQ(reader.simulator_controls("fresh")->copy().indicator, *bench.simulator->indicator);
  reader.stop_all();
  EXPECT_EQ(reader.simulator_controls("fresh")->copy().indicator, *bench.simulator->indicator);  // pairs stay
}

// --- weight locks ---

TEST_F(ReaderTest, LockRefusalsBeforeAnyReading) {
  // Turns a lock that was wrongly issued into the text "locked", so that a failing comparison
  // shows what happened instead of reading an error that is not there.
  auto refused = [&](Role role) {
    auto lock = reader.lock_weight(role, "op");
    return lock ? std::string("locked") : lock.error();
  };
  // The refusals come in the order of what is still needed: a role without a device, then a
  // followed device that is not running, then a running device that has not yet sent a reading.
  // Each step below removes one obstacle and meets the next.
  EXPECT_EQ(refused(Role::weighbridge), NO_WEIGHBRIDGE_SCALE);
  EXPECT_EQ(refused(Role::prep), NO_PREP_SCALE);
  reader.set_followed(Role::weighbridge, "a");
  EXPECT_EQ(refused(Role::weighbridge), NO_SCALE_READ);
  reader.start(idle_scale("a"), "hash-a");
  EXPECT_EQ(refused(Role::weighbridge), NO_WEIGHT_YET);
}

TEST_F(ReaderTest, LockRefusalsFromTheReadingAndTheDevice) {
  reader.set_followed(Role::weighbridge, "a");
  reader.start(idle_scale("a"), "hash-a");
  // An overload frame carries a state but no weight, so value and kg stay unset here.
  Reading overload;
  overload.state = ReadingState::overload;
  struct Case {
    const char* name;
    ConnState state;
    std::int64_t weight_age_ms;  // how long ago the last weight came
    Reading reading;
    std::int64_t reading_age_ms;
    std::string_view expected;
  } cases[] = {
      {"stable but stale state", ConnState::stale, 0, reading_of("100", 0), 0, scale::legal::NOT_FRESH},
      {"stable but reconnecting", ConnState::reconnecting, 0, reading_of("100", 0), 0, scale::legal::NOT_FRESH},
      {"older than stale_ms", ConnState::receiving, 0, reading_of("100", 0), 3001, scale::legal::NOT_FRESH},
      {"moving", ConnState::receiving, 0, reading_of("100", 0, false), 0, scale::legal::SETTLING},
      {"net at the weighbridge", ConnState::receiving, 0, reading_of("100", 0, true, WeightMode::net), 0,
       scale::legal::SHOWS_NET},
      // A scale that keeps sending overload frames is not silent: its weight is long gone.
      {"overload frames only", ConnState::receiving, 60'000, overload, 0, scale::legal::OVERLOAD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceStatus status(idle_scale("a"));
    status.state = c.state;
    // The time of the last weight and the time of the last frame are set apart. In the overload
    // row a frame has just come but the last weight is 60 s old, and the refusal must name the
    // overload, not a weight that is not fresh.
    status.last_valid_ms = now() - c.weight_age_ms;
    status.last_rx_ms = now();
    ASSERT_TRUE(reader.test_set_status("a", status));
    Reading reading = c.reading;
    reading.at_ms = now() - c.reading_age_ms;
    deliver("a", reading);
    const auto lock = reader.lock_weight(Role::weighbridge, "op");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), c.expected);
  }
  // A refusal leaves nothing behind: no row has added a lock to the issued list.
  EXPECT_TRUE(reader.test_locks().empty());
}

// Times from the start: zero at 0 ms, a moving 15000 at 100 ms, a stable 15010 at 4100 ms, and the
// lock at 4350 ms.
TEST_F(ReaderTest, AStableFreshWeightIsLockedAndIssued) {
  reader.set_followed(Role::weighbridge, "a");
  reader.start(idle_scale("a"), "hash-a");
  deliver("a", reading_of("0", now()));
  advance(100);
  deliver("a", reading_of("15000", now(), false));
  advance(4000);
  receiving("a");
  Reading settled = reading_of("15010", now(), true, WeightMode::gross);
  deliver("a", settled);
  advance(250);

  const auto lock = reader.lock_weight(Role::weighbridge, "op-1");
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(lock->weight, 15010.0);
  EXPECT_EQ(lock->unit, "kg");
  // This is the time of the reading, 4100 ms after the start, cut to whole seconds: 1700000004.
  // The moment of locking is not used here.
  EXPECT_EQ(lock->at, (kStartMs + 4100) / 1000);
  // The offset runs from the first loaded reading at 100 ms to the lock at 4350 ms, which gives
  // 4250. Neither the zero at 0 ms nor the time of the settled reading at 4100 ms enters into it.
  EXPECT_EQ(lock->offset_ms, 4250u);
  // 36 characters is the length of a UUID in its usual text form with hyphens.
  EXPECT_EQ(lock->lock_id.size(), 36u);
  EXPECT_EQ(lock->value, "15010");
  EXPECT_EQ(lock->value_unit, "kg");
  EXPECT_EQ(lock->mode, "G");
  EXPECT_EQ(lock->raw, "G 15010");
  EXPECT_EQ(lock->device_id, "a");
  EXPECT_EQ(lock->config_hash, "hash-a");
  EXPECT_FALSE(lock->legal_for_trade);
  EXPECT_EQ(lock->operator_id, "op-1");
  EXPECT_FALSE(lock->indicator_tare);
  ASSERT_EQ(reader.test_locks().size(), 1u);
  // The issued entry pairs the lock with the time of issue, 4350 ms, which differs from the
  // reading's own time in the lock. The age limit of a lock is counted from this time of issue.
  EXPECT_EQ(reader.test_locks()[0], (IssuedLock{now(), *lock}));
}

TEST_F(ReaderTest, AtPrepANetIsLockedWithTheIndicatorsTareAndGross) {
  reader.set_followed(Role::prep, "bench");
  reader.start(idle_scale("bench"), "hash-b");
  receiving("bench");
  // The three frames lie within 200 ms, so the gross and the tare count as belonging to the net
  // that comes last. The lock takes its weight from the net and gathers the raw text of the three.
  deliver("bench", reading_of("12.650", now() - 200, true, WeightMode::gross));
  deliver("bench", reading_of("2.400", now() - 100, true, WeightMode::tare));
  deliver("bench", reading_of("10.250", now(), true, WeightMode::net));
  const auto lock = reader.lock_weight(Role::prep, "op-1");
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(lock->weight, 10.25);
  EXPECT_EQ(lock->mode, "N");
  EXPECT_EQ(lock->indicator_tare, 2.4);
  EXPECT_EQ(lock->indicator_gross, 12.65);
  EXPECT_EQ(lock->raw, "G 12.650 | T 2.400 | N 10.250");
  EXPECT_EQ(lock->offset_ms, 0u);  // the weighbridge has no story

  // A gross reading stands alone: although the tare and net of the burst are still recent, they
  // are not attached, and raw holds just this one frame.
  deliver("bench", reading_of("12.650", now(), true, WeightMode::gross));
  const auto gross = reader.lock_weight(Role::prep, "op-1");
  ASSERT_TRUE(gross) << gross.error();
  EXPECT_FALSE(gross->indicator_tare);
  EXPECT_FALSE(gross->indicator_gross);
  EXPECT_EQ(gross->raw, "G 12.650");
}

TEST_F(ReaderTest, APrepLockCarriesTheWeighbridgeOffset) {
  reader.set_followed(Role::weighbridge, "truck");
  reader.set_followed(Role::prep, "bench");
  reader.start(idle_scale("truck"), "hash-t");
  reader.start(idle_scale("bench"), "hash-b");
  deliver("truck", reading_of("9000", now()));
  advance(700);
  receiving("bench");
  deliver("bench", reading_of("5", now()));
  // The offset places the prep weight in the weighbridge's story: the truck's 9000 came at 0 ms
  // and this lock at 700 ms. The truck scale needs no receiving status for that, as its trace is
  // enough.
  const auto lock = reader.lock_weight(Role::prep, std::nullopt);
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(lock->offset_ms, 700u);
  EXPECT_FALSE(lock->operator_id);
}

TEST_F(ReaderTest, LockingFromTheSimulatorMovesAScenarioOnAndIsNeverLegal) {
  scale::config::DeviceConfig simulated = idle_scale("sim");
  simulated.connection = scale::config::Connection::simulator;
  // The config claims to be legal for trade, so the false expected in the lock shows that the
  // simulator connection overrides the setting.
  simulated.legal.legal_for_trade = true;
  reader.set_followed(Role::weighbridge, "sim");
  reader.start(simulated, "hash-sim");
  const auto pair = reader.simulator("sim");
  // Two steps, the first waiting for a lock.
  const Decimal load = *Decimal::parse("15000");
  pair.live->with([&](scale::simulator::Live& live) {
    scale::simulator::start_scenario(live, {{load, scale::simulator::Motion::Steady, std::nullopt},
                                            {Decimal(), scale::simulator::Motion::Steady, std::nullopt}},
                                     "test", clock.monotonic());
  });
  // The device thread is the real simulator here; the test stands in for a settled frame. That
  // thread also writes the device's status on the real clock, so it can overwrite the one set here
  // before the lock reads it: the frame is given again until a lock is issued (a refused lock moves
  // no scenario on).
  util::Result<LockedWeight> lock = util::fail("no lock tried");
  for (int tries = 0; tries < 20 && !lock; ++tries) {
    receiving("sim");
    deliver("sim", reading_of("15000", now()));
    lock = reader.lock_weight(Role::weighbridge, "op");
  }
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_FALSE(lock->legal_for_trade);
  // The lock satisfied the waiting first step, which was removed, so just the step with an empty
  // scale is left.
  EXPECT_EQ(pair.live->copy().steps.size(), 1u);
  reader.stop_all();
}

// What the Reader handed its keeper, as the keeper stores it: the whole list replaces what is
// kept and empties the journal; entries are added to the journal.
struct KeptLocks {
  std::mutex mutex;
  std::optional<std::string> list;
  std::vector<std::string> journal;
  std::vector<LocksSave> saves;
  bool refuse_next = false;

  // Plays the storage. A refused save returns false and leaves everything as it was, and the
  // refusal applies once. A new list clears the journal before the entries of the same save are
  // added, so those entries count on top of that list.
  SaveLocks keeper() {
    return [this](const LocksSave& save) {
      std::lock_guard lock(mutex);
      if (std::exchange(refuse_next, false)) return false;
      saves.push_back(save);
      if (save.list) {
        list = save.list;
        journal.clear();
      }
      journal.insert(journal.end(), save.entries.begin(), save.entries.end());
      return true;
    };
  }
  // Rebuilds the locks as a restart would, by replaying the journal over the stored list.
  // Comparing this with test_locks() shows whether storage and memory agree.
  std::vector<IssuedLock> stored() {
    std::lock_guard lock(mutex);
    return issued_locks_replayed(list, journal);
  }
  // Adds up the text of each accepted save, lists and entries alike, as a measure of the total
  // cost of writing.
  std::size_t bytes_handed() {
    std::lock_guard lock(mutex);
    std::size_t bytes = 0;
    for (const auto& save : saves) {
      bytes += save.list ? save.list->size() : 0;
      for (const auto& entry : save.entries) bytes += entry.size();
    }
    return bytes;
  }
};

TEST_F(ReaderTest, IssuedLocksAreCheckedTakenOnceAndReturned) {
  KeptLocks kept;
  reader.keep_locks_in(std::nullopt, kept.keeper());
  // Taking on a keeper saves a full list at once, even an empty one, so the journal entries that
  // follow have a list to stand on.
  ASSERT_EQ(kept.saves.size(), 1u);
  EXPECT_EQ(kept.saves[0].list, "[]");

  LockedWeight lock;
  lock.weight = 120;
  lock.unit = "kg";
  lock.at = 1;
  lock.lock_id = "id-1";
  reader.return_lock(lock);
  reader.return_lock(lock);  // still issued: no second copy
  EXPECT_EQ(reader.test_locks().size(), 1u);

  // The id matches but the weight does not. A lock is accepted when it equals the issued one as a
  // whole, so a changed weight is refused just like an unknown id.
  LockedWeight edited = lock;
  edited.weight = 90;
  EXPECT_EQ(reader.check_lock(edited).error(), LOCK_GONE);
  EXPECT_TRUE(reader.check_lock(lock));
  EXPECT_TRUE(reader.take_lock(lock));
  EXPECT_EQ(reader.take_lock(lock).error(), LOCK_GONE);
  EXPECT_EQ(reader.check_lock(lock).error(), LOCK_GONE);
  // Returning a lock that was taken makes it valid again, for example when the work it was taken
  // for did not go through, and it can then be taken once more.
  reader.return_lock(lock);
  EXPECT_TRUE(reader.take_lock(lock));
  // Every change was kept, one journal entry each; what changed nothing wrote nothing.
  ASSERT_EQ(kept.saves.size(), 5u);
  for (std::size_t i = 1; i < kept.saves.size(); ++i) {
    EXPECT_FALSE(kept.saves[i].list) << i;
    EXPECT_EQ(kept.saves[i].entries.size(), 1u) << i;
  }
  EXPECT_EQ(kept.stored(), reader.test_locks());
  EXPECT_TRUE(kept.stored().empty());
}

// A save the keeper could not store is not lost: the next save is the whole list.
TEST_F(ReaderTest, AFailedSaveIsFollowedByTheWholeList) {
  KeptLocks kept;
  reader.keep_locks_in(std::nullopt, kept.keeper());
  LockedWeight first;
  first.unit = "kg";
  first.lock_id = "first";
  LockedWeight second = first;
  second.lock_id = "second";
  // The refused save would have carried the entry for "first". If the next save held just the
  // entry for "second", storage would lack "first" for good, so the whole list must follow.
  kept.refuse_next = true;
  reader.return_lock(first);
  EXPECT_TRUE(kept.stored().empty());
  reader.return_lock(second);
  ASSERT_TRUE(kept.saves.back().list);
  EXPECT_EQ(kept.stored(), reader.test_locks());
  EXPECT_EQ(kept.stored().size(), 2u);
}

// However many locks are issued, one more costs about one lock's text: over thousands of locks
// the keeper is handed a few times the final list, not the list again for every lock.
TEST_F(ReaderTest, TheTextKeptPerLockDoesNotGrowWithTheCount) {
  KeptLocks kept;
  reader.keep_locks_in(std::nullopt, kept.keeper());
  constexpr int kLocks = 3000;
  for (int i = 0; i < kLocks; ++i) {
    LockedWeight lock;
    lock.weight = 15000 + i;
    lock.unit = "kg";
    lock.lock_id = "lock-" + std::to_string(i);
    reader.return_lock(lock);
    // In each group of ten the fifth lock is taken again, for example i = 9 takes "lock-4". The
    // weight is rebuilt as well as the id, since a take needs the whole lock to match. 3000 issued
    // less 300 taken leaves 2700.
    if (i % 10 == 9) {
      lock.lock_id = "lock-" + std::to_string(i - 5);
      lock.weight = 15000 + i - 5;
      ASSERT_TRUE(reader.take_lock(lock));
    }
  }
  const auto held = reader.test_locks();
  ASSERT_EQ(held.size(), static_cast<std::size_t>(kLocks - kLocks / 10));
  EXPECT_EQ(kept.stored(), held);
  // There are 3300 changes with one entry each, a little more than the 2700 locks held at the end.
  // Handing over the whole list at each change would come to more than a thousand times the final
  // text and fail this bound by far.
  EXPECT_LT(kept.bytes_handed(), 5 * issued_locks_text(held).size());
}

// The stored list is the list restored: entries replayed in order over the list kept, and an
// entry that cannot be read spoils it all, as a bad element of the list does.
TEST(IssuedLocksReplayed, Cases) {
  LockedWeight a;
  a.unit = "kg";
  a.lock_id = "a";
  LockedWeight b = a;
  b.lock_id = "b";
  // The number is the time of issue and is part of an entry's identity: a take of lock a with time
  // 6 does not remove the a issued at 5.
  const std::string list = issued_locks_text({{5, a}});
  struct Case {
    const char* name;
    std::optional<std::string> list;
    std::vector<std::string> entries;
    std::vector<IssuedLock> restored;
  };
  const Case cases[] = {
      {"the list alone", list, {}, {{5, a}}},
      {"an issue and a take", list, {issued_lock_entry(IssuedLock{7, b}), taken_lock_entry(IssuedLock{5, a})}, {{7, b}}},
      {"a take of a pair not kept changes nothing", list, {taken_lock_entry(IssuedLock{6, a})}, {{5, a}}},
      {"no list yet", std::nullopt, {issued_lock_entry(IssuedLock{7, b})}, {{7, b}}},
      {"an unreadable entry", list, {issued_lock_entry(IssuedLock{7, b}), "[\"issue\", 1]"}, {}},
      {"an unreadable list", std::string("{"), {issued_lock_entry(IssuedLock{7, b})}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(issued_locks_replayed(c.list, c.entries), c.restored);
  }
}

TEST_F(ReaderTest, LocksAreForgottenAtTwentyFourHours) {
  LockedWeight old_lock;
  old_lock.unit = "kg";
  old_lock.lock_id = "old";
  LockedWeight young_lock = old_lock;
  young_lock.lock_id = "young";
  // One lock is exactly LOCK_KEPT_MS old and the other a millisecond younger, which pins the
  // limit: a lock is gone on reaching that age, not after passing it.
  const std::string saved = issued_locks_text({{now() - LOCK_KEPT_MS, old_lock}, {now() - LOCK_KEPT_MS + 1, young_lock}});
  KeptLocks kept;
  reader.keep_locks_in(saved, kept.keeper());
  EXPECT_EQ(reader.check_lock(old_lock).error(), LOCK_GONE);
  EXPECT_TRUE(reader.check_lock(young_lock));
  // The list saved when the keeper is taken on has already lost the expired lock, and the younger
  // one keeps its original time of issue instead of starting a new day.
  EXPECT_EQ(kept.stored(), (std::vector<IssuedLock>{{now() - LOCK_KEPT_MS + 1, young_lock}}));
  // One more millisecond brings the younger lock to the limit, and the check refuses it without
  // any other call in between.
  advance(1);
  EXPECT_EQ(reader.check_lock(young_lock).error(), LOCK_GONE);
}

TEST_F(ReaderTest, TheLastListSavedIsTheListHeldWhateverTheThreadsDo) {
  KeptLocks kept;
  reader.keep_locks_in(std::nullopt, kept.keeper());
  std::vector<std::thread> threads;
  std::atomic<int> taken{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        LockedWeight lock;
        lock.unit = "kg";
        // Each thread reuses five ids of its own, so threads do not take each other's locks, yet
        // they all change the one shared list. Returning a lock after every third round leaves
        // some held at the end.
        lock.lock_id = std::to_string(t) + "-" + std::to_string(i % 5);
        reader.return_lock(lock);
        if (reader.take_lock(lock)) taken.fetch_add(1);
        if (i % 3 == 0) reader.return_lock(lock);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The saves must reach the keeper in the order of the changes. If two swapped places, a replay
  // could bring back a taken lock or lose an issued one, and the lists would differ.
  EXPECT_EQ(kept.stored(), reader.test_locks());
  EXPECT_GT(taken.load(), 0);
}

TEST_F(ReaderTest, RacingStartsOfOneDeviceLeaveOneRunningEntry) {
  scale::config::DeviceConfig simulated = idle_scale("sim");
  simulated.connection = scale::config::Connection::simulator;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) reader.start(simulated, "hash");
    });
  }
  // Stops are mixed in with the starts, so an entry may be removed while another start is
  // replacing it.
  threads.emplace_back([&] {
    for (int i = 0; i < 3; ++i) reader.stop("sim");
  });
  for (auto& thread : threads) thread.join();
  // The last of the racing calls may have been a stop, so one more start is needed before the
  // device can be expected to run.
  reader.start(simulated, "hash");
  EXPECT_TRUE(reader.is_running("sim"));
  reader.stop("sim");
  EXPECT_FALSE(reader.is_running("sim"));
  // Every transport the starts opened was closed again.
  EXPECT_FALSE(reader.simulator_live("sim")->copy().running);
}

// A manual clock that runs a hook once, at the next reading of its wall time: the listener reads
// it while it stores a reading, so the hook plays another thread acting at that moment.
class HookedClock final : public util::Clock {
 public:
  explicit HookedClock(std::int64_t start_ms) : base_(util::from_unix_ms(start_ms)) {}
  util::WallTime now() const override {
    // The hook is moved out under the mutex but run after it is released. It may read this clock
    // itself, which would deadlock on a held mutex, and as it is already cleared it cannot run a
    // second time.
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = std::exchange(hook_, {});
    }
    if (hook) hook();
    return base_.now();
  }
  util::MonoTime monotonic() const override { return base_.monotonic(); }
  // Arms the hook for the very next now(), whoever calls it. Anything the test needs from the
  // clock must therefore be computed before this call.
  void at_next_now(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  util::ManualClock base_;
  mutable std::mutex mutex_;
  mutable std::function<void()> hook_;  // guarded by mutex_
};

TEST(ReaderRoleSwitch, AWeightIsLockedOnlyWithTheReadingOfTheScaleTheRoleFollows) {
  HookedClock clock(kStartMs);
  // The Reader is given no event function here; the test looks at the stored readings and the
  // locks alone.
  Reader reader({}, clock);
  const auto now = [&] { return static_cast<std::uint64_t>(util::unix_ms(clock.now())); };
  const auto from = [](const char* id, Reading reading) {
    reading.device_id = id;
    return reading;
  };
  reader.set_followed(Role::weighbridge, "a");
  reader.set_followed(Role::prep, "a");
  // Both devices run and are receiving with a current weight, so a refusal further down comes from
  // the reading and not from the state of a device.
  for (const char* id : {"a", "b"}) {
    reader.start(idle_scale(id), std::string("hash-") + id);
    DeviceStatus status(idle_scale(id));
    status.state = ConnState::receiving;
    status.last_valid_ms = now();
    ASSERT_TRUE(reader.test_set_status(id, status));
  }

  // While scale a's reading is being stored, Material Preparation is pointed at scale b.
  const Reading from_a = from("a", reading_of("12500", now()));
  clock.at_next_now([&] { reader.set_followed(Role::prep, "b"); });
  reader.test_deliver("a", from_a);
  // Shows that the hook ran during the delivery. Without it, the checks that follow would say
  // nothing about a role changing in mid-store.
  ASSERT_EQ(reader.followed(Role::prep), "b");
  EXPECT_FALSE(reader.test_latest(Role::prep)) << "scale a's reading became the latest of a role following b";
  // The weighbridge role still follows a and keeps the reading: the switch of one role must not
  // cost the other its weight.
  ASSERT_TRUE(reader.test_latest(Role::weighbridge));
  EXPECT_EQ(reader.test_latest(Role::weighbridge)->device_id, "a");
  auto lock = reader.lock_weight(Role::prep, "op");
  ASSERT_FALSE(lock) << "locked " << lock->weight << " kg as a weight of " << lock->device_id;
  EXPECT_EQ(lock.error(), NO_WEIGHT_YET);

  // A reading that names another device than the one followed is never locked as its weight.
  reader.test_deliver("b", from("a", reading_of("12500", now())));
  lock = reader.lock_weight(Role::prep, "op");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), NO_WEIGHT_YET);

  // Now the entry, the reading and the followed device agree, and the lock carries b's id and the
  // config hash given at b's start.
  reader.test_deliver("b", from("b", reading_of("3.25", now())));
  lock = reader.lock_weight(Role::prep, "op");
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(lock->weight, 3.25);
  EXPECT_EQ(lock->device_id, "b");
  EXPECT_EQ(lock->config_hash, "hash-b");
}

}  // namespace
}  // namespace serial
