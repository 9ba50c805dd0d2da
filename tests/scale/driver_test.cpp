/*
 * Runs the whole device driver against a pseudo-terminal or the built-in simulator and watches it
 * from outside. A device is started with a listener that records its events, and the tests combine
 * those events with snapshots of the handle, which can be ahead of the events. Device threads work
 * in parallel with the test, so tests wait for a condition instead of sleeping for a fixed time.
 * Where timing matters, a manual clock moves only when a test advances it. Refusals at the start
 * and a worker that holds on to its line are covered at the end.
 */
#include "scale/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/registry.h"
#include "scale/driver_settings.h"
#include "scale/pseudo_terminal.h"

namespace scale::driver {
namespace {

using namespace std::chrono_literals;
using runner::ConnState;
using runner::DeviceStatus;

// Each call builds a new registry that holds only the simulator's profile, so any other profile id
// is unknown to it.
std::shared_ptr<const brv_weigh::protocol::Registry> simulator_registry() {
  auto registry = std::make_shared<brv_weigh::protocol::Registry>();
  const auto added = registry->import_json(brv_weigh::protocol::builtin_simulator_profile_json());
  EXPECT_TRUE(added) << added.error().text();
  return registry;
}

// What a device's listener received, with waits for what is expected to come (bounded, so a
// fault fails the test instead of hanging it).
class Recorder {
 public:
  // The callback keeps a plain pointer to this recorder, which must therefore outlive the device
  // that calls it. The tests declare the recorder before the handle, so it is destroyed after it.
  runner::Listener listener() {
    return std::make_shared<const std::function<void(const runner::DeviceEvent&)>>(
        [this](const runner::DeviceEvent& event) {
          // Called from the device's thread while the test reads the same list.
          std::lock_guard lock(mutex_);
          events_.push_back(event);
          changed_.notify_all();
        });
  }

  // Waits until `found` holds for the events so far, looking again at each event and at least
  // every 20 ms, and running `poke` before each look; false after 10 s.
  bool wait_for(const std::function<bool(const std::vector<runner::DeviceEvent>&)>& found,
                const std::function<void()>& poke = [] {}) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    std::unique_lock lock(mutex_);
    while (std::chrono::steady_clock::now() < give_up) {
      // Released while `poke` runs, so that the device's thread can deliver events in the meantime
      // and `poke` may itself use the recorder.
      lock.unlock();
      poke();
      lock.lock();
      // Runs with the mutex held, which is why the condition gets the list as an argument. Calling
      // events() or another wait from inside it would lock the same mutex twice and hang.
      if (found(events_)) return true;
      // The wait is short because many conditions look at a snapshot, which can change without an
      // event to wake this thread.
      changed_.wait_for(lock, 20ms);
    }
    // One last look, for an event that came in just as the time ran out.
    return found(events_);
  }
  // Searches the whole history, so a reading that arrived before the call counts as well. To wait
  // for something new, a test has to remember the number of events first and use wait_for.
  bool wait_for_reading(const std::function<bool(const runner::Reading&)>& found) {
    return wait_for([&](const auto& events) {
      for (const auto& event : events) {
        if (const auto* reading = std::get_if<runner::Reading>(&event); reading && found(*reading)) return true;
      }
      return false;
    });
  }
  bool wait_for_status(const std::function<bool(const DeviceStatus&)>& found) {
    return wait_for([&](const auto& events) {
      for (const auto& event : events) {
        if (const auto* status = std::get_if<DeviceStatus>(&event); status && found(*status)) return true;
      }
      return false;
    });
  }
  // Returns a copy, so the caller can walk through it while the device goes on adding events.
  std::vector<runner::DeviceEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Guards events_. The condition variable is signalled for each event added.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<runner::DeviceEvent> events_;
};

// The profile named in here isn't what starts the device: start goes by the profile id passed
// beside the configuration, as the refusal cases with an empty id show.
config::DeviceConfig pty_scale(const std::string& port) {
  config::DeviceConfig device;
  device.id = "bench-1";
  device.name = "Bench scale";
  device.device_type = config::DeviceType::weigh_scale;
  device.serial.port = port;
  device.weigh_profile = "dravenley-simulator";
  device.implied_decimals = 3;  // e 0.001: the frames' digits are grams
  device.legal.legal_for_trade = true;
  return device;
}

class DriverPty : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
  // working terminal.
  void SetUp() override { ASSERT_TRUE(pty_.ready()); }

  // The clock is handed over by address and must outlive the device. The tests with a manual clock
  // declare it before the handle for that reason.
  Handle start_device(config::DeviceConfig device, const util::Clock& clock) {
    return start(Start{.device = std::move(device),
                       .profile_id = "dravenley-simulator",
                       .listener = recorder_.listener(),
                       .registry = simulator_registry(),
                       .clock = &clock});
  }

  testing::PseudoTerminal pty_;
  Recorder recorder_;
};

TEST_F(DriverPty, AnIndicatorOnASerialLineGivesReadingsStatusesAndRefusals) {
  // Time stands still at this value until the clock is advanced, so the time stamp of the rejected
  // line below can be compared exactly.
  util::ManualClock clock(util::from_unix_ms(1'700'000'000'000));
  Handle handle = start_device(pty_scale(pty_.path()), clock);
  ASSERT_TRUE(handle.has_thread());
  EXPECT_EQ(handle.snapshot().path, pty_.path());
  ASSERT_TRUE(handle.snapshot().applied);
  EXPECT_EQ(handle.snapshot().applied->summary, "9600 8N1");

  // The first line may be cut by the open; the indicator keeps sending until a reading comes.
  ASSERT_TRUE(recorder_.wait_for_status([](const DeviceStatus& s) { return s.state == ConnState::connected; }));
  // Sends the line again at each look, up to the first reading. The condition asks the snapshot,
  // not the events, so the event itself is awaited separately afterwards.
  ASSERT_TRUE(recorder_.wait_for([&](const auto&) {
    pty_.send("P+012505\r\n");
    return handle.snapshot().last_reading.has_value();
  }));
  ASSERT_TRUE(recorder_.wait_for_reading([](const runner::Reading&) { return true; }));
  // One snapshot for the reading and the status: lines sent by the loop above may still arrive,
  // and a second snapshot could hold a newer reading than the first.
  DeviceStatus status = handle.snapshot();
  ASSERT_TRUE(status.last_reading);
  const runner::Reading reading = *status.last_reading;
  // The six digits 012505 with three implied decimals give 12.505. The value and the kilogram
  // figure must agree on this.
  EXPECT_EQ(reading.value->to_string(), "12.505");  // the device's three places, not 12505 kg
  EXPECT_EQ(reading.unit, normalize::Unit::kg);
  EXPECT_EQ(reading.kg->to_string(), "12.505");
  EXPECT_TRUE(reading.stable);
  EXPECT_EQ(reading.raw, "P+012505");
  EXPECT_TRUE(reading.legal_for_trade);
  EXPECT_EQ(status.state, ConnState::receiving);
  // The last valid time comes from the reading itself, not from a separate look at the clock.
  EXPECT_EQ(status.last_valid_ms, reading.at_ms);
  EXPECT_EQ(status.attempts, 0u);

  // A line the profile cannot read: noted, then published with the next counters.
  ASSERT_TRUE(pty_.send("garbage\r\n"));
  ASSERT_TRUE(recorder_.wait_for([&](const auto&) { return !handle.snapshot().failures.empty(); }));
  status = handle.snapshot();
  EXPECT_EQ(status.message, std::string(LINES_NOT_READ));
  EXPECT_EQ(status.state, ConnState::receiving);  // a rejected line leaves the state
  ASSERT_EQ(status.failures.size(), 1u);
  EXPECT_EQ(status.failures[0].kind, "rejected");
  // The clock hasn't been advanced yet, so this is exactly its starting value.
  EXPECT_EQ(status.failures[0].at_ms, 1'700'000'000'000u);
  EXPECT_TRUE(status.failures[0].raw.empty());
  // No event told of it yet: the next counters update does.
  const std::size_t before = recorder_.events().size();
  // The manual clock doesn't run by itself, so each look moves it on by one counters interval
  // until the update is published. The message, the single failure and the counter must all be in
  // the same status.
  ASSERT_TRUE(recorder_.wait_for(
      [&](const auto& events) {
        for (std::size_t at = before; at < events.size(); ++at) {
          const auto* s = std::get_if<DeviceStatus>(&events[at]);
          if (s && s->message == std::string(LINES_NOT_READ) && s->failures.size() == 1 &&
              s->counters.parse_failures == 1) {
            return true;
          }
        }
        return false;
      },
      [&] { clock.advance(COUNTERS_EVERY); }));
  status = handle.snapshot();
  EXPECT_FALSE(status.failures[0].reason.empty());
  EXPECT_GT(status.counters.rx_bytes, 0u);
  // The last monitor entry is expected to be an "info" line, not received data.
  const auto monitor = handle.monitor()->copy().since(0);
  ASSERT_FALSE(monitor.empty());
  EXPECT_EQ(monitor.back().direction, "info");

  // A good line clears the message; the failure stays.
  ASSERT_TRUE(pty_.send("T+000000\r\n"));
  ASSERT_TRUE(recorder_.wait_for([&](const auto&) { return !handle.snapshot().message; }));
  EXPECT_EQ(handle.snapshot().failures.size(), 1u);

  // Measured on the real clock, because the device's manual clock would show no time passing.
  const auto asked = std::chrono::steady_clock::now();
  handle.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_FALSE(handle.has_thread());
}

TEST_F(DriverPty, TwentyOneRejectedLinesKeepTheTwentyNewest) {
  util::ManualClock clock;
  Handle handle = start_device(pty_scale(pty_.path()), clock);
  // Waits for a good reading first, so the line is known to be open and in step before the bad
  // lines are sent. Otherwise the first of them could be lost.
  ASSERT_TRUE(recorder_.wait_for([&](const auto&) {
    pty_.send("P+000100\r\n");
    return handle.snapshot().last_reading.has_value();
  }));
  // One line more than the twenty that are kept, each with its own number.
  for (int line = 0; line < 21; ++line) ASSERT_TRUE(pty_.send("bad line " + std::to_string(line) + "\r\n"));
  ASSERT_TRUE(recorder_.wait_for([&](const auto&) { return handle.snapshot().failures.size() == FAILURES_KEPT; }));
  // The list can be full before the last line is read, so its size alone doesn't prove that all
  // were handled. The counter must reach 21 while the list stays at its limit.
  ASSERT_TRUE(recorder_.wait_for(
      [](const auto& events) {
        // Only the newest event is looked at. If it is a reading, the pointer is null and the wait
        // goes on.
        const auto* s = events.empty() ? nullptr : std::get_if<DeviceStatus>(&events.back());
        return s != nullptr && s->counters.parse_failures == 21;
      },
      [&] { clock.advance(COUNTERS_EVERY); }));
  EXPECT_EQ(handle.snapshot().failures.size(), FAILURES_KEPT);
  handle.stop();
}

TEST_F(DriverPty, AnOverloadKeepsTheLastWeight) {
  // Uses the real clock, so that the overload and the weight before it can have different times.
  Handle handle = start_device(pty_scale(pty_.path()), util::system_clock());
  ASSERT_TRUE(recorder_.wait_for([&](const auto&) {
    pty_.send("P+012505\r\n");
    return handle.snapshot().last_weight.has_value();
  }));
  // Lines arrive in the order they were sent, so repeated weights from the loop above are read
  // before this one and can't replace it as the last reading.
  ASSERT_TRUE(pty_.send("H+^^^^^^\r\n"));
  ASSERT_TRUE(recorder_.wait_for([&](const auto&) {
    const auto last = handle.snapshot().last_reading;
    return last && last->state == parser::ReadingState::overload;
  }));
  const DeviceStatus after = handle.snapshot();
  EXPECT_EQ(after.state, ConnState::receiving);
  EXPECT_FALSE(after.last_reading->kg);
  // Two times are kept apart: the last received time follows the overload, and the last valid time
  // below stays with the weight.
  EXPECT_EQ(after.last_rx_ms, after.last_reading->at_ms);
  ASSERT_TRUE(after.last_weight);
  EXPECT_EQ(after.last_weight->raw, "P+012505");  // the weight before the overload
  EXPECT_EQ(after.last_valid_ms, after.last_weight->at_ms);
  handle.stop();
}

TEST_F(DriverPty, StatusesFollowEveryHalfSecondWithoutData) {
  util::ManualClock clock;
  Handle handle = start_device(pty_scale(pty_.path()), clock);
  ASSERT_TRUE(recorder_.wait_for_status([](const DeviceStatus& s) { return s.state == ConnState::connected; }));
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // Counted before the clock moves, so a status caused by the step can't be missed.
    const std::size_t seen = recorder_.events().size();
    // One step per round has to be enough. The wait below doesn't advance the clock again.
    clock.advance(COUNTERS_EVERY);
    ASSERT_TRUE(recorder_.wait_for([&](const auto& events) {
      // Without any data the device stays connected and never goes on to receiving.
      return events.size() > seen && std::holds_alternative<DeviceStatus>(events.back()) &&
             std::get<DeviceStatus>(events.back()).state == ConnState::connected;
    }));
  }
  handle.stop();
}

TEST(DriverStart, RefusalsAreOneErrorStatusAndNoThread) {
  struct Case {
    const char* name;
    config::DeviceConfig device;
    std::string profile_id;
    std::string message;
    // Tells whether the refused status still describes the line. Serial devices do, even with the
    // unsupported mark parity ("9600 8M1"), and the printer doesn't.
    std::optional<std::string> summary;
  };
  config::DeviceConfig serial = pty_scale("/dev/ttyUSB9");
  config::DeviceConfig mark = serial;
  mark.serial.parity = config::Parity::Mark;
  config::DeviceConfig printer = serial;
  printer.connection = config::Connection::os_printer;
  const std::vector<Case> cases = {
      {"no profile", serial, "", std::string(NO_PROFILE), "9600 8N1"},
      {"mark parity", mark, "dravenley-simulator", std::string(NO_MARK_SPACE), "9600 8M1"},
      {"a printer", printer, "dravenley-simulator", std::string(NOT_A_SCALE), std::nullopt},
      {"a profile the registry lacks", serial, "acme-9", "no profile `acme-9`", "9600 8N1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    Handle handle = start(Start{.device = c.device, .profile_id = c.profile_id, .listener = recorder.listener(),
                                .registry = simulator_registry()});
    EXPECT_FALSE(handle.has_thread());
    const auto events = recorder.events();
    // Read without waiting: no thread was started, so the one status must have been delivered
    // before start returned.
    ASSERT_EQ(events.size(), 1u);
    const auto* status = std::get_if<DeviceStatus>(&events[0]);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->state, ConnState::error);
    EXPECT_EQ(status->message, c.message);
    EXPECT_EQ(status->path, "/dev/ttyUSB9");
    EXPECT_EQ(status->applied.has_value(), c.summary.has_value());
    if (c.summary) {
      EXPECT_EQ(status->applied->summary, *c.summary);
    }
    // The snapshot has to agree with the event, for callers that never saw the event.
    EXPECT_EQ(handle.snapshot().message, c.message);
    handle.stop();
  }
}

TEST(DriverStart, ADeviceThreadThatCannotStartIsAnErrorAndStopsTheLibrary) {
  testing::PseudoTerminal pty;
  ASSERT_TRUE(pty.ready());
  Recorder recorder;
  // Makes the start of the device's thread fail. By then the library's worker may already have the
  // port, so start has to shut it down before it answers.
  Handle handle = start(Start{.device = pty_scale(pty.path()), .profile_id = "dravenley-simulator",
                              .listener = recorder.listener(), .registry = simulator_registry(),
                              .test_fail_thread = true});
  EXPECT_FALSE(handle.has_thread());
  const auto events = recorder.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<DeviceStatus>(events[0]).state, ConnState::error);
  EXPECT_EQ(std::get<DeviceStatus>(events[0]).message, std::string(NO_DEVICE_THREAD));
  // The library's worker let the port go.
  Recorder second;
  // Opens the same port while the first handle still exists. It reaches connected only if the
  // failed start gave the port up.
  Handle other = start(Start{.device = pty_scale(pty.path()), .profile_id = "dravenley-simulator",
                             .listener = second.listener(), .registry = simulator_registry()});
  EXPECT_TRUE(second.wait_for_status([](const DeviceStatus& s) { return s.state == ConnState::connected; }));
  other.stop();
  handle.stop();
}

TEST(DriverStart, ASimulatorReadsThroughTheSameRoad) {
  config::DeviceConfig device;
  device.id = "sim-1";
  device.name = "Simulator";
  device.connection = config::Connection::simulator;
  // Legal for trade and the software judge are both switched on, to show that a simulator's
  // readings take neither.
  device.legal.legal_for_trade = true;
  device.normalize.stability.enabled = true;
  auto connector = std::make_shared<const simulator::SimConnector>(simulator::Pair::make());
  Recorder recorder;
  // The link brings its own connector and the path to show, so there is no serial line to describe
  // and the applied settings stay empty.
  Handle handle = start(Start{.device = device, .profile_id = std::string(config::SIMULATOR_PROFILE),
                              .simulator = SimulatorLink{connector, "sim://SIM-1"}, .listener = recorder.listener(),
                              .registry = simulator_registry()});
  ASSERT_TRUE(recorder.wait_for_reading([](const runner::Reading&) { return true; }));
  const DeviceStatus status = handle.snapshot();
  EXPECT_EQ(status.path, "sim://SIM-1");
  EXPECT_FALSE(status.applied);
  EXPECT_TRUE(status.simulator);
  EXPECT_FALSE(status.legal_for_trade);
  for (const auto& event : recorder.events()) {
    if (const auto* reading = std::get_if<runner::Reading>(&event)) {
      EXPECT_FALSE(reading->legal_for_trade);
      EXPECT_FALSE(reading->software_stable);
    }
  }
  const auto events = recorder.events();
  // The wait above has already seen a reading and events are never removed, so the search always
  // finds one.
  const runner::Reading first = std::get<runner::Reading>(*std::find_if(
      events.begin(), events.end(), [](const auto& event) { return std::holds_alternative<runner::Reading>(event); }));
  EXPECT_EQ(first.state, parser::ReadingState::weight);
  EXPECT_EQ(first.unit, normalize::Unit::kg);
  EXPECT_TRUE(first.kg);
  // The same length as a frame such as "P+012505": two characters and six digits.
  EXPECT_EQ(first.raw.size(), 8u);
  handle.stop();
}

// Holds the simulator's transport in its pause between polls once armed, as a line stuck in a
// call that does not watch the stop would; shared, since a stuck worker may outlive the test body.
class PauseGate {
 public:
  void pause(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    // An ordinary pause really sleeps. The lock is given up first, since arm() and release() would
    // otherwise have to wait until the sleep ends.
    if (!armed_ || released_) {
      lock.unlock();
      std::this_thread::sleep_for(pause);
      return;
    }
    // Announces the hold before waiting, on the same condition variable that wait_entered() uses.
    // The wait has no time limit, so only release() ends it.
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  // Takes effect at the transport's next pause. One already sleeping ends normally.
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  // Has no time limit and returns only if the gate was armed and the transport then pauses again.
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  // Permanent: later pauses go back to sleeping normally, even though the gate stays armed.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false, entered_ = false, released_ = false;  // guarded by mutex_
};

TEST(DriverStop, AWorkerThatDoesNotLetGoOfItsLineInTimeIsReported) {
  config::DeviceConfig device;
  device.id = "sim-1";
  device.connection = config::Connection::simulator;
  const simulator::Pair pair = simulator::Pair::make();
  auto gate = std::make_shared<PauseGate>();
  // The callback holds a shared pointer of its own, so the gate lives for as long as any connector
  // or worker may still call it.
  const simulator::Pacing pacing{.pause = [gate](std::chrono::milliseconds pause) { gate->pause(pause); }};
  const auto link = SimulatorLink{std::make_shared<const simulator::SimConnector>(pair, pacing), "sim://SIM-1"};
  // Both devices use the same link and so the same simulator pair. The first must have let go
  // before the second starts.
  const auto start_it = [&](Recorder& recorder) {
    // Limits how long stop waits for the worker, so the stuck case ends after about a second.
    return start(Start{.device = device, .profile_id = std::string(config::SIMULATOR_PROFILE), .simulator = link,
                       .listener = recorder.listener(), .registry = simulator_registry(),
                       .test_stop_timeout = 1s});
  };

  // A worker that stops: its line is closed when stop answers.
  Recorder first;
  Handle stopping = start_it(first);
  ASSERT_TRUE(first.wait_for_reading([](const runner::Reading&) { return true; }));
  EXPECT_TRUE(stopping.stop());
  // Shows from the simulator's side that the line is closed, independently of what stop answered.
  EXPECT_FALSE(pair.live->copy().running);
  EXPECT_TRUE(stopping.stop());  // nothing left to stop

  // A worker held inside its transport's read cannot stop in time.
  Recorder second;
  Handle stuck = start_it(second);
  ASSERT_TRUE(second.wait_for_reading([](const runner::Reading&) { return true; }));
  // Arming alone isn't enough. Only when the worker is known to be inside the gate is it certain
  // that stop meets a held line and not a worker that can still leave in time.
  gate->arm();
  gate->wait_entered();
  ::testing::internal::CaptureStderr();
  const bool released = stuck.stop();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // Done before the results are checked, so the worker can finish whatever they are.
  gate->release();
  EXPECT_FALSE(released) << "stop claimed the line was let go while the worker still held it";
  // The message must name the device, so that an operator can tell which port is still taken.
  EXPECT_NE(logged.find("The device sim-1 was stopped but still holds its port: "), std::string::npos) << logged;
}

}  // namespace
}  // namespace scale::driver
