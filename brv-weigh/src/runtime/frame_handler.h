// File: runtime/frame_handler.h (private to the library)
//
// `FrameHandler`: what a device's worker does with the bytes of every read. It cuts them into
// frames with the profile's framer, decodes each frame, judges stability in software where the
// profile asks, and hands the reading on through the device's shared state: the counters, the raw
// monitor, the state Receiving, the latest reading and the subscribers' Reading events. A refused
// frame is counted, recorded and published as Rejected; a run of framer discards of one reason
// makes one count and one record.
//
// Every frame is decoded into the one reading the handler keeps: once the reading has had a
// frame's shape and the monitor's ring is full, a frame that decodes allocates nothing unless a
// subscriber queue takes a copy of its reading. The frames of one read share its instants: the
// monotonic one of the read, and one wall-clock time read before the first of them is decoded.
//
// Thread-safety: owned by the one thread that runs the device's worker (or a benchmark).
//
//   auto handler = FrameHandler::create(shared, /*drop_joined_first_frame=*/true);
//   handler->begin_connection();
//   if (handler->take(bytes::ByteView(buffer).first(count)) > 0) response_deadline.reset();
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "brv_weigh/framing.h"
#include "brv_weigh/reading.h"
#include "brv_weigh/stability.h"
#include "runtime/device_shared.h"

namespace brv_weigh::runtime::internal {

class FrameHandler final : public framing::FrameSink {
 public:
  // A handler for the profile `device` runs; the framer's error text when its framing section
  // cannot build a framer. With `drop_joined_first_frame`, a connection's first frame that does not
  // decode counts as joined mid-frame: it is recorded and dropped, not refused.
  [[nodiscard]] static std::expected<FrameHandler, std::string> create(DeviceShared& device,
                                                                        bool drop_joined_first_frame);

  FrameHandler(FrameHandler&&) = default;

  // Forgets what the old connection left: bytes in the framer, the software stability judgement,
  // the first-frame rule and the last discard reason.
  void begin_connection();

  // The bytes of one read (none after a read that timed out): counted in bytes_rx, pushed through
  // the framer stamped with the monotonic clock, then the framer's silence and timeout rules run.
  // Answers how many readings were handed on.
  std::size_t take(bytes::ByteView bytes);

  // When the last reading was handed on; none before the first of this connection.
  std::optional<Instant> last_reading_at() const noexcept { return last_reading_at_; }

  void on_frame(bytes::ByteView frame) override;
  void on_discard(const framing::Discard& discard) override;

 private:
  FrameHandler(DeviceShared& device, framing::Framer framer, bool drop_joined_first_frame);

  DeviceShared* device_;
  const Clock* clock_;
  framing::Framer framer_;
  std::optional<stability::StabilityEstimator> estimator_;
  bool drop_joined_first_frame_;

  // Per connection.
  std::optional<Instant> last_reading_at_;
  bool first_frame_ = true;
  std::optional<framing::DiscardReason> last_discard_;
  std::size_t readings_ = 0;  // handed on during the current take()

  // The instants of the frames of the current push or flush; the wall time is read at its first frame.
  Instant received_at_{};
  std::optional<WallTime> stamped_at_;

  reading::Reading reading_;  // reused for every frame
};

}  // namespace brv_weigh::runtime::internal
