// A started device's worker over a scripted line: back-off, give-up, frames, polls, silence and
// reconnection. Time that the behaviour depends on is a ManualClock's; a back-off wait on it
// passes at once.
#include <gtest/gtest.h>

#include "brv_weigh/runtime/runtime.h"
#include "runtime_test_support.h"

namespace brv_weigh::runtime {
namespace {

using namespace testing;
using Kind = DeviceState::Kind;

// Each test scripts the indicator's side through `line_` and observes the worker from outside:
// events from the subscription, counters and monitor notes from the diagnostics, opens and writes
// from the line. The worker runs on its own while the test looks on, so a value that no received
// event vouches for is waited for with `eventually` or a wait of the line. Receiving an event
// consumes it, and later waits begin after it.
class Worker : public ::testing::Test {
 protected:
  // Subscribes before the device is added and started, so that the first Connecting state is
  // already among the events. A failed ASSERT in here returns from this helper alone, not from the
  // test that called it.
  void start(DeviceConfig config, const std::vector<std::string>& documents = {}) {
    runtime_.emplace(registry_with(documents), RuntimeOptions{.clock = clock_});
    events_.emplace(runtime_->subscribe(config.id));
    ASSERT_TRUE(runtime_->add_device_with_transport(config, scripted(line_)));
    ASSERT_TRUE(runtime_->start(config.id));
  }
  // Dereferences the answer at once, so a device named "scale-1" must have been added. It still
  // works after `shutdown`, which several tests use to look at the final state.
  Diagnostics diagnostics() { return *runtime_->diagnostics("scale-1"); }
  // Notes come oldest first: index 0 is "connected" once the first open succeeds, and `back()` is
  // the latest.
  std::vector<std::string> notes() {
    std::vector<std::string> notes;
    for (const auto& record : diagnostics().monitor) notes.push_back(record.note);
    return notes;
  }
  // Events until the next reading (included).
  std::vector<DeviceEvent> until_reading() {
    // The result also holds the events that came before the reading. After 5 s of silence it ends
    // without one, possibly empty, so `back()` relies on the reading having come.
    return events_until(*events_, [](const DeviceEvent& event) { return event.kind() == DeviceEvent::Kind::Reading; });
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedLine> line_ = std::make_shared<ScriptedLine>();
  // Optional so that a test can build the runtime with options of its own: `start` gives it the
  // manual clock, while the tests of long back-offs leave the clock out and run in real time.
  std::optional<Runtime> runtime_;
  std::optional<Subscription> events_;
};

TEST_F(Worker, BacksOffBetweenFailedOpens) {
  line_->fail_opens(-1);
  DeviceConfig config = scripted_config();
  // First wait 100 ms, doubled each time, capped at 1000 ms, with 7 failed opens allowed.
  config.reconnect = {100, 1'000, 2, 7};  // the give-up ends the run; the queue keeps every event
  start(config);
  const auto events = events_until(*events_, [](const DeviceEvent& event) {
    const auto* changed = event.get_if<DeviceEvent::State>();
    return changed && changed->state.kind == Kind::Error;
  });
  std::vector<std::pair<std::uint32_t, std::uint64_t>> retries;
  for (const auto& event : events) {
    if (const auto* failed = event.get_if<DeviceEvent::OpenFailed>()) {
      EXPECT_EQ(failed->device, "scale-1");
      EXPECT_EQ(failed->reason, "could not open scripted: refused");
      retries.emplace_back(failed->attempt, failed->retry_in_ms);
    }
  }
  // Doubling gives 100, 200, 400, 800; the next would be 1600 and is cut to 1000. There are six
  // entries for seven opens, because the last failure is followed by no wait and shows as the
  // Error state instead.
  EXPECT_EQ(retries, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{
                         {1, 100}, {2, 200}, {3, 400}, {4, 800}, {5, 1'000}, {6, 1'000}}));
  // Reconnecting appears once although six retries follow: a state is not published again while it
  // lasts.
  EXPECT_EQ(states_of(events),
            (std::vector<DeviceState>{Kind::Connecting, Kind::Reconnecting,
                                      DeviceState::failed("gave up after 7 failed attempts to open: could not open "
                                                          "scripted: refused")}));
  // The waits passed on the manual clock: 100 + 200 + 400 + 800 + 1000 + 1000 ms.
  EXPECT_EQ(clock_->monotonic(), Instant(3'500ms));
  // The Error event can be received before the worker has ended, so `running` is waited for rather
  // than read once.
  ASSERT_TRUE(eventually([&] { return !diagnostics().running; }));
  EXPECT_EQ(diagnostics().counters.reconnects, 6u);
}

TEST_F(Worker, GivesUpAfterMaxAttempts) {
  line_->fail_opens(-1);
  DeviceConfig config = scripted_config();
  // The limit counts opens, the first included: 3 allows two retries, hence attempts 1 and 2 in
  // the events, 3 opens on the line and 2 reconnects.
  config.reconnect.max_attempts = 3;
  start(config);
  const auto events = events_until(*events_, [](const DeviceEvent& event) {
    const auto* changed = event.get_if<DeviceEvent::State>();
    return changed && changed->state.kind == Kind::Error;
  });
  std::vector<std::uint32_t> attempts;
  for (const auto& event : events) {
    if (const auto* failed = event.get_if<DeviceEvent::OpenFailed>()) attempts.push_back(failed->attempt);
  }
  EXPECT_EQ(attempts, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(states_of(events).back(),
            DeviceState::failed("gave up after 3 failed attempts to open: could not open scripted: refused"));
  ASSERT_TRUE(eventually([&] { return !diagnostics().running; }));
  EXPECT_EQ(line_->opens(), 3);
  EXPECT_EQ(diagnostics().counters.reconnects, 2u);
  // Every failed open leaves a note, also the last one, which has no OpenFailed event.
  EXPECT_EQ(notes(), (std::vector<std::string>(3, "open failed: could not open scripted: refused")));
}

TEST_F(Worker, DecodesFramesIntoReadings) {
  start(scripted_config());
  // The second frame is split over two reads, "@+04" and "9450", so the framer has to keep the
  // beginning until the rest arrives. The two chunks are 14 and 16 bytes long, the 30 that
  // `bytes_rx` must show.
  line_->send("P+058870\r\n@+04");
  line_->send("9450\r\nH+^^^^^^\r\n");
  auto events = until_reading();
  EXPECT_EQ(states_of(events), (std::vector<DeviceState>{Kind::Connecting, Kind::Connected, Kind::Receiving}));
  const auto& first = events.back().get_if<DeviceEvent::Reading>()->reading;
  EXPECT_EQ(first.device, "scale-1");
  EXPECT_EQ(first.value->to_string(), "58870");
  EXPECT_EQ(first.unit, reading::Unit::Kg);
  EXPECT_EQ(first.stability, reading::Stability::Stable);
  const auto second = until_reading();
  ASSERT_EQ(second.size(), 1u);  // Receiving is published once
  EXPECT_EQ(second[0].get_if<DeviceEvent::Reading>()->reading.value->to_string(), "49450");
  const auto third = until_reading();
  EXPECT_EQ(third[0].get_if<DeviceEvent::Reading>()->reading.status, reading::ReadingStatus::overload());

  const Diagnostics seen = diagnostics();
  EXPECT_EQ(seen.counters.bytes_rx, 30u);
  EXPECT_EQ(seen.counters.frames_valid, 3u);
  EXPECT_EQ(seen.counters.readings, 3u);
  // The manual clock has not moved since the reading, so its age is exactly 0 until the test
  // advances it below.
  EXPECT_EQ(seen.last_reading_age_ms, 0u);
  EXPECT_EQ(notes(), (std::vector<std::string>{"connected", "decoded 58870 kg", "decoded 49450 kg",
                                               "decoded without a value (Overload)"}));
  // These are the eight bytes of "P+058870": the monitor shows the frame without its CR LF.
  EXPECT_EQ(seen.monitor[1].hex, "50 2B 30 35 38 38 37 30");
  EXPECT_EQ(seen.monitor[1].direction, MonitorDirection::Rx);
  clock_->advance(1500ms);
  EXPECT_EQ(diagnostics().last_reading_age_ms, 1500u);
}

TEST_F(Worker, JudgesStabilityInSoftwareWhereTheProfileAsks) {
  start(scripted_config("scale-1", "software-stability"), {software_stability_simulator()});
  line_->send("P+000100\r\n");
  until_reading();
  line_->send("P+000100\r\n");
  const auto second = until_reading().back().get_if<DeviceEvent::Reading>()->reading;
  // Status letter P reads as stable in the plain simulator profile too, so this check alone would
  // not tell who judged; the source checked next does.
  EXPECT_EQ(second.stability, reading::Stability::Stable);
  EXPECT_EQ(second.stability_source, reading::StabilitySource::Software);
}

TEST_F(Worker, DropsAFirstLineJoinedMidFrameQuietly) {
  start(scripted_config());
  // The first line has lost its status letter, as if the connection began inside a frame. The wait
  // ends at the reading of X+000001, and a Rejected event for the cut line would have come before
  // it.
  line_->send("+058870\r\nX+000001\r\nP+000002\r\n");
  const auto events = until_reading();
  std::size_t rejected = 0;
  for (const auto& event : events) {
    if (const auto* refused = event.get_if<DeviceEvent::Rejected>()) {
      ++rejected;
      EXPECT_EQ(refused->reason.rfind("field `", 0), 0u) << refused->reason;
    }
  }
  EXPECT_EQ(rejected, 0u) << "X+000001 decodes (an unknown status letter is no error)";
  const auto counters = diagnostics().counters;
  EXPECT_EQ(counters.frames_invalid, 1u);
  const auto first_note = notes().at(1);
  EXPECT_EQ(first_note.rfind("discarded the first frame of the connection, probably joined mid-frame: ", 0), 0u)
      << first_note;
}

TEST_F(Worker, RejectsACutFirstLineOfAPolledDevice) {
  start(scripted_config("scale-1", "polled-simulator"), {polled_simulator(1'000, 200, 0)});
  // Waiting for the first poll makes the cut line arrive as its answer. Unlike in the streaming
  // case above, it is then reported as Rejected, and it counts as a valid frame that failed to
  // parse, not as an invalid frame.
  ASSERT_TRUE(line_->wait_for_writes(1));
  line_->send("+058870\r\n");
  const auto events =
      events_until(*events_, [](const DeviceEvent& event) { return event.kind() == DeviceEvent::Kind::Rejected; });
  EXPECT_EQ(events.back().get_if<DeviceEvent::Rejected>()->device, "scale-1");
  const auto counters = diagnostics().counters;
  EXPECT_EQ(counters.frames_valid, 1u);
  EXPECT_EQ(counters.parse_failures, 1u);
  EXPECT_EQ(counters.frames_invalid, 0u);
}

TEST_F(Worker, ResendsAnUnansweredPollThenCountsATimeout) {
  start(scripted_config("scale-1", "polled-simulator"), {polled_simulator(1'000, 200, 2)});
  // With 2 retries one poll is written three times, at 0, 200 and 400 ms, and given up at 600 ms.
  // The exact count before each advance shows that nothing is resent while the clock stands still.
  for (std::size_t request = 1; request <= 3; ++request) {
    ASSERT_TRUE(line_->wait_for_writes(request));
    EXPECT_EQ(line_->writes().size(), request);
    clock_->advance(200ms);  // the response timeout passes
  }
  ASSERT_TRUE(eventually([&] { return notes().back() == "poll `weight`: no reading within 200 ms"; }));
  // The timeout belongs to the poll as a whole; the two resends do not count.
  EXPECT_EQ(diagnostics().counters.timeouts, 1u);
  EXPECT_EQ(line_->writes().size(), 3u);
  clock_->advance(400ms);  // the planned next poll, 1000 ms after the first
  ASSERT_TRUE(line_->wait_for_writes(4));
  EXPECT_EQ(line_->writes(), std::vector<std::string>(4, "W\r\n"));
  // The line records a write before the worker gets to count it, so the total of 4 times 3 bytes
  // is waited for.
  ASSERT_TRUE(eventually([&] { return diagnostics().counters.bytes_tx == 12; }));
  const auto monitor = diagnostics().monitor;
  EXPECT_EQ(monitor[1].direction, MonitorDirection::Tx);
  EXPECT_EQ(monitor[1].note, "poll `weight`");
  EXPECT_EQ(monitor[1].ascii, "W..");

  line_->send("P+000010\r\n");  // an answer clears the deadline: no retry follows
  until_reading();
  const std::size_t reads = line_->read_timeouts().size();
  clock_->advance(200ms);
  // That nothing was written means something only once the worker has gone on: each read is
  // recorded as it begins, so two more show its loop turning. The clock stands at 1200 ms, before
  // the next poll planned for 2000 ms, so a fourth write is still the last.
  ASSERT_TRUE(eventually([&] { return line_->read_timeouts().size() >= reads + 2; }));
  EXPECT_EQ(line_->writes().size(), 4u);
}

TEST_F(Worker, BecomesStaleOnceAfterSilenceAndReceivesAgain) {
  DeviceConfig config = scripted_config();
  config.stale_after_ms = 3'000;
  start(config);
  line_->send("P+000100\r\n");
  until_reading();
  clock_->advance(3'000ms);  // not longer than stale_after_ms yet
  line_->send("P+000101\r\n");
  // A single event means neither Stale nor a second Receiving came: a silence of exactly 3000 ms
  // is still allowed, and this reading starts the count anew.
  EXPECT_EQ(until_reading().size(), 1u);
  clock_->advance(3'001ms);
  events_until_state(*events_, Kind::Stale);
  EXPECT_EQ(notes().back(), "no reading within stale_after_ms");
  line_->send("P+000102\r\n");
  const auto events = until_reading();
  EXPECT_EQ(states_of(events), std::vector<DeviceState>{Kind::Receiving});
  // Shutting down first keeps the worker from adding notes while they are counted.
  ASSERT_TRUE(runtime_->shutdown());
  std::size_t stale = 0;
  for (const auto& record : diagnostics().monitor) stale += record.note == "no reading within stale_after_ms";
  EXPECT_EQ(stale, 1u);
}

TEST_F(Worker, ReconnectsAfterALostLink) {
  start(scripted_config());
  line_->send("P+000100\r\n");
  until_reading();
  line_->lose(TransportError::Disconnected{"the peer closed the connection"});
  // `until_reading` has already consumed the first Connected, so this wait ends at the one after
  // the reconnection.
  const auto events = events_until_state(*events_, Kind::Connected);
  EXPECT_EQ(states_of(events), (std::vector<DeviceState>{Kind::Disconnected, Kind::Reconnecting, Kind::Connected}));
  EXPECT_EQ(line_->opens(), 2);
  EXPECT_EQ(diagnostics().counters.reconnects, 1u);
  const auto seen = notes();
  EXPECT_EQ(seen.at(seen.size() - 2), "disconnected: the connection was lost: the peer closed the connection");
  EXPECT_EQ(seen.back(), "connected");
}

TEST_F(Worker, NeverJoinsBytesOfTwoConnectionsIntoAFrame) {
  start(scripted_config());
  events_until_state(*events_, Kind::Connected);
  line_->send("P+05");
  // The bytes must be read before the loss is scripted. The transport reports a loss ahead of
  // queued bytes, and they would stay queued and reach the second connection.
  ASSERT_TRUE(eventually([&] { return diagnostics().counters.bytes_rx == 4; }));
  line_->lose(TransportError::Disconnected{"the peer closed the connection"});
  events_until_state(*events_, Kind::Connected);
  // Joined to the "P+05" of the old connection, this would make a well-formed frame of 58870. The
  // reading must be 1, with the stray "8870" dropped as the one invalid frame.
  line_->send("8870\r\nP+000001\r\n");  // the new connection starts mid-frame
  const auto reading = until_reading().back().get_if<DeviceEvent::Reading>()->reading;
  EXPECT_EQ(reading.value->to_string(), "1");
  EXPECT_EQ(diagnostics().counters.frames_invalid, 1u);
}

TEST_F(Worker, CountsARunOfDiscardsOnce) {
  start(scripted_config());
  // Eighty bytes without a delimiter form one run: it adds one to `frames_invalid`, and the good
  // frame behind it still decodes.
  line_->send(std::string(40, '#') + std::string(40, '#') + "\r\nP+000001\r\n");
  until_reading();
  const auto counters = diagnostics().counters;
  EXPECT_EQ(counters.frames_invalid, 1u);
  EXPECT_EQ(counters.readings, 1u);
  EXPECT_EQ(notes().at(1).rfind("discarded ", 0), 0u);
  EXPECT_NE(notes().at(1).find("oversized"), std::string::npos) << notes().at(1);
}

TEST_F(Worker, ASubscriberThatNeverReadsKeepsTheNewestEvent) {
  DeviceConfig config = scripted_config();
  config.event_queue = 1;
  // Set up by hand because `start` would subscribe before the device, and with it the queue length
  // of 1, is known to the runtime.
  runtime_.emplace(registry_with(), RuntimeOptions{.clock = clock_});
  ASSERT_TRUE(runtime_->add_device_with_transport(config, scripted(line_)));
  Subscription idle = runtime_->subscribe("scale-1");
  ASSERT_TRUE(runtime_->start("scale-1"));
  line_->send("P+000001\r\nP+000002\r\nP+000003\r\n");
  // Connecting, Connected, Receiving and three readings: five replaced.
  ASSERT_TRUE(eventually([&] { return diagnostics().counters.events_dropped == 5; }));
  // The fifth drop is the sixth event taking the only place in the queue, so there is nothing to
  // wait for.
  const auto newest = idle.recv_timeout(0s);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->get_if<DeviceEvent::Reading>()->reading.value->to_string(), "3");
}

TEST_F(Worker, ReadsInSlicesOfTenToAHundredMilliseconds) {
  const struct {
    std::uint64_t read_timeout_ms;
    Instant::duration slice;
  } cases[] = {{5, 10ms}, {50, 50ms}, {2'000, 100ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read_timeout_ms);
    // A line and a runtime of its own per case, so that `front()` is the first read under that
    // timeout. Below 10 ms the slice is raised to 10, above 100 ms it is cut to 100, and 50 stays
    // as it is.
    auto line = std::make_shared<ScriptedLine>();
    Runtime runtime(registry_with(), {.clock = clock_});
    transport::TcpConfig tcp("127.0.0.1:1");
    tcp.read_timeout_ms = c.read_timeout_ms;
    ASSERT_TRUE(runtime.add_device_with_transport(DeviceConfig("scale-1", tcp, "dravenley-simulator"), scripted(line)));
    ASSERT_TRUE(runtime.start("scale-1"));
    ASSERT_TRUE(line->wait_for_read());
    EXPECT_EQ(line->read_timeouts().front(), c.slice);
  }
}

bytes::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Tells three outcomes apart: no answer at all (the empty optional), success, and the text of the
// error the worker answered with.
std::string text_of(const std::optional<error::Status>& answer) {
  if (!answer) return "no answer";
  return *answer ? "ok" : answer->error().text();
}

TEST_F(Worker, WritesCommandsAndAnswersTheirSenders) {
  start(scripted_config());
  // A command sent before the connection is up could be answered with "the transport is not open".
  events_until_state(*events_, Kind::Connected);
  EXPECT_EQ(text_of(runtime_->TEST_send_command("scale-1", "tare", bytes_of("T\r\n"))), "ok");
  EXPECT_EQ(line_->writes(), std::vector<std::string>{"T\r\n"});
  EXPECT_EQ(diagnostics().counters.bytes_tx, 3u);
  EXPECT_EQ(diagnostics().monitor.back().note, "command `tare`");
  EXPECT_EQ(diagnostics().monitor.back().direction, MonitorDirection::Tx);

  line_->fail_next_write(TransportError::WriteTimeout{1000ms});
  EXPECT_EQ(text_of(runtime_->TEST_send_command("scale-1", "tare", bytes_of("T\r\n"))), "write timed out after 1s");
  EXPECT_EQ(notes().back(), "command `tare`: write failed: write timed out after 1s");
  line_->send("P+000001\r\n");  // the connection stayed up
  // Receiving alone, without Disconnected or Reconnecting, shows that a write timeout fails the
  // command but keeps the link.
  EXPECT_EQ(states_of(until_reading()), std::vector<DeviceState>{Kind::Receiving});

  // Any I/O error here, unlike the timeout above, costs the connection: the sender gets the error
  // and the worker then reconnects.
  line_->fail_next_write(error::IoError(std::error_code(), "the adapter is gone"));
  EXPECT_EQ(text_of(runtime_->TEST_send_command("scale-1", "zero", bytes_of("Z\r\n"))),
            "I/O error: the adapter is gone");
  const auto events = events_until_state(*events_, Kind::Connected);
  EXPECT_EQ(states_of(events), (std::vector<DeviceState>{Kind::Disconnected, Kind::Reconnecting, Kind::Connected}));
  EXPECT_EQ(line_->opens(), 2);
  // Still the 3 bytes of the first command: failed writes are not counted.
  EXPECT_EQ(diagnostics().counters.bytes_tx, 3u);
}

TEST_F(Worker, AnswersCommandsWhileClosedWithNotOpen) {
  line_->fail_opens(-1);
  DeviceConfig config = scripted_config();
  config.reconnect = {60'000, 60'000, 2, {}};
  runtime_.emplace(registry_with());  // real time: the back-off lasts a minute
  events_.emplace(runtime_->subscribe("scale-1"));
  ASSERT_TRUE(runtime_->add_device_with_transport(config, scripted(line_)));
  ASSERT_TRUE(runtime_->start("scale-1"));
  // Once OpenFailed is out, the worker is in its one-minute back-off, so the command has to be
  // answered during that wait and not after it.
  events_until(*events_, [](const DeviceEvent& event) { return event.kind() == DeviceEvent::Kind::OpenFailed; });
  EXPECT_EQ(text_of(runtime_->TEST_send_command("scale-1", "tare", bytes_of("T\r\n"))), "the transport is not open");
  EXPECT_TRUE(line_->writes().empty());
}

TEST_F(Worker, StopEndsALongBackOffAtOnce) {
  line_->fail_opens(-1);
  DeviceConfig config = scripted_config();
  config.reconnect = {60'000, 60'000, 2, {}};
  runtime_.emplace(registry_with());  // real time: the back-off would last a minute
  events_.emplace(runtime_->subscribe("scale-1"));
  ASSERT_TRUE(runtime_->add_device_with_transport(config, scripted(line_)));
  ASSERT_TRUE(runtime_->start("scale-1"));
  events_until(*events_, [](const DeviceEvent& event) { return event.kind() == DeviceEvent::Kind::OpenFailed; });
  ASSERT_TRUE(runtime_->shutdown());  // within 5 s only because the wait woke
  EXPECT_EQ(diagnostics().state, DeviceState(Kind::Stopped));
  EXPECT_EQ(notes().back(), "open failed: could not open scripted: refused");  // no "stopped" note
  // The subscription outlives the shutdown: events queued before it, and the final Stopped, can
  // still be received.
  EXPECT_EQ(states_of(events_until_state(*events_, Kind::Stopped)).back(), DeviceState(Kind::Stopped));
}

}  // namespace
}  // namespace brv_weigh::runtime
