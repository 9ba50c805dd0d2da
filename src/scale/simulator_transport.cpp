// The simulator's byte source behind brv-weigh's transport interface.
#include "scale/simulator_transport.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "scale/simulator_scenarios.h"

namespace scale::simulator {
namespace {

using brv_weigh::transport::TransportInfo;
using brv_weigh::transport::TransportKind;
using brv_weigh::transport::TransportStatus;

// Compares b with the room left above a before adding, so the sum cannot wrap. A huge interval
// then puts the next send at the largest time instead of at a small one that every poll would find
// due.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A zero or negative timeout gives a deadline of now, so the read polls once. A timeout is
// compared with the time left before the largest clock value, because adding a very long one would
// overflow.
util::MonoTime deadline_after(util::MonoTime now, brv_weigh::Instant::duration timeout) {
  if (timeout <= brv_weigh::Instant::duration::zero()) return now;
  if (timeout >= util::MonoTime::max() - now) return util::MonoTime::max();
  return now + timeout;
}

const char* state_of(Condition condition) {
  switch (condition) {
    case Condition::Normal: return "weight";
    case Condition::Overload: return "overload";
    case Condition::Underload: return "underload";
  }
  return "weight";
}

}  // namespace

// A drop to 0 restarts the settling time at now_ms, and the test that now_ms has reached
// settled_at_ms keeps the unsigned subtraction from wrapping.
bool Weight::advance(std::uint64_t now_ms) {
  if (!current.is_zero()) {
    current = Decimal{};
    settled_at_ms = now_ms;
  }
  return now_ms >= settled_at_ms && now_ms - settled_at_ms >= SETTLE_MS;
}

SimTransport::SimTransport(Pair pair, SimulatorConfig settings, std::string path, Pacing pacing)
    : pair_(std::move(pair)), settings_(std::move(settings)), path_(std::move(path)), pacing_(std::move(pacing)) {
  // A null clock is replaced here because later calls dereference it unchecked.
  if (!pacing_.clock) pacing_.clock = &util::system_clock();
}

SimTransport::~SimTransport() { close(); }

SimTransport::TransportResult<void> SimTransport::open() {
  if (line_) return {};
  // Sends write the moved weight back to live.platform, so a line opened again in the middle of a
  // scenario goes on from the last weight sent.
  const Decimal platform = pair_.live->with([](Live& live) { return live.platform; });
  line_.emplace(Line{
      .opened_at = pacing_.clock->monotonic(),
      .weight = Weight{platform, 0},
      .queue = {},
      .next_send_ms = 0,
      .rng = Rng(settings_.seed),
  });
  return {};
}

SimTransport::TransportResult<std::size_t> SimTransport::read(std::span<std::uint8_t> buffer,
                                                              brv_weigh::Instant::duration timeout) {
  if (!line_) return std::unexpected(TransportError(TransportError::NotOpen{}));
  // Fixed once before the loop, so the pauses count against the timeout.
  const util::MonoTime deadline = deadline_after(pacing_.clock->monotonic(), timeout);
  for (;;) {
    const util::MonoTime now = pacing_.clock->monotonic();
    // Runs before the queue is looked at, so even a read with a zero timeout makes a send that is
    // due.
    produce(ms_since_open(now));
    std::deque<std::uint8_t>& queue = line_->queue;
    if (!queue.empty()) {
      // With a 4-byte buffer the ten bytes of "D+000000\r\n" go out as 4, 4 and 2; frames sent
      // meanwhile queue behind the rest.
      const std::size_t count = std::min(buffer.size(), queue.size());
      std::copy_n(queue.begin(), count, buffer.begin());
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
      return count;
    }
    // Tested after the queue, so bytes produced right at the deadline are still handed out.
    if (now >= deadline) return 0;
    if (pacing_.pause) {
      pacing_.pause(POLL_PAUSE);
    } else {
      std::this_thread::sleep_for(POLL_PAUSE);
    }
  }
}

SimTransport::TransportResult<void> SimTransport::write(brv_weigh::bytes::ByteView) {
  if (!line_) return std::unexpected(TransportError(TransportError::NotOpen{}));
  return {};
}

SimTransport::TransportResult<void> SimTransport::flush() { return {}; }

void SimTransport::close() noexcept {
  // Closing a closed transport leaves live.running alone, as another transport over the same pair
  // may have set it.
  if (!line_) return;
  line_.reset();
  pair_.live->with([](Live& live) { live.running = false; });
}

TransportStatus SimTransport::status() const { return line_ ? TransportStatus::open() : TransportStatus::closed(); }

TransportInfo SimTransport::info() const { return TransportInfo{TransportKind::Mock, path_, "simulator"}; }

void SimTransport::produce(std::uint64_t now_ms) {
  Line& line = *line_;
  const Controls controls = pair_.controls->copy();
  pair_.live->with([&](Live& live) {
    live.running = true;
    if (now_ms < line.next_send_ms) return;
    // Counted from now_ms and not from the time the send was due, so a late read makes one send,
    // not a burst. With an interval of 100, a send due at 100 but read at 450 puts the next at
    // 550.
    line.next_send_ms = saturating_add(now_ms, std::max(settings_.interval_ms, MIN_INTERVAL_MS));
    const std::optional<Step> moved = step(line, live, controls, now_ms);
    // A silent step queues nothing and leaves the last weight and figures in live; the next send
    // time has already moved on.
    if (!moved) {
      live.state = "silent";
      return;
    }
    // Called while live still holds the previous send's figures; they are replaced before
    // frames_shown is given live.
    const Shown shown = shown_of(controls, live, moved->weight, moved->stable);
    live.platform = moved->weight;
    live.stable = moved->stable;
    live.shown = shown.value;
    live.places = shown.places;
    live.net = shown.mode == WeightMode::Net;
    live.zero = shown.zero;
    live.state = state_of(shown.condition);
    for (const std::string& bytes : frames_shown(controls, live, shown)) {
      line.queue.insert(line.queue.end(), bytes.begin(), bytes.end());
      // The queue gets the frame whole, while the copy kept in live.sent loses its line ending.
      std::string text = bytes;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      live.sent.push_back(SentFrame{std::move(text), shown.places});
      if (live.sent.size() > SENT_FRAMES_KEPT) live.sent.pop_front();
    }
  });
}

std::optional<Step> SimTransport::step(Line& line, Live& live, const Controls& controls, std::uint64_t now_ms) {
  if (live.steps.empty()) {
    const bool stable = line.weight.advance(now_ms);
    return Step{line.weight.current, stable};
  }
  // Steps are timed on the monotonic clock, so the line's milliseconds are added back to its
  // opening time. This runs before front() is read, so the frame belongs to the step now current,
  // and the last step always remains for front().
  run_step_clock(live, line.opened_at + std::chrono::milliseconds(now_ms));
  auto moved = scenario_step(line.weight.current, live.steps.front(), controls, line.rng);
  if (moved) line.weight.current = moved->weight;
  return moved;
}

std::uint64_t SimTransport::ms_since_open(util::MonoTime now) const {
  // A reading before the opening time would give a negative count, which becomes a huge unsigned
  // one.
  if (now <= line_->opened_at) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - line_->opened_at).count());
}

SimConnector::SimConnector(Pair pair, Pacing pacing) : pair_(std::move(pair)), pacing_(std::move(pacing)) {}

std::unique_ptr<SimTransport> SimConnector::open(const std::optional<SimulatorConfig>& settings,
                                                 std::string_view path) const {
  auto transport = std::make_unique<SimTransport>(pair_, settings.value_or(SimulatorConfig{}), std::string(path), pacing_);
  (void)transport->open();  // never fails
  return transport;
}

}  // namespace scale::simulator
