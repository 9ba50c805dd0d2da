// Adding, starting and stopping devices, subscriptions and diagnostics.
#include "brv_weigh/runtime/runtime.h"

#include <gtest/gtest.h>

#include "runtime_test_support.h"

namespace brv_weigh::runtime {
namespace {

using namespace testing;
using Kind = DeviceState::Kind;

// Turns success and failure into one string, so a table can compare both in the same column.
std::string text_of(const error::Status& status) { return status ? "ok" : status.error().text(); }

// A queue gets its size when the subscription is made. The early one finds no device yet and keeps
// 256 even after the device is added with 8. Only a later subscription to that very device gets 8;
// one to everything, or to an id not added, has 256.
TEST(Runtime, SubscriptionQueueTakesTheDevicesSizeOnceAdded) {
  Runtime runtime(registry_with());
  Subscription early = runtime.subscribe("scale-1");
  DeviceConfig config = scripted_config();
  config.event_queue = 8;
  ASSERT_TRUE(runtime.add_device_with_transport(config, scripted(std::make_shared<ScriptedLine>())));
  Subscription late = runtime.subscribe("scale-1");
  Subscription everything = runtime.subscribe(std::nullopt);
  Subscription other = runtime.subscribe("scale-2");
  EXPECT_EQ(early.capacity(), 256u);
  EXPECT_EQ(late.capacity(), 8u);
  EXPECT_EQ(everything.capacity(), 256u);
  EXPECT_EQ(other.capacity(), 256u);
}

TEST(Runtime, RefusesWhatCannotBeAdded) {
  Runtime runtime(registry_with());
  // These devices set up the clashes below. The serial path and the UDP bind address each get an
  // owner, while the TCP address does not, since many devices may connect out to the same one.
  ASSERT_TRUE(runtime.add_device(DeviceConfig("serial-a", transport::SerialConfig("/dev/ttyTEST0", 9600),
                                              "dravenley-simulator")));
  ASSERT_TRUE(runtime.add_device(DeviceConfig("udp-a", transport::UdpConfig("0.0.0.0:5001", "10.0.0.9:5001"),
                                              "dravenley-simulator")));
  ASSERT_TRUE(runtime.add_device(DeviceConfig("tcp-a", transport::TcpConfig("10.0.0.5:4001"), "dravenley-simulator")));

  DeviceConfig versioned("versioned", transport::TcpConfig("10.0.0.5:4001"), "dravenley-simulator");
  // The built-in profile has version 1, so asking for 7 must fail even though the id is known.
  versioned.profile_version = 7;
  DeviceConfig bad_settings = scripted_config("bad");
  bad_settings.event_queue = 0;
  // The calls run while the table is built, from top to bottom, so each result depends on the
  // devices added before it. A serial port is matched by its path alone: 19200 baud against 9600
  // still clashes. A device that brings its own transport is not held to the port rule, which is
  // why serial-c is accepted on a path already in use.
  const struct {
    const char* name;
    error::Status result;
    std::string text;
  } cases[] = {
      {"same serial port",
       runtime.add_device(DeviceConfig("serial-b", transport::SerialConfig("/dev/ttyTEST0", 19200), "dravenley-simulator")),
       "invalid configuration: device `serial-a` already uses serial:/dev/ttyTEST0; one port has one owner"},
      {"same UDP bind address",
       runtime.add_device(DeviceConfig("udp-b", transport::UdpConfig("0.0.0.0:5001", std::nullopt), "dravenley-simulator")),
       "invalid configuration: device `udp-a` already uses udp:0.0.0.0:5001; one port has one owner"},
      {"TCP has no port owner",
       runtime.add_device(DeviceConfig("tcp-b", transport::TcpConfig("10.0.0.5:4001"), "dravenley-simulator")), "ok"},
      {"same serial port with a transport of its own",
       runtime.add_device_with_transport(
           DeviceConfig("serial-c", transport::SerialConfig("/dev/ttyTEST0", 9600), "dravenley-simulator"),
           scripted(std::make_shared<ScriptedLine>())),
       "ok"},
      {"unknown profile", runtime.add_device(DeviceConfig("x", transport::TcpConfig("10.0.0.5:1"), "nope")),
       "no profile `nope`"},
      {"unknown version", runtime.add_device(versioned), "no profile `dravenley-simulator@7`"},
      {"id taken", runtime.add_device(DeviceConfig("tcp-a", transport::TcpConfig("10.0.0.6:1"), "dravenley-simulator")),
       "invalid configuration: device `tcp-a` already exists"},
      {"invalid settings", runtime.add_device_with_transport(bad_settings, scripted(std::make_shared<ScriptedLine>())),
       "invalid configuration: device `bad`: event_queue must be between 1 and 65536, got 0"},
      {"transport that cannot be built",
       runtime.add_device(DeviceConfig("serial-d", transport::SerialConfig("/dev/ttyTEST1", 0), "dravenley-simulator")),
       "invalid transport configuration: baud rate must be 1 to 4000000, got 0"},
      {"unknown device to start", runtime.start("ghost"), "unknown device `ghost`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_of(c.result), c.text);
  }
  const auto missing = runtime.diagnostics("ghost");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::Error::Kind::UnknownDevice);
}

// A device that was added but never started already has full diagnostics. Its configuration names
// no profile version, and the 1 shown is that of the profile found in the registry. With no
// reading yet the age is empty, not zero.
TEST(Runtime, DiagnosticsOfADeviceNotStarted) {
  Runtime runtime(registry_with());
  ASSERT_TRUE(runtime.add_device(DeviceConfig("scale-1", transport::TcpConfig("10.0.0.5:4001"), "dravenley-simulator")));
  const auto diagnostics = runtime.diagnostics("scale-1");
  ASSERT_TRUE(diagnostics);
  EXPECT_EQ(diagnostics->device, "scale-1");
  EXPECT_EQ(diagnostics->profile_id, "dravenley-simulator");
  EXPECT_EQ(diagnostics->profile_version, 1u);
  EXPECT_EQ(diagnostics->state, DeviceState(Kind::Stopped));
  EXPECT_FALSE(diagnostics->running);
  EXPECT_EQ(diagnostics->transport.kind, transport::TransportKind::Tcp);
  EXPECT_EQ(diagnostics->transport.endpoint, "10.0.0.5:4001");
  EXPECT_FALSE(diagnostics->last_reading_age_ms);
  EXPECT_EQ(diagnostics->counters, DeviceCounters{});
  EXPECT_TRUE(diagnostics->monitor.empty());
}

TEST(Runtime, ShutdownWithoutDevicesSucceedsAndClosesSubscriptions) {
  Runtime runtime(registry_with());
  // With no device filter and no worker to end it, this subscription can only be closed by the
  // shutdown itself.
  Subscription events = runtime.subscribe(std::nullopt);
  EXPECT_TRUE(runtime.shutdown());
  EXPECT_FALSE(events.recv_timeout(1h));  // closed and empty: at once
}

TEST(Runtime, StartingTwiceStartsOneWorker) {
  Runtime runtime(registry_with());
  auto line = std::make_shared<ScriptedLine>();
  Subscription events = runtime.subscribe("scale-1");
  ASSERT_TRUE(runtime.add_device_with_transport(scripted_config(), scripted(line)));
  ASSERT_TRUE(runtime.start("scale-1"));
  // Starting a running device succeeds and changes nothing, so callers need not check first.
  ASSERT_TRUE(runtime.start("scale-1"));
  events_until_state(events, Kind::Connected);
  // The count of opens is read once the worker has got as far as reading, so its own open is
  // surely included.
  ASSERT_TRUE(line->wait_for_read());
  EXPECT_EQ(line->opens(), 1);
  EXPECT_TRUE(runtime.diagnostics("scale-1")->running);
  EXPECT_TRUE(runtime.shutdown());
  // Diagnostics stay readable after shutdown, and the monitor keeps its records, with the stop as
  // the newest.
  const auto diagnostics = runtime.diagnostics("scale-1");
  EXPECT_EQ(diagnostics->state, DeviceState(Kind::Stopped));
  EXPECT_FALSE(diagnostics->running);
  EXPECT_EQ(diagnostics->monitor.back().note, "stopped");
}

TEST(Runtime, StartAfterAGiveUpReusesTheParkedTransport) {
  Runtime runtime(registry_with(), {.clock = std::make_shared<ManualClock>()});
  auto line = std::make_shared<ScriptedLine>();
  // One failing open against max_attempts of 1 makes the first run give up at once; the second
  // open of the same line then succeeds.
  line->fail_opens(1);
  Subscription events = runtime.subscribe("scale-1");
  DeviceConfig config = scripted_config();
  config.reconnect.max_attempts = 1;
  ASSERT_TRUE(runtime.add_device_with_transport(config, scripted(line)));
  ASSERT_TRUE(runtime.start("scale-1"));
  events_until_state(events, DeviceState::failed("gave up after 1 failed attempts to open: could not open scripted: refused"));
  // The failed state is published before the worker has quite ended. A start in that gap could
  // still find it running and do nothing, so the test waits until running is false.
  ASSERT_TRUE(eventually([&] { return !runtime.diagnostics("scale-1")->running; }));

  ASSERT_TRUE(runtime.start("scale-1"));  // the same scripted transport, which now opens
  const auto states = states_of(events_until_state(events, Kind::Connected));
  EXPECT_EQ(states, (std::vector<DeviceState>{Kind::Connecting, Kind::Connected}));
  // One open failed and one succeeded on the same line object, which shows that the transport was
  // kept and not built anew.
  EXPECT_EQ(line->opens(), 2);
  EXPECT_TRUE(runtime.shutdown());
}

TEST(Runtime, AWorkerThatThrowsEndsInErrorAndLosesItsTransport) {
  Runtime runtime(registry_with());
  auto line = std::make_shared<ScriptedLine>();
  // The exception is thrown inside the worker's read. It must end as a state of the device and not
  // leave the thread, where it would terminate the whole process.
  line->throw_on_read();
  Subscription events = runtime.subscribe("scale-1");
  ASSERT_TRUE(runtime.add_device_with_transport(scripted_config(), scripted(line)));
  ASSERT_TRUE(runtime.start("scale-1"));
  events_until_state(events, DeviceState::failed("the device thread panicked"));
  ASSERT_TRUE(eventually([&] { return !runtime.diagnostics("scale-1")->running; }));

  // Unlike after a give-up, the transport is lost with the thread, so a new start has nothing to
  // run on and is refused. The refusal leaves the failed state as it was.
  EXPECT_EQ(text_of(runtime.start("scale-1")),
            "invalid configuration: device `scale-1` lost its transport after a thread failure; add it again");
  EXPECT_EQ(runtime.diagnostics("scale-1")->state, DeviceState::failed("the device thread panicked"));
  EXPECT_TRUE(runtime.shutdown());
}

TEST(Runtime, ShutdownReportsAWorkerThatDoesNotStopAndCollectsItLater) {
  Runtime runtime(registry_with(), {.stop_timeout = std::chrono::milliseconds(50)});
  auto line = std::make_shared<ScriptedLine>();
  line->hang_reads();
  ASSERT_TRUE(runtime.add_device_with_transport(scripted_config(), scripted(line)));
  ASSERT_TRUE(runtime.start("scale-1"));
  // The worker must already hang in its read. If shutdown came earlier, the worker could see the
  // stop signal first and end in time, and no timeout would be reported.
  ASSERT_TRUE(line->wait_for_read());

  const auto stuck = runtime.shutdown();
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().kind(), error::Error::Kind::Timeout);
  EXPECT_EQ(stuck.error().text(), "stopping device `scale-1` timed out after 50ms");
  // A timeout does not drop the worker: the device still counts as running, and the runtime keeps
  // hold of it for a later shutdown.
  EXPECT_TRUE(runtime.diagnostics("scale-1")->running);

  line->release();
  // Once the read is released the worker can end, so calling shutdown again succeeds and the state
  // becomes Stopped.
  EXPECT_TRUE(runtime.shutdown());
  const auto diagnostics = runtime.diagnostics("scale-1");
  EXPECT_FALSE(diagnostics->running);
  EXPECT_EQ(diagnostics->state, DeviceState(Kind::Stopped));
}

TEST(Runtime, DestroyingLetsAStuckWorkerEndOnItsOwn) {
  auto line = std::make_shared<ScriptedLine>();
  line->hang_reads();
  {
    // The destructor runs at the end of this block and waits only for the short stop timeout, so a
    // hanging read cannot hold it up. The worker outlives the runtime here, and so must not depend
    // on anything the runtime alone owns.
    Runtime runtime(registry_with(), {.stop_timeout = std::chrono::milliseconds(20)});
    Subscription events = runtime.subscribe(std::nullopt);
    ASSERT_TRUE(runtime.add_device_with_transport(scripted_config(), scripted(line)));
    ASSERT_TRUE(runtime.start("scale-1"));
    ASSERT_TRUE(line->wait_for_read());
  }
  line->release();  // the detached worker sees its stop signal and ends
  // The transport shares ownership of the line. A count of 1 means that only the test still holds
  // it, so the worker has ended and released its transport.
  ASSERT_TRUE(eventually([&] { return line.use_count() == 1; }));
}

TEST(Runtime, StopWakesAWorkerInsideABlockingOpen) {
  Runtime runtime(registry_with());
  auto line = std::make_shared<ScriptedLine>();
  line->block_opens();
  Subscription events = runtime.subscribe("scale-1");
  ASSERT_TRUE(runtime.add_device_with_transport(scripted_config(), scripted(line)));
  ASSERT_TRUE(runtime.start("scale-1"));
  events_until_state(events, Kind::Connecting);
  // Connecting is published before the open is called, so the state alone does not show that the
  // worker is blocked. Waiting for the count of opens makes sure that the stop meets an open under
  // way.
  ASSERT_TRUE(eventually([&] { return line->opens() == 1; }));
  ASSERT_TRUE(runtime.shutdown());  // within the 5 s only because the open woke
  const auto diagnostics = runtime.diagnostics("scale-1");
  EXPECT_EQ(diagnostics->state, DeviceState(Kind::Stopped));
  EXPECT_TRUE(diagnostics->monitor.empty());  // a cancelled open is no failed attempt
}

}  // namespace
}  // namespace brv_weigh::runtime
