// The worker's frame handler on its own: every reading it hands on is the one the pipeline's
// decode makes of the same frame, whatever came before it, and a steady stream of frames costs no
// allocation at all.
#include "runtime/frame_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/registry.h"
#include "brv_weigh/transport/config.h"
#include "allocation_counter.h"
#include "runtime/subscriber_queue.h"

namespace brv_weigh::runtime::internal {
namespace {

struct Device {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<SubscriberList> subscribers = std::make_shared<SubscriberList>();
  std::shared_ptr<const protocol::Pipeline> pipeline;
  std::shared_ptr<DeviceShared> shared;

  Device() {
    protocol::Registry registry;
    EXPECT_TRUE(registry.import_json(protocol::builtin_simulator_profile_json()));
    pipeline = registry.get("dravenley-simulator");
    DeviceConfig config("scale-1", transport::TcpConfig("127.0.0.1:4001"), "dravenley-simulator");
    EXPECT_TRUE(config.validate());
    shared = std::make_shared<DeviceShared>(std::move(config), pipeline, subscribers, clock);
  }
};

bytes::ByteView view_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void expect_same(const reading::Reading& got, const reading::Reading& want) {
  EXPECT_EQ(got.device, want.device);
  EXPECT_EQ(got.profile_id, want.profile_id);
  EXPECT_EQ(got.profile_version, want.profile_version);
  EXPECT_EQ(got.timestamp, want.timestamp);
  EXPECT_EQ(got.raw, want.raw);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.value, want.value);
  EXPECT_EQ(got.unit, want.unit);
  EXPECT_EQ(got.unit_text, want.unit_text);
  EXPECT_EQ(got.normalized_kg, want.normalized_kg);
  EXPECT_EQ(got.gross, want.gross);
  EXPECT_EQ(got.net, want.net);
  EXPECT_EQ(got.tare, want.tare);
  EXPECT_EQ(got.mode, want.mode);
  EXPECT_EQ(got.flags, want.flags);
  EXPECT_EQ(got.stability, want.stability);
  EXPECT_EQ(got.stability_source, want.stability_source);
}

// The next event that is not a change of state.
std::optional<DeviceEvent> next_event(SubscriberQueue& queue) {
  for (;;) {
    auto event = queue.pop(std::chrono::seconds(0));
    if (!event || event->kind() != DeviceEvent::Kind::State) return event;
  }
}

// Frames of every shape the simulator sends, each after one of another shape, and refused frames
// between them: a reading is never left holding a part of the one before.
TEST(FrameHandler, HandsOnTheReadingDecodeMakesOfEachFrame) {
  Device device;
  auto queue = std::make_shared<SubscriberQueue>(std::nullopt, 1024);
  device.subscribers->add(queue);
  auto handler = FrameHandler::create(*device.shared, true);
  ASSERT_TRUE(handler);
  handler->begin_connection();

  const std::vector<std::string> frames = {
      "P+058870", "A error 05", "@+049450", "H+^^^^^^", "T+000000", "X+12",     "p+036000",
      "H-UUUUUU", "A error 7",  "P-000120", "P+058870", "A error 05"};
  std::string stream;
  for (const auto& frame : frames) stream += frame + "\r\n";
  device.clock->advance(std::chrono::seconds(3));
  const WallTime stamped_at = device.clock->now();
  handler->take(view_of(stream));

  std::size_t readings = 0;
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame);
    auto want = device.pipeline->decode(view_of(frame), "scale-1", stamped_at);
    auto event = next_event(*queue);
    ASSERT_TRUE(event);
    if (want) {
      ++readings;
      const auto* got = event->get_if<DeviceEvent::Reading>();
      ASSERT_NE(got, nullptr);
      expect_same(got->reading, *want);
    } else {
      const auto* got = event->get_if<DeviceEvent::Rejected>();
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->reason, want.error().text());
    }
  }
  EXPECT_FALSE(next_event(*queue));
  EXPECT_EQ(device.shared->counters().snapshot().readings, readings);
}

// Every reading handed on is stored as the device's latest, with the time of its read and a
// generation one above the last; a refused frame leaves the latest reading as it was.
TEST(FrameHandler, StoresEachReadingAsTheLatestWithItsTimeAndGeneration) {
  Device device;
  auto handler = FrameHandler::create(*device.shared, false);
  ASSERT_TRUE(handler);
  handler->begin_connection();
  EXPECT_FALSE(device.shared->latest_reading());
  EXPECT_FALSE(device.shared->latest_reading_at());

  struct Case {
    const char* frame;
    std::uint64_t generation;  // after the frame
    const char* stored;        // the frame whose reading is the latest after it
  } cases[] = {
      {"P+058870", 1, "P+058870"},   {"A error 05", 2, "A error 05"}, {"X+12", 2, "A error 05"},
      {"@+049450", 3, "@+049450"},   {"H+^^^^^^", 4, "H+^^^^^^"},     {"T+000000", 5, "T+000000"},
      {"P+05887", 5, "T+000000"},    {"P-000120", 6, "P-000120"},
  };
  Instant stored_at{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    device.clock->advance(std::chrono::milliseconds(250));
    const WallTime stamped_at = device.clock->now();
    const bool decodes = device.pipeline->decode(view_of(c.frame), "scale-1", stamped_at).has_value();
    if (decodes) stored_at = device.clock->monotonic();
    handler->take(view_of(std::string(c.frame) + "\r\n"));

    const auto latest = device.shared->latest_reading();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->generation, c.generation);
    EXPECT_EQ(latest->at, stored_at);
    EXPECT_EQ(device.shared->latest_reading_at(), stored_at);
    EXPECT_EQ(std::string(latest->reading.raw.begin(), latest->reading.raw.end()), c.stored);
    if (decodes) expect_same(latest->reading, *device.pipeline->decode(view_of(c.frame), "scale-1", stamped_at));
  }
}

// A thread waiting for a reading newer than the one it has is woken by the next store.
TEST(FrameHandler, StoringAReadingWakesEveryWaiter) {
  Device device;
  auto handler = FrameHandler::create(*device.shared, false);
  ASSERT_TRUE(handler);
  handler->begin_connection();
  handler->take(view_of("P+058870\r\n"));
  ASSERT_EQ(device.shared->latest_reading()->generation, 1u);

  std::vector<std::optional<LatestReading>> woken(3);
  std::vector<std::thread> waiters;
  for (auto& slot : woken) {
    waiters.emplace_back([&device, &slot] { slot = device.shared->wait_for_reading(1, std::chrono::minutes(5)); });
  }
  handler->take(view_of("P-000120\r\n"));
  for (auto& waiter : waiters) waiter.join();
  for (const auto& got : woken) {
    ASSERT_TRUE(got);
    EXPECT_EQ(got->generation, 2u);
    EXPECT_EQ(std::string(got->reading.raw.begin(), got->reading.raw.end()), "P-000120");
  }
  // Nothing newer than the latest: the wait ends empty when its time runs out.
  EXPECT_FALSE(device.shared->wait_for_reading(2, std::chrono::milliseconds(0)));
}

// Once the monitor's ring is full and the reading has had its shape, a read of steady frames
// decodes, records, stores and publishes them without one allocation.
TEST(FrameHandler, SteadyFramesAllocateNothing) {
  Device device;
  auto handler = FrameHandler::create(*device.shared, true);
  ASSERT_TRUE(handler);
  handler->begin_connection();

  std::string read;
  for (const char* frame : {"P+058870", "@+049450", "T+000000", "p+036000", "P-000120"}) read += std::string(frame) + "\r\n";
  while (read.size() < 1000) read += read;
  for (int i = 0; i < 40; ++i) handler->take(view_of(read));  // fills the monitor's 256 records

  const auto before = device.shared->counters().snapshot().readings;
  brv_weigh::testing::AllocationCount count;
  const std::size_t handed_on = handler->take(view_of(read));
  EXPECT_EQ(count.stop(), 0u);
  EXPECT_EQ(handed_on, read.size() / 10);
  EXPECT_EQ(device.shared->counters().snapshot().readings, before + handed_on);
  const auto records = device.shared->monitor_records();
  ASSERT_EQ(records.size(), 256u);
  EXPECT_EQ(records.back().note, "decoded -120 kg");
}

}  // namespace
}  // namespace brv_weigh::runtime::internal
