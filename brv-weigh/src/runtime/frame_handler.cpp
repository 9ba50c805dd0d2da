/*
 * Turns the bytes of each read into readings. take() feeds the framer, which calls back on_frame()
 * and on_discard() on the same thread before push or flush returns; these use the instants and the
 * count that take() has set up. begin_connection() must run before the bytes of a new connection,
 * or leftovers of the old one would be joined to them.
 */
#include "runtime/frame_handler.h"

#include <fmt/format.h>

#include <utility>

namespace brv_weigh::runtime::internal {
std::expected<FrameHandler, std::string> FrameHandler::create(DeviceShared& device, bool drop_joined_first_frame) {
  auto framer = framing::Framer::create(device.pipeline().profile().framing);
  if (!framer) return std::unexpected(framer.error().text());
  return FrameHandler(device, std::move(*framer), drop_joined_first_frame);
}

FrameHandler::FrameHandler(DeviceShared& device, framing::Framer framer, bool drop_joined_first_frame)
    : device_(&device),
      clock_(&device.clock()),
      framer_(std::move(framer)),
      drop_joined_first_frame_(drop_joined_first_frame) {
  const protocol::Profile& profile = device.pipeline().profile();
  if (profile.stability) {
    // Without an estimator, on_frame() hands on the reading with the stability that decoding gave
    // it.
    if (auto estimator = stability::StabilityEstimator::create(*profile.stability)) {
      estimator_.emplace(std::move(*estimator));
    }
  }
}

void FrameHandler::begin_connection() {
  if (estimator_) estimator_->reset();
  last_reading_at_.reset();
  first_frame_ = true;
  last_discard_.reset();
  framer_.reset();
}

std::size_t FrameHandler::take(bytes::ByteView bytes) {
  readings_ = 0;
  if (!bytes.empty()) {
    add(device_->counters().bytes_rx, bytes.size());
    received_at_ = clock_->monotonic();
    stamped_at_.reset();
    framer_.push(bytes, received_at_, *this);
  }
  // Runs after an empty read too, because silence can complete or expire a frame. The clock is
  // read again since decoding the pushed frames took time, and frames that come out of the flush
  // get a new wall time as well.
  received_at_ = clock_->monotonic();
  stamped_at_.reset();
  framer_.flush(received_at_, *this);
  return readings_;
}

void FrameHandler::on_discard(const framing::Discard& discard) {
  // Three discards of one reason in a row make one count and one record, which names the bytes of
  // the first alone. A frame or another reason in between starts a new run.
  if (last_discard_ != discard.reason) {
    add(device_->counters().frames_invalid);
    device_->record(MonitorDirection::Rx, {},
                    fmt::format("discarded {} bytes: {}", discard.bytes, framing::text(discard.reason)));
  }
  last_discard_ = discard.reason;
}

void FrameHandler::on_frame(bytes::ByteView frame) {
  DeviceShared& device = *device_;
  last_discard_.reset();
  // Cleared by the first frame whether it decodes or not, so at most one frame per connection gets
  // the lenient treatment below.
  const bool first = std::exchange(first_frame_, false);
  const Instant received_at = received_at_;
  if (!stamped_at_) stamped_at_ = clock_->now();
  const WallTime stamped_at = *stamped_at_;
  const auto decoded = device.pipeline().decode_into(frame, device.id(), stamped_at, reading_);
  AtomicCounters& counters = device.counters();

  if (!decoded && first && drop_joined_first_frame_) {
    add(counters.frames_invalid);
    device.record(MonitorDirection::Rx, frame,
                  fmt::format("discarded the first frame of the connection, probably joined mid-frame: {}",
                              decoded.error().text()),
                  stamped_at);
    return;
  }
  // Counts frames that the framer cut out whole, even if decoding refuses them next; a refused
  // frame is therefore in frames_valid and also in one of the two failure counters.
  add_from_worker(counters.frames_valid);
  if (!decoded) {
    add(decoded.error().kind() == error::Error::Kind::Checksum ? counters.checksum_failures
                                                               : counters.parse_failures);
    const std::string reason = decoded.error().text();
    device.record(MonitorDirection::Rx, frame, reason, stamped_at);
    device.publish(DeviceEvent::Rejected{device.id(), reason});
    return;
  }

  // Must come before the monitor and the hand-on, so that the stored and published reading already
  // has the software judgement.
  if (estimator_) estimator_->update(reading_, received_at);
  device.record_decoded(frame, reading_, stamped_at);
  last_reading_at_ = received_at;
  ++readings_;
  device.change_state(DeviceState::Kind::Receiving);
  add_from_worker(counters.readings);
  device.hand_on(reading_, received_at);
}

}  // namespace brv_weigh::runtime::internal
