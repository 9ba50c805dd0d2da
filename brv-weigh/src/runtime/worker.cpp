#include "runtime/worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "brv_weigh/framing.h"
#include "runtime/frame_handler.h"
#include "runtime/thread_name.h"

namespace brv_weigh::runtime::internal {
namespace {

using namespace std::chrono_literals;
using transport::TransportError;

constexpr auto kMinReadSlice = std::chrono::milliseconds(10);
constexpr auto kMaxReadSlice = std::chrono::milliseconds(100);
constexpr auto kBackOffSlice = std::chrono::milliseconds(50);
constexpr std::size_t kReadBufferBytes = 1024;

std::uint64_t read_timeout_ms(const transport::TransportConfig& config) {
  return std::visit([](const auto& chosen) { return chosen.read_timeout_ms; }, config.value);
}

// How the worker asks a polled indicator for readings.
struct PollPlan {
  bytes::Bytes request;
  std::string label;  // "poll `{command}`"
  Instant::duration interval;
  Instant::duration response_timeout;
  std::uint64_t response_timeout_ms = 0;
  std::uint8_t retries = 0;
};

std::optional<PollPlan> poll_plan(const protocol::Profile& profile) {
  const auto* poll = profile.mode.get_if<protocol::CommMode::Poll>();
  if (!poll) return std::nullopt;
  const auto command =
      std::find_if(profile.commands.begin(), profile.commands.end(),
                   [&](const protocol::Command& candidate) { return candidate.name == poll->command; });
  // A registered profile always has the command its mode names.
  if (command == profile.commands.end()) return std::nullopt;
  return PollPlan{command->bytes,
                  fmt::format("poll `{}`", command->name),
                  saturating_millis(poll->interval_ms),
                  saturating_millis(poll->response_timeout_ms),
                  poll->response_timeout_ms,
                  poll->retries};
}

class DeviceWorker {
 public:
  explicit DeviceWorker(WorkerParts parts)
      : shared_(std::move(parts.shared)),
        device_(*shared_),
        clock_(device_.clock()),
        transport_(std::move(parts.transport)),
        commands_(std::move(parts.commands)),
        stop_(std::move(parts.stop)) {}
  DeviceWorker(const DeviceWorker&) = delete;
  DeviceWorker& operator=(const DeviceWorker&) = delete;

  std::unique_ptr<transport::Transport> run() {
    if (prepare()) connection_loop();
    transport_->close();
    transport_->set_cancel_signal(nullptr);
    return std::move(transport_);
  }

 private:
  // Builds the frame handler (framer, estimator, mid-frame rule), the read slice and the poll
  // plan. False when the framer cannot be built (the state is then Error).
  bool prepare() {
    const protocol::Profile& profile = device_.pipeline().profile();
    poll_ = poll_plan(profile);
    const bool mid_frame_rule = profile.framing.method.kind() == framing::FramingMethod::Kind::Delimiter && !poll_;
    auto frames = FrameHandler::create(device_, mid_frame_rule);
    if (!frames) {
      device_.change_state(DeviceState::failed(fmt::format("framer: {}", frames.error())));
      return false;
    }
    frames_.emplace(std::move(*frames));
    read_slice_ = read_slice(device_.config().transport, profile.framing);
    return true;
  }

  // Opens, runs and reopens the connection until a stop or a give-up.
  void connection_loop() {
    const ReconnectPolicy& policy = device_.config().reconnect;
    std::uint32_t failed_opens = 0;
    bool first_attempt = true;
    for (;;) {
      if (stop_->is_set()) return device_.change_state(DeviceState::Kind::Stopped);
      if (std::exchange(first_attempt, false)) {
        device_.change_state(DeviceState::Kind::Connecting);
      } else {
        add(device_.counters().reconnects);
      }

      if (auto opened = transport_->open(); !opened) {
        // An open cut short by the stop is no failure of the link.
        if (stop_->is_set()) return device_.change_state(DeviceState::Kind::Stopped);
        if (failed_opens < std::numeric_limits<std::uint32_t>::max()) ++failed_opens;
        const std::string reason = opened.error().text();
        note(fmt::format("open failed: {}", reason));
        if (policy.max_attempts && failed_opens >= *policy.max_attempts) {
          return device_.change_state(
              DeviceState::failed(fmt::format("gave up after {} failed attempts to open: {}", failed_opens, reason)));
        }
        device_.change_state(DeviceState::Kind::Reconnecting);
        const std::uint64_t delay_ms = policy.delay_ms(failed_opens);
        device_.publish(DeviceEvent::OpenFailed{device_.id(), reason, failed_opens, delay_ms});
        if (!back_off(delay_ms)) return device_.change_state(DeviceState::Kind::Stopped);
        continue;
      }

      failed_opens = 0;
      note("connected");
      device_.change_state(DeviceState::Kind::Connected);
      begin_connection();
      const std::optional<TransportError> lost = run_connected();
      transport_->close();
      if (!lost) {
        note("stopped");
        return device_.change_state(DeviceState::Kind::Stopped);
      }
      note(fmt::format("disconnected: {}", lost->text()));
      device_.change_state(DeviceState::Kind::Disconnected);
      device_.change_state(DeviceState::Kind::Reconnecting);
      if (!back_off(policy.delay_ms(0))) return device_.change_state(DeviceState::Kind::Stopped);
    }
  }

  // Waits `delay_ms` from now on the stop signal in slices of at most 50 ms, answering waiting
  // commands with NotOpen between slices. False when the stop signal ended the wait.
  bool back_off(std::uint64_t delay_ms) {
    const Instant deadline = clock_.monotonic() + saturating_millis(delay_ms);
    for (;;) {
      refuse_commands();
      if (stop_->is_set()) return false;
      const Instant now = clock_.monotonic();
      if (now >= deadline) return true;
      if (stop_->wait_until(clock_, std::min<Instant>(deadline, now + kBackOffSlice))) return false;
    }
  }

  void refuse_commands() {
    while (auto request = commands_->try_receive()) {
      if (request->reply) request->reply->send(std::unexpected(error::Error(TransportError::NotOpen{})));
    }
  }

  // The per-connection variables, reset at every successful open. The framer forgets the bytes
  // of the old connection too, so they never join the new connection's first bytes into a frame.
  void begin_connection() {
    frames_->begin_connection();
    next_poll_at_ = clock_.monotonic();
    response_deadline_.reset();
    retries_left_ = 0;
  }

  // One connection's passes. Answers the failure that lost the link, or none after a stop.
  std::optional<TransportError> run_connected() {
    for (;;) {
      if (stop_->is_set()) return std::nullopt;
      if (auto lost = write_commands()) return unless_stopped(std::move(*lost));
      if (poll_) {
        if (auto lost = poll_step()) return unless_stopped(std::move(*lost));
      }
      auto count = transport_->read(buffer_, read_timeout());
      if (!count) return unless_stopped(std::move(count.error()));
      // A reading answers the poll that asked for it.
      if (frames_->take(bytes::ByteView(buffer_).first(*count)) > 0) response_deadline_.reset();
      watch_silence();
    }
  }

  // A failure that a stop caused is no lost link.
  std::optional<TransportError> unless_stopped(TransportError failure) const {
    if (stop_->is_set()) return std::nullopt;
    return failure;
  }

  // Writes and flushes `bytes`; on success counts and records them with `label` as note, on
  // failure notes it.
  transport::TransportResult<void> write_labelled(bytes::ByteView bytes, const std::string& label) {
    auto written = transport_->write(bytes);
    if (written) written = transport_->flush();
    if (written) {
      add(device_.counters().bytes_tx, bytes.size());
      device_.record(MonitorDirection::Tx, bytes, label);
    } else {
      note(fmt::format("{}: write failed: {}", label, written.error().text()));
    }
    return written;
  }

  static bool loses_link(const TransportError& failure) { return failure.kind() != TransportError::Kind::WriteTimeout; }

  // Writes every waiting command. Answers the failure that lost the link, if one did.
  std::optional<TransportError> write_commands() {
    while (auto request = commands_->try_receive()) {
      auto written = write_labelled(request->bytes, fmt::format("command `{}`", request->name));
      if (request->reply) {
        if (written) {
          request->reply->send({});
        } else if (stop_->is_set()) {
          request->reply->send(std::unexpected(error::Error(error::Error::Cancelled{})));
        } else {
          request->reply->send(std::unexpected(error::Error(written.error())));
        }
      }
      if (!written && loses_link(written.error())) return written.error();
    }
    return std::nullopt;
  }

  // Sends a due poll request, or a retry, or gives the request up after its retries.
  std::optional<TransportError> poll_step() {
    const Instant now = clock_.monotonic();
    if (response_deadline_) {
      if (now < *response_deadline_) return std::nullopt;
      if (retries_left_ > 0) {
        --retries_left_;
        response_deadline_ = now + poll_->response_timeout;
        return send_poll();
      }
      add(device_.counters().timeouts);
      note(fmt::format("{}: no reading within {} ms", poll_->label, poll_->response_timeout_ms));
      response_deadline_.reset();
      return std::nullopt;
    }
    if (now < next_poll_at_) return std::nullopt;
    next_poll_at_ = now + poll_->interval;
    response_deadline_ = now + poll_->response_timeout;
    retries_left_ = poll_->retries;
    return send_poll();
  }

  std::optional<TransportError> send_poll() {
    auto written = write_labelled(poll_->request, poll_->label);
    if (!written && loses_link(written.error())) return written.error();
    return std::nullopt;
  }

  // The read slice, with a poll plan limited to the time left until the response deadline (or
  // the next poll), never below 1 ms.
  Instant::duration read_timeout() const {
    if (!poll_) return read_slice_;
    const Instant until = response_deadline_.value_or(next_poll_at_);
    const Instant::duration left = elapsed_since(clock_.monotonic(), until);
    return std::max<Instant::duration>(std::min(read_slice_, left), 1ms);
  }

  // A receiving device without a reading for longer than stale_after_ms becomes Stale, once.
  void watch_silence() {
    const std::optional<Instant> last_reading_at = frames_->last_reading_at();
    if (!last_reading_at) return;
    const auto silence = elapsed_since(*last_reading_at, clock_.monotonic());
    if (silence <= saturating_millis(device_.config().stale_after_ms)) return;
    if (device_.state() != DeviceState(DeviceState::Kind::Receiving)) return;
    note("no reading within stale_after_ms");
    device_.change_state(DeviceState::Kind::Stale);
  }

  void note(std::string_view text) { device_.record(MonitorDirection::Note, {}, text); }

  const std::shared_ptr<DeviceShared> shared_;  // keeps device_ alive while the worker runs
  DeviceShared& device_;
  const Clock& clock_;
  std::unique_ptr<transport::Transport> transport_;
  const std::shared_ptr<CommandChannel> commands_;
  const std::shared_ptr<StopSignal> stop_;

  std::optional<FrameHandler> frames_;
  Instant::duration read_slice_ = kMaxReadSlice;
  std::optional<PollPlan> poll_;
  std::array<std::uint8_t, kReadBufferBytes> buffer_{};

  // Per connection.
  Instant next_poll_at_{};
  std::optional<Instant> response_deadline_;
  std::uint8_t retries_left_ = 0;
};

}  // namespace

Instant::duration read_slice(const transport::TransportConfig& transport, const framing::FramingConfig& framing) {
  Instant::duration slice =
      std::clamp<Instant::duration>(saturating_millis(read_timeout_ms(transport)), kMinReadSlice, kMaxReadSlice);
  if (const auto* gap = framing.method.get_if<framing::FramingMethod::SilenceGap>()) {
    slice = std::min(slice, saturating_millis(std::max<std::uint64_t>(gap->gap_ms, 1)));
  }
  return slice;
}

void run_worker_thread(WorkerParts parts, const std::shared_ptr<WorkerExit>& exit) noexcept {
  const std::shared_ptr<DeviceShared> shared = parts.shared;
  std::unique_ptr<transport::Transport> transport;
  bool abnormal = false;
  try {
    name_current_thread("brv-weigh:" + shared->id());
    transport = DeviceWorker(std::move(parts)).run();
  } catch (...) {
    abnormal = true;
    try {
      shared->change_state(DeviceState::failed("the device thread panicked"));
    } catch (...) {
      // The runtime sets the state again when it joins the thread.
    }
  }
  try {
    exit->finish(std::move(transport), abnormal);
  } catch (...) {
    // A worker that cannot report its end is reported as not stopping by the runtime.
  }
}

}  // namespace brv_weigh::runtime::internal
