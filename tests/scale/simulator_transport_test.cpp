// The simulator's transport over an injected clock: reads, the empty platform, Live, and the frame
// sequence of every scenario, with no sleeping.
#include "scale/simulator_transport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "scale/simulator_scenarios.h"

namespace scale::simulator {
namespace {

using std::chrono::milliseconds;

// Drives the simulator's transport by hand-set time and checks the bytes it gives. Rig owns the
// clock and the Pair of shared values; a test starts a scenario or changes the pair, opens a
// transport on it, then moves the clock and reads. A send works out the platform weight for that
// moment, writes the result back to Live and queues its frames, so keys and later checks depend on
// a read having happened first. Most scenario tests collect one read per 100 ms into a map keyed
// by time and compare whole stretches of it.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// A manual clock the transport reads and pauses on: a pause moves the clock on instead of sleeping.
class Rig {
 public:
  // Times in the tests are counted from this reading, so they do not depend on where the manual
  // clock starts.
  Rig() : origin_(clock_.monotonic()) {}

  std::unique_ptr<SimTransport> open(std::optional<SimulatorConfig> settings = SimulatorConfig{}) {
    // The pacing keeps the address of the clock and of this rig, so the rig has to outlive the
    // transports it opens. The tests declare it first, which makes it the last to be destroyed.
    Pacing pacing{&clock_, [this](milliseconds pause) {
                    clock_.advance(pause);
                    ++pauses_;
                  }};
    return SimConnector(pair_, pacing).open(settings, "sim://SIM-1");
  }

  // Moves the clock to `ms` after the rig began.
  void at(std::uint64_t ms) { clock_.advance(origin_ + milliseconds(ms) - clock_.monotonic()); }
  util::MonoTime now() const { return clock_.monotonic(); }
  std::uint64_t elapsed_ms() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(clock_.monotonic() - origin_).count());
  }

  // Everything one read gives now, without waiting.
  static std::string read_now(SimTransport& transport, std::size_t buffer_size = 256) {
    std::vector<std::uint8_t> buffer(buffer_size);
    // A time-out of 0 returns what is due at this moment without a pause, so the clock stays where
    // the test put it. A failed read is reported and counts as no bytes.
    const auto count = transport.read(buffer, milliseconds(0));
    EXPECT_TRUE(count);
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count.value_or(0)));
  }

  // The frames of the sends from `from_ms` to `to_ms`, one read every `step_ms`; a send that gives
  // nothing is recorded as an empty text.
  std::map<std::uint64_t, std::string> run(SimTransport& transport, std::uint64_t from_ms, std::uint64_t to_ms,
                                           std::uint64_t step_ms = 100) {
    // Keyed by the time of the read, so a test can pick out a moment or a stretch. The default
    // step equals the transport's default interval of 100 ms, which gives one send per read.
    std::map<std::uint64_t, std::string> sends;
    for (std::uint64_t ms = from_ms; ms <= to_ms; ms += step_ms) {
      // The clock is set to an absolute time. A second run on the same rig therefore has to begin
      // after the end of the first, as the tests do with 30100 after 30000.
      at(ms);
      sends[ms] = read_now(transport);
    }
    return sends;
  }

  // Starts the scenario at the clock's present time, and its phases are counted from there and not
  // from the opening of the transport. The tests start and open at the same moment, so send times
  // and scenario times agree.
  void start(const char* kind, ScenarioInput input = {}) {
    input.kind = kind;
    // A weight left at zero is taken as not given and becomes 50000 kg.
    if (input.weight.is_zero()) input.weight = dec("50000");
    const auto started = start_scenario(pair_, input, clock_.monotonic());
    // A failed assertion returns from this helper alone; the calling test is marked as failed but
    // goes on.
    ASSERT_TRUE(started) << started.error();
  }

  const Pair& pair() const { return pair_; }
  int pauses() const { return pauses_; }

 private:
  // The clock is declared before origin_ because members are initialised in this order and the
  // constructor reads the clock to set origin_.
  util::ManualClock clock_;
  util::MonoTime origin_;
  Pair pair_ = Pair::make();
  int pauses_ = 0;
};

// Tests the stable bit of the status character: 'P' (0x50) and 'T' (0x54) have 0x10 set, '@'
// (0x40) and 'D' (0x44) do not. An overload frame starts with 'H' (0x48) and counts as not stable,
// as does an empty text or one holding several frames.
bool is_stable(const std::string& frame) { return frame.size() == 10 && (frame[0] & 0x10) != 0; }
// Reads the six digits after the sign, so "P-001230\r\n" gives -1230. It needs a frame with
// digits: an empty text makes substr throw, and the filler of an overload frame reads as 0.
long value_of(const std::string& frame) {
  return std::strtol(frame.substr(2, 6).c_str(), nullptr, 10) * (frame[1] == '-' ? -1 : 1);
}

// Every send from `from_ms` to `to_ms` in `sends` is `expected`.
void expect_all(const std::map<std::uint64_t, std::string>& sends, std::uint64_t from_ms, std::uint64_t to_ms,
                const std::string& expected) {
  // Both ends are included. A stretch without any recorded send passes without checking anything,
  // so the times have to lie within those given to run.
  for (auto it = sends.lower_bound(from_ms); it != sends.end() && it->first <= to_ms; ++it) {
    EXPECT_EQ(it->second, expected) << "at " << it->first << " ms";
  }
}

void expect_all_moving(const std::map<std::uint64_t, std::string>& sends, std::uint64_t from_ms, std::uint64_t to_ms) {
  for (auto it = sends.lower_bound(from_ms); it != sends.end() && it->first <= to_ms; ++it) {
    EXPECT_FALSE(is_stable(it->second)) << it->second << " at " << it->first << " ms";
    // A silent send would also count as not stable, so the length is checked as well.
    EXPECT_EQ(it->second.size(), 10u) << "at " << it->first << " ms";
  }
}

// With no scenario the platform goes to 0 at the first advance, and the settling time runs from
// that moment: emptied at 1000, stable from 1000 + 1500 = 2500. Later calls must not restart the
// count, or the weight would stay in motion. A platform that is empty from the start counts from
// 0.
TEST(SimulatorWeight, TheEmptyPlatformSettlesAfterOneAndAHalfSeconds) {
  Weight weight{dec("500"), 0};
  EXPECT_FALSE(weight.advance(1000));
  EXPECT_TRUE(weight.current.is_zero());
  EXPECT_EQ(weight.settled_at_ms, 1000u);
  EXPECT_FALSE(weight.advance(2400));
  EXPECT_TRUE(weight.advance(2500));
  EXPECT_EQ(weight.settled_at_ms, 1000u);
  Weight empty;
  EXPECT_FALSE(empty.advance(1499));
  EXPECT_TRUE(empty.advance(1500));
}

TEST(SimulatorTransport, AFreshSimulatorSendsMovingCentreOfZero) {
  Rig rig;
  auto transport = rig.open(SimulatorConfig{.interval_ms = 10, .seed = 24301, .indicator = std::nullopt});
  std::array<std::uint8_t, 64> buffer{};
  // Allowed to wait 200 ms, but the first send is due at once, so the read returns without
  // pausing.
  const auto count = transport->read(buffer, milliseconds(200));
  ASSERT_TRUE(count);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count)), "D+000000\r\n");
  EXPECT_EQ(rig.pauses(), 0);  // the first send is due at once
  EXPECT_TRUE(rig.pair().live->copy().running);
  transport->close();
  // close clears the flag in the shared Live, so others holding the pair can see that nothing is
  // sending.
  EXPECT_FALSE(rig.pair().live->copy().running);
  EXPECT_FALSE(transport->status().is_open());
}

TEST(SimulatorTransport, DroppingTheTransportClearsRunning) {
  Rig rig;
  {
    // The inner scope destroys the transport without a call to close; the destructor has to clear
    // the flag by itself.
    auto transport = rig.open();
    (void)Rig::read_now(*transport);
    EXPECT_TRUE(rig.pair().live->copy().running);
  }
  EXPECT_FALSE(rig.pair().live->copy().running);
}

TEST(SimulatorTransport, TheEmptyPlatformIsStableAfterSettling) {
  Rig rig;
  rig.pair().live->with([](Live& live) { live.platform = dec("500"); });  // left from an earlier run
  auto transport = rig.open();
  const auto sends = rig.run(*transport, 0, 2000);
  // The 500 kg left over is gone at the first send, but the frames stay in motion until the 1500
  // ms of settling are over.
  expect_all(sends, 0, 1400, "D+000000\r\n");
  expect_all(sends, 1500, 2000, "T+000000\r\n");
  const Live live = rig.pair().live->copy();
  EXPECT_TRUE(live.platform.is_zero());
  // Live reflects the last send, so the screen and the keys work with the same state as the frame.
  EXPECT_TRUE(live.stable);
  EXPECT_TRUE(live.zero);
  EXPECT_EQ(live.state, "weight");
}

TEST(SimulatorTransport, ReadWaitsInPausesUntilTheNextSendOrItsTimeOut) {
  Rig rig;
  auto transport = rig.open();  // interval 100 ms
  EXPECT_EQ(Rig::read_now(*transport), "D+000000\r\n");
  std::array<std::uint8_t, 64> buffer{};
  // Nothing is due within 50 ms: 0 at the deadline, after ten pauses.
  auto count = transport->read(buffer, milliseconds(50));
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0u);
  // 50 ms in ten pauses means 5 ms each. Waiting in small pauses lets a read notice a send that
  // falls due before its time-out.
  EXPECT_EQ(rig.pauses(), 10);
  EXPECT_EQ(rig.elapsed_ms(), 50u);
  // The next send comes at 100 ms.
  count = transport->read(buffer, milliseconds(200));
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 10u);
  // The read began at 50 ms and could have waited until 250 ms; it returned as soon as the send at
  // 100 ms was ready.
  EXPECT_EQ(rig.elapsed_ms(), 100u);
  // Writes are accepted and ignored.
  const std::uint8_t poll[] = {'P', '\r', '\n'};
  EXPECT_TRUE(transport->write(poll));
  EXPECT_TRUE(transport->flush());
}

TEST(SimulatorTransport, AFrameLongerThanTheBufferIsSplitOverReads) {
  Rig rig;
  auto transport = rig.open();
  // Four bytes are taken from a ten-byte frame, and the other six stay queued in the transport.
  EXPECT_EQ(Rig::read_now(*transport, 4), "D+00");
  rig.at(150);  // a send is due, but the rest of the last one comes first
  EXPECT_EQ(Rig::read_now(*transport, 4), "0000");
  // Two bytes finish the first frame and two begin the next, so a read does not stop at the end of
  // a frame; a receiver has to find the boundaries itself.
  EXPECT_EQ(Rig::read_now(*transport, 4), "\r\nD+");
  EXPECT_EQ(Rig::read_now(*transport, 64), "000000\r\n");
  // An empty buffer takes nothing.
  EXPECT_EQ(Rig::read_now(*transport, 0), "");
}

TEST(SimulatorTransport, IntervalBelowTenCountsAsTen) {
  Rig rig;
  // An interval of 0 would make a send due at every moment. The reads at 5 and 15 ms come back
  // empty, which shows that the lower limit of 10 ms applies.
  auto transport = rig.open(SimulatorConfig{.interval_ms = 0, .seed = 1, .indicator = std::nullopt});
  const auto sends = rig.run(*transport, 0, 30, 5);
  EXPECT_EQ(sends.at(0), "D+000000\r\n");
  EXPECT_EQ(sends.at(5), "");
  EXPECT_EQ(sends.at(10), "D+000000\r\n");
  EXPECT_EQ(sends.at(15), "");
  EXPECT_EQ(sends.at(20), "D+000000\r\n");
}

TEST(SimulatorTransport, ClosedTransportAndItsDescription) {
  Rig rig;
  auto transport = rig.open(std::nullopt);  // no simulator settings: the defaults
  EXPECT_TRUE(transport->status().is_open());
  const auto info = transport->info();
  EXPECT_EQ(info.kind, brv_weigh::transport::TransportKind::Mock);
  EXPECT_EQ(info.endpoint, "sim://SIM-1");
  EXPECT_EQ(info.settings, "simulator");
  // There is no line to set up, so settings are refused, while the writes and flushes of an open
  // transport are accepted.
  EXPECT_FALSE(transport->apply_line_settings({}));
  transport->close();
  std::array<std::uint8_t, 16> buffer{};
  const auto count = transport->read(buffer, milliseconds(10));
  // A closed transport answers with an error and not with 0 bytes, which would look like a
  // time-out.
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().text(), "the transport is not open");
  const std::uint8_t bytes[] = {1};
  EXPECT_FALSE(transport->write(bytes));
  // Opening again starts a fresh line.
  ASSERT_TRUE(transport->open());
  EXPECT_TRUE(transport->open());  // already open
  EXPECT_EQ(Rig::read_now(*transport), "D+000000\r\n");
}

TEST(SimulatorTransport, GrossTareAndNetFramesAndAChangeOfControlsAtTheNextSend) {
  Rig rig;
  rig.pair().controls->replace(Controls{Indicator{dec("60000"), dec("10")}, true});
  // The tare is entered before the transport opens. It is held in the shared Live, so the first
  // send already applies it.
  ASSERT_TRUE(preset_tare(rig.pair(), dec("14000")));
  rig.pair().live->with([&](Live& live) {
    // This form works on the Live directly and takes its phases as given, inside the function that
    // already has access to it. A steady phase gives a stable weight from the first send, with no
    // climb or settling.
    start_scenario(live, {Phase{dec("50000"), Motion::Steady, std::nullopt}}, "steady", rig.now());
  });
  auto transport = rig.open();
  // The three frames belong to one send and come out of one read, in the order gross, tare, net.
  EXPECT_EQ(Rig::read_now(*transport), "P+050000\r\nR+014000\r\np+036000\r\n");
  Live live = rig.pair().live->copy();
  // The displayed value is the net, 50000 - 14000, while platform below keeps the load itself.
  EXPECT_TRUE(live.shown.identical(dec("36000")));
  EXPECT_TRUE(live.net);
  EXPECT_TRUE(live.platform.identical(dec("50000")));

  // Switching off affects the extra frames alone. The tare is still held, so the remaining frame
  // is the net.
  rig.pair().controls->replace(Controls{});  // switch off
  rig.at(100);
  EXPECT_EQ(Rig::read_now(*transport), "p+036000\r\n");

  // A bench indicator: three decimals from the next send on.
  ASSERT_TRUE(press(rig.pair(), Key::ClearTare));
  rig.pair().controls->replace(Controls{Indicator{dec("600"), dec("0.001")}, false});
  rig.pair().live->with([&](Live& live) {
    start_scenario(live, {Phase{dec("402.5"), Motion::Steady, std::nullopt}}, "steady", rig.now());
  });
  rig.at(200);
  EXPECT_EQ(Rig::read_now(*transport), "P+402500\r\n");
  live = rig.pair().live->copy();
  EXPECT_EQ(live.places, 3u);
  EXPECT_EQ(live.shown.to_string(), "402.500");
}

TEST(SimulatorTransport, KeysWorkOnWhatTheLastSendShowed) {
  Rig rig;
  auto transport = rig.open();
  (void)Rig::read_now(*transport);  // moving
  auto zero = press(rig.pair(), Key::Zero);
  ASSERT_FALSE(zero);
  // The first send left Live unstable, and the key goes by that.
  EXPECT_NE(zero.error().find("not stable"), std::string::npos);
  rig.pair().live->with([&](Live& live) {
    start_scenario(live, {Phase{dec("25"), Motion::Steady, std::nullopt}}, "steady", rig.now());
  });
  rig.at(100);
  // The read has to come before the key: it is the send that puts the 25 kg and the stable flag
  // into Live. Without it the key would still see the moving, empty platform.
  EXPECT_EQ(Rig::read_now(*transport), "P+000030\r\n");
  zero = press(rig.pair(), Key::Zero);
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, "Zero set (30 kg taken off).");
  rig.at(200);
  // The offset holds the exact 25 kg, so the display comes to 0 and reports centre of zero.
  EXPECT_EQ(Rig::read_now(*transport), "T+000000\r\n");
}

TEST(SimulatorTransport, AReopenedTransportCarriesOnFromThePlatformAndTheScenario) {
  Rig rig;
  rig.start("visit");
  auto transport = rig.open();
  auto sends = rig.run(*transport, 0, 20000);
  EXPECT_EQ(sends.at(20000), "P+050000\r\n");
  transport->close();
  EXPECT_FALSE(rig.pair().live->copy().running);
  // The scenario runs on clock time, so after the gap the load is still on and the first frame is
  // stable at once, without a new climb or settling.
  rig.at(60000);  // time with no transport open counts
  transport = rig.open();
  EXPECT_EQ(Rig::read_now(*transport), "P+050000\r\n");
  EXPECT_TRUE(rig.pair().live->copy().running);
}

// The transport reads on its own thread while commands change the same pair: each side takes one
// lock at a time, so neither waits for the other for long and every change is seen whole.
TEST(SimulatorTransport, CommandsAndTheTransportShareThePairAcrossThreads) {
  Rig rig;
  auto transport = rig.open(SimulatorConfig{.interval_ms = 10, .seed = 7, .indicator = std::nullopt});
  // The thread uses the transport by reference, so it is joined before the transport goes out of
  // scope. A 20 ms time-out with a 10 ms interval gives a read room to reach the next send.
  std::thread worker([&transport] {
    std::array<std::uint8_t, 64> buffer{};
    for (int k = 0; k < 300; ++k) ASSERT_TRUE(transport->read(buffer, milliseconds(20)));
  });
  // The answers of the keys are ignored because a tare succeeds or is refused depending on how the
  // two threads interleave. Just the start of a scenario has to succeed each time.
  for (int k = 0; k < 300; ++k) {
    (void)press(rig.pair(), k % 2 == 0 ? Key::Tare : Key::ClearTare);
    (void)preset_tare(rig.pair(), dec("100"));
    ASSERT_TRUE(start_scenario(rig.pair(), ScenarioInput{.kind = "visit", .weight = dec("500")}, rig.now()));
    weight_locked(rig.pair(), rig.now());
    rig.pair().controls->replace(Controls{Indicator{dec("60000"), dec("10")}, k % 3 == 0});
  }
  worker.join();
  // Taken after the join, so no other thread is changing the values. 500 kg is far below Max and
  // the visit has no silent phase, so the state is a weight whatever the interleaving was.
  const Live live = rig.pair().live->copy();
  EXPECT_TRUE(live.running);
  EXPECT_EQ(live.state, "weight");
}

// --- the scenarios over the default weighbridge indicator, one send every 100 ms ---

TEST(SimulatorScenarioFrames, Visit) {
  // The platform is empty for 5 s, then the load goes on. A send in motion covers 16% of the
  // remaining gap, so the first one shows 0.16 x 50000 = 8000.
  Rig rig;
  rig.start("visit");
  auto transport = rig.open();
  const auto sends = rig.run(*transport, 0, 15000);
  expect_all(sends, 0, 4900, "T+000000\r\n");
  EXPECT_EQ(sends.at(5000), "@+008000\r\n");  // 16% of the gap
  expect_all_moving(sends, 5000, 8900);
  EXPECT_EQ(sends.at(15000), "P+050000\r\n");
  // Once settled it stays settled.
  bool settled = false;
  // The exact moment of settling is left open between 9000 and 15000 ms; what is fixed is that the
  // frame does not change again once it has appeared.
  for (const auto& [ms, frame] : sends) {
    if (ms < 9000) continue;
    if (settled) {
      EXPECT_EQ(frame, "P+050000\r\n") << "at " << ms;
    }
    // Set after the check, so the first settled frame opens the stretch and the ones after it are
    // tested.
    settled = settled || frame == "P+050000\r\n";
  }
  const Live live = rig.pair().live->copy();
  EXPECT_EQ(live.scenario, "The platform reads 0, then the load goes on and settles at 50000 kg");
  EXPECT_EQ(live.state, "weight");
  EXPECT_TRUE(live.stable);
  EXPECT_EQ(live.steps.size(), 1u);
}

TEST(SimulatorScenarioFrames, MovingFramesWobbleWithinTheirAmplitude) {
  Rig rig;
  rig.start("never_settles");
  auto transport = rig.open();
  const auto sends = rig.run(*transport, 0, 30000);
  expect_all(sends, 0, 4900, "T+000000\r\n");
  expect_all_moving(sends, 5000, 30000);
  // The climb before 7500 ms is left out, as the weight is still on its way there. Afterwards the
  // frames stay within 200 kg of the load and on whole divisions of 10 kg.
  for (auto it = sends.lower_bound(7500); it != sends.end(); ++it) {
    EXPECT_LE(std::labs(value_of(it->second) - 50000), 200) << it->second;
    EXPECT_EQ(value_of(it->second) % 10, 0) << it->second;
  }
}

TEST(SimulatorScenarioFrames, UnitCycleWaitsForItsLocks) {
  Rig rig;
  // Two weights are given: the empty unit at 15000 kg, which comes first, and the full one at
  // 50000 kg.
  rig.start("unit_cycle", ScenarioInput{.weight = dec("50000"), .empty = dec("15000")});
  auto transport = rig.open();
  auto sends = rig.run(*transport, 0, 30000);
  expect_all(sends, 0, 4900, "T+000000\r\n");
  EXPECT_EQ(sends.at(5000), "@+002400\r\n");
  expect_all(sends, 7000, 30000, "P+015000\r\n");  // the empty unit stays on until its tare is locked
  // Reports the lock at the clock's present time, 30000 ms, and so releases the step that was
  // waiting. The next send starts from the weight on the platform: 15000 + 0.16 x 35000 = 20600.
  weight_locked(rig.pair(), rig.now());
  sends = rig.run(*transport, 30100, 60000);
  EXPECT_EQ(sends.at(30100), "@+020600\r\n");
  expect_all(sends, 32600, 60000, "P+050000\r\n");
  weight_locked(rig.pair(), rig.now());  // the filled unit's step is the last: it stays
  sends = rig.run(*transport, 60100, 70000);
  expect_all(sends, 60100, 70000, "P+050000\r\n");
}

TEST(SimulatorScenarioFrames, ExitsTakesTheLoadOff) {
  Rig rig;
  // The scenario takes off what is on the platform, so a load has to be there first.
  rig.pair().live->with([](Live& live) { live.platform = dec("50000"); });
  rig.start("exits");
  auto transport = rig.open();
  const auto sends = rig.run(*transport, 0, 10000);
  // There is no lead time here: the first send already shows 50000 less 16%, which is 42000.
  EXPECT_EQ(sends.at(0), "@+042000\r\n");
  EXPECT_EQ(sends.at(10000), "T+000000\r\n");
  long previous = 50000;
  for (const auto& [ms, frame] : sends) {
    // The weight may stay the same from one send to the next but may not rise, so the wobble of a
    // moving load has no place in the removal.
    EXPECT_LE(value_of(frame), previous) << "at " << ms;
    previous = value_of(frame);
  }
}

TEST(SimulatorScenarioFrames, BoltReadsOnTheEmptyPlatform) {
  Rig rig;
  // The 25 kg is displayed as 30 and stays on the platform when the load arrives: 50000 + 25 =
  // 50025, which also rounds up, to 50030.
  rig.start("bolt", ScenarioInput{.weight = dec("50000"), .bolt = dec("25")});
  auto transport = rig.open();
  const auto sends = rig.run(*transport, 0, 20000);
  // 16% of 25 would be 4 and show as 0, but the small weight climbs by a whole division per send
  // and is there by the third.
  EXPECT_EQ(sends.at(0), "@+000010\r\n");
  EXPECT_EQ(sends.at(100), "@+000020\r\n");
  expect_all(sends, 200, 4900, "P+000030\r\n");
  expect_all_moving(sends, 5000, 8900);
  EXPECT_EQ(sends.at(20000), "P+050030\r\n");
}

TEST(SimulatorScenarioFrames, StepsOff) {
  Rig rig;
  // The person's 70 kg is on with the load at first, giving 50070. The combined weight is stable
  // from 9500 ms and the wait of 8000 ms ends at 17500, when the person gets off and the weight
  // moves again until it settles at 19000.
  rig.start("steps_off", ScenarioInput{.weight = dec("50000"), .person = dec("70"), .wait_ms = 8000});
  auto transport = rig.open();
  const auto sends = rig.run(*transport, 0, 25000);
  expect_all(sends, 0, 4900, "T+000000\r\n");
  expect_all_moving(sends, 5000, 9400);
  expect_all(sends, 9500, 17400, "P+050070\r\n");
  expect_all_moving(sends, 17500, 18900);
  expect_all(sends, 19000, 25000, "P+050000\r\n");
}

TEST(SimulatorScenarioFrames, RemoteJumpWithNoMovement) {
  Rig rig;
  rig.start("remote_jump", ScenarioInput{.weight = dec("50000"), .wait_ms = 8000});
  auto transport = rig.open();
  const auto sends = rig.run(*transport, 0, 25000);
  expect_all_moving(sends, 5000, 9400);
  expect_all(sends, 9500, 17400, "P+050000\r\n");
  // The weight rises by 500 kg between two sends 100 ms apart, and both frames are stable. No
  // moving frame announces the change, which is the difference from a person stepping off.
  expect_all(sends, 17500, 25000, "P+050500\r\n");
}

TEST(SimulatorScenarioFrames, DriftCreepsUpOneStepPerLineWhileStable) {
  Rig rig;
  rig.start("drift");
  auto transport = rig.open();
  const auto sends = rig.run(*transport, 0, 15000);
  expect_all_moving(sends, 5000, 9400);
  // The last moving frame is the starting point, so the first stable one already has to be one
  // division higher.
  long previous = value_of(sends.at(9400));
  for (auto it = sends.lower_bound(9500); it != sends.end(); ++it) {
    EXPECT_TRUE(is_stable(it->second)) << it->second;
    // Motion is not flagged although the weight grows by 10 kg per send; a receiver that trusts
    // the stable bit sees a different weight in every frame.
    EXPECT_EQ(value_of(it->second), previous + 10) << "at " << it->first;
    previous = value_of(it->second);
  }
}

TEST(SimulatorScenarioFrames, SilentSendsNothingForTenSeconds) {
  Rig rig;
  // The load is stable from 9500 ms, and the wait of 8000 ms puts the start of the silence at
  // 17500.
  rig.start("silent", ScenarioInput{.weight = dec("50000"), .wait_ms = 8000});
  auto transport = rig.open();
  auto sends = rig.run(*transport, 0, 17400);
  expect_all(sends, 9500, 17400, "P+050000\r\n");
  sends = rig.run(*transport, 17500, 27400);
  // An empty text here means that the read succeeded with 0 bytes. The transport is still open and
  // running, as the state below shows.
  expect_all(sends, 17500, 27400, "");
  Live live = rig.pair().live->copy();
  EXPECT_EQ(live.state, "silent");
  EXPECT_TRUE(live.running);
  EXPECT_TRUE(live.platform.identical(dec("50000")));  // nothing else in Live changes
  // A read waits its whole time-out and answers 0.
  std::array<std::uint8_t, 64> buffer{};
  // This read moves the clock from 27400 to 27450 ms, still inside the ten seconds that end at
  // 27500.
  const auto count = transport->read(buffer, milliseconds(50));
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0u);
  // The load was on the platform all along, so the frames resume stable, without a climb.
  sends = rig.run(*transport, 27600, 30000);
  expect_all(sends, 27600, 30000, "P+050000\r\n");
  EXPECT_EQ(rig.pair().live->copy().state, "weight");
}

TEST(SimulatorScenarioFrames, OverloadHoldsMaxPlusTwentyE) {
  Rig rig;
  rig.start("overload");
  auto transport = rig.open();
  const auto sends = rig.run(*transport, 0, 3000);
  // Twenty divisions above Max is 60000 + 20 x 10 = 60200, well past the last normal figure of
  // 60090. There is no empty lead, so the first send is already an overload.
  expect_all(sends, 0, 3000, "H+^^^^^^\r\n");
  const Live live = rig.pair().live->copy();
  EXPECT_EQ(live.state, "overload");
  EXPECT_TRUE(live.platform.identical(dec("60200")));
  EXPECT_EQ(live.scenario, "Overload: 60200 kg is above Max + 9e");
}

TEST(SimulatorScenarioFrames, ALoadBeyondTheDisplaysDigitsIsSentAsOverload) {
  Rig rig;
  // Max is 2000000, so the load of 1500000 is within the capacity and the overload comes from the
  // six digits alone.
  rig.pair().controls->replace(Controls{Indicator{dec("2000000"), dec("1")}, false});
  rig.start("visit", ScenarioInput{.weight = dec("1500000")});
  auto transport = rig.open();
  const auto sends = rig.run(*transport, 0, 30000);
  EXPECT_EQ(sends.at(30000), "H+^^^^^^\r\n");
  // The climb passes the largest figure the digits can hold, so the sends are checked for a stable
  // 999999 that would stand for a clipped weight.
  for (const auto& [ms, frame] : sends) EXPECT_NE(frame.substr(0, 8), "P+999999") << "at " << ms;
  EXPECT_EQ(rig.pair().live->copy().state, "overload");
}

}  // namespace
}  // namespace scale::simulator
