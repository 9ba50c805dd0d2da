// File: runtime/device_shared.h (private to the library)
//
// `DeviceShared`: what the runtime and a device's worker share for one device: its id, its
// validated settings, the profile it runs, the runtime's subscriber list, the counters (atomic),
// the raw monitor, the state (under its own lock) and the latest reading with its time and
// generation (under one more lock, with a condition that wakes every waiter on each store).
//
// Thread-safety: every operation may be called from any thread. The state lock, the monitor lock
// and the latest-reading lock are leaves and never held together; the state lock is released
// before the State event is published (which takes the subscriber list's lock, then each
// queue's).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "brv_weigh/instant.h"
#include "brv_weigh/protocol/pipeline.h"
#include "brv_weigh/reading.h"
#include "brv_weigh/runtime/clock.h"
#include "brv_weigh/runtime/device_config.h"
#include "brv_weigh/runtime/events.h"
#include "brv_weigh/runtime/monitor.h"
#include "runtime/subscriber_queue.h"

namespace brv_weigh::runtime::internal {

// The counters of one device as atomic integers, each increased with single atomic additions.
struct AtomicCounters {
  std::atomic<std::uint64_t> bytes_rx{0};
  std::atomic<std::uint64_t> bytes_tx{0};
  std::atomic<std::uint64_t> frames_valid{0};
  std::atomic<std::uint64_t> frames_invalid{0};
  std::atomic<std::uint64_t> checksum_failures{0};
  std::atomic<std::uint64_t> parse_failures{0};
  std::atomic<std::uint64_t> timeouts{0};
  std::atomic<std::uint64_t> reconnects{0};
  std::atomic<std::uint64_t> events_dropped{0};
  std::atomic<std::uint64_t> readings{0};

  // Each counter read on its own.
  DeviceCounters snapshot() const;
};

inline void add(std::atomic<std::uint64_t>& counter, std::uint64_t amount = 1) {
  counter.fetch_add(amount, std::memory_order_relaxed);
}

// The same for a counter that only the device's worker thread writes (the frame counters): a
// plain load and store, which readers still see whole, without the cost of a locked addition.
inline void add_from_worker(std::atomic<std::uint64_t>& counter, std::uint64_t amount = 1) {
  counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

// The device's latest reading as it was stored: a copy of the reading, the monotonic time it was
// stored at and the generation, which grows by one with every stored reading (the first is 1).
struct LatestReading {
  reading::Reading reading;
  Instant at{};
  std::uint64_t generation = 0;
};

class DeviceShared {
 public:
  // REQUIRES: `config` passed validate().
  DeviceShared(DeviceConfig config, std::shared_ptr<const protocol::Pipeline> pipeline,
               std::shared_ptr<SubscriberList> subscribers, std::shared_ptr<const Clock> clock);

  const std::string& id() const noexcept { return config_.id; }
  const DeviceConfig& config() const noexcept { return config_; }
  // The registered profile the device runs; shared read-only, decoding takes no lock.
  const protocol::Pipeline& pipeline() const noexcept { return *pipeline_; }
  const Clock& clock() const noexcept { return *clock_; }
  AtomicCounters& counters() noexcept { return counters_; }
  const AtomicCounters& counters() const noexcept { return counters_; }

  DeviceState state() const;
  // Stores `next` unless it equals the current state; on a change publishes State afterwards.
  void change_state(DeviceState next);

  // Delivers `event` to every matching subscriber queue; counts the events that full queues
  // dropped in `events_dropped`.
  void publish(const DeviceEvent& event);
  // The same for a Reading event of `reading`, copied only into the queues that want it.
  void publish(const reading::Reading& reading);

  // Records into the raw monitor, stamped with the clock's wall time, or with `at` when the caller
  // has just read it.
  void record(MonitorDirection direction, bytes::ByteView data, std::string_view note);
  void record(MonitorDirection direction, bytes::ByteView data, std::string_view note, WallTime at);
  // Records a received frame that decoded to `reading` (DeviceMonitor::record_decoded).
  void record_decoded(bytes::ByteView frame, const reading::Reading& reading, WallTime at) {
    monitor_.record_decoded(frame, reading, at);
  }
  std::vector<MonitorRecord> monitor_records() const { return monitor_.records(); }

  // Hands a decoded reading on: stores a copy of it as the latest reading with the monotonic `at`,
  // adds one to the generation and wakes every waiter, then publishes the reading as a Reading
  // event to the queues that want it. Once a reading has been stored, a store of the same shape
  // reuses its memory.
  void hand_on(const reading::Reading& reading, Instant at);
  // When the latest reading was stored; none before the first.
  std::optional<Instant> latest_reading_at() const;
  // A copy of the latest reading; none before the first.
  std::optional<LatestReading> latest_reading() const;
  // Waits until a reading newer than `generation` is stored, at most `timeout`; that reading, or
  // none when the time ran out.
  std::optional<LatestReading> wait_for_reading(std::uint64_t generation, std::chrono::milliseconds timeout) const;

 private:
  const DeviceConfig config_;
  const std::shared_ptr<const protocol::Pipeline> pipeline_;
  const std::shared_ptr<SubscriberList> subscribers_;
  const std::shared_ptr<const Clock> clock_;
  AtomicCounters counters_;
  DeviceMonitor monitor_;

  mutable std::mutex state_mutex_;
  DeviceState state_;  // guarded by state_mutex_
  // state_.kind, written under state_mutex_: a change to the kind the state already has (other
  // than Error, whose text may differ) is known to change nothing without taking the lock.
  std::atomic<DeviceState::Kind> state_kind_;

  mutable std::mutex latest_mutex_;
  mutable std::condition_variable latest_stored_;  // signalled to all waiters on every store
  LatestReading latest_;                           // guarded by latest_mutex_; generation 0: none yet
};

}  // namespace brv_weigh::runtime::internal
