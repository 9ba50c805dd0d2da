/*
 * Carries one device's data from its worker to those who read it. A decoded reading is first
 * stored as the latest one, which wakes the waiters, and then goes to the subscriber queues; state
 * changes follow the same pattern of storing under a lock and publishing after it. Events that the
 * queues drop are added to the device's own counters.
 */
#include "runtime/device_shared.h"

namespace brv_weigh::runtime::internal {

DeviceCounters AtomicCounters::snapshot() const {
  const auto read = [](const std::atomic<std::uint64_t>& counter) { return counter.load(std::memory_order_relaxed); };
  // The values fill DeviceCounters by position, so their order here must match the order of its
  // fields. The loads are relaxed and separate: a snapshot taken while a frame is handled may show
  // its bytes but not yet its reading.
  return DeviceCounters{read(bytes_rx),          read(bytes_tx),       read(frames_valid), read(frames_invalid),
                        read(checksum_failures), read(parse_failures), read(timeouts),     read(reconnects),
                        read(events_dropped),    read(readings)};
}

DeviceShared::DeviceShared(DeviceConfig config, std::shared_ptr<const protocol::Pipeline> pipeline,
                           std::shared_ptr<SubscriberList> subscribers, std::shared_ptr<const Clock> clock)
    : config_(std::move(config)),
      pipeline_(std::move(pipeline)),
      subscribers_(std::move(subscribers)),
      clock_(std::move(clock)),
      monitor_(config_.id, config_.diagnostics.monitor_capacity, config_.diagnostics.monitor_max_bytes),
      state_(DeviceState::Kind::Stopped),
      state_kind_(DeviceState::Kind::Stopped) {}

DeviceState DeviceShared::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void DeviceShared::change_state(DeviceState next) {
  // The frame handler asks for Receiving on every decoded frame; from the second one on, this
  // check ends the call after one atomic load. Error goes on to the full comparison, since two
  // errors may differ in text.
  if (next.kind != DeviceState::Kind::Error && state_kind_.load() == next.kind) return;
  {
    std::lock_guard lock(state_mutex_);
    if (state_ == next) return;
    state_ = next;
    state_kind_ = next.kind;
  }
  publish(DeviceEvent::State{id(), std::move(next)});
}

void DeviceShared::publish(const DeviceEvent& event) {
  if (const std::size_t dropped = subscribers_->publish(event); dropped > 0) add(counters_.events_dropped, dropped);
}

void DeviceShared::publish(const reading::Reading& reading) {
  if (const std::size_t dropped = subscribers_->publish(reading); dropped > 0) add(counters_.events_dropped, dropped);
}

void DeviceShared::record(MonitorDirection direction, bytes::ByteView data, std::string_view note) {
  // With the monitor switched off this saves reading the clock; the overload below leaves that
  // check to the monitor.
  if (monitor_.capacity() == 0) return;
  monitor_.record(direction, data, note, clock_->now());
}

void DeviceShared::record(MonitorDirection direction, bytes::ByteView data, std::string_view note, WallTime at) {
  monitor_.record(direction, data, note, at);
}

void DeviceShared::hand_on(const reading::Reading& reading, Instant at) {
  {
    std::lock_guard lock(latest_mutex_);
    latest_.reading = reading;
    latest_.at = at;
    ++latest_.generation;
  }
  // The store is complete before the wake-up and the event, so a subscriber that reacts to the
  // event finds this reading or a newer one.
  latest_stored_.notify_all();
  publish(reading);
}

std::optional<Instant> DeviceShared::latest_reading_at() const {
  std::lock_guard lock(latest_mutex_);
  if (latest_.generation == 0) return std::nullopt;
  return latest_.at;
}

std::optional<LatestReading> DeviceShared::latest_reading() const {
  std::lock_guard lock(latest_mutex_);
  if (latest_.generation == 0) return std::nullopt;
  return latest_;
}

std::optional<LatestReading> DeviceShared::wait_for_reading(std::uint64_t generation,
                                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(latest_mutex_);
  // A newer reading that is already stored answers at once. Readings in between are skipped: a
  // caller that passes 4 while 5 and 6 are stored gets 6.
  if (!latest_stored_.wait_for(lock, timeout, [&] { return latest_.generation > generation; })) return std::nullopt;
  return latest_;
}

}  // namespace brv_weigh::runtime::internal
