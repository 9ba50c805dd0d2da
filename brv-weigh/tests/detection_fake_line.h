// A scale on a serial line, for the detection tests: it sends one frame over and over (or only
// when polled) with its own line settings, and the transport that detection opens receives
// what a UART at the transport's settings would make of those bits: the same bytes when the
// settings match, high bits and parity errors when data bits or parity differ, and garbage with
// framing errors when the speed differs. Time is a manual clock that a read moves forward, so
// the tests run in no real time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brv_weigh/detection/port_stream.h"
#include "brv_weigh/protocol/comm.h"
#include "brv_weigh/runtime/clock.h"
#include "brv_weigh/transport/transport.h"

namespace brv_weigh::detection::testing {

using protocol::SerialSettings;

inline SerialSettings line(std::uint32_t baud, std::uint8_t data_bits, protocol::Parity parity) {
  return SerialSettings{baud, data_bits, parity, 1, protocol::FlowControl::None};
}

struct FakeScale {
  explicit FakeScale(SerialSettings own) : settings(own) {}

  SerialSettings settings;                  // how the scale sends
  std::string frame = "P+058870\r\n";      // what it sends
  std::chrono::milliseconds interval{100};  // how often, when it sends by itself
  bool silent = false;
  bool any_speed = false;  // the line ignores the speed, as a pseudo-terminal does
  std::string lead;        // sent before the first frame after each opening: the tail of a frame
  std::optional<std::string> poll;  // set: it sends one frame only when these bytes arrive
  bool refuse_switch_in_place = false;
  bool fail_open = false;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();

  // What the tests look at.
  int opens = 0;
  std::vector<SerialSettings> switched;  // settings applied on the open port
  std::string written;

  Instant next_at{};  // the next frame, when sending by itself
  std::optional<Instant> answer_at;
};

inline std::vector<bool> bits_of(const std::string& text, const SerialSettings& s) {
  std::vector<bool> bits;
  for (const unsigned char c : text) {
    bits.push_back(false);  // start
    unsigned ones = 0;
    for (unsigned i = 0; i < s.data_bits; ++i) {
      const bool bit = (c >> i) & 1u;
      ones += bit ? 1 : 0;
      bits.push_back(bit);
    }
    if (s.parity == protocol::Parity::Even) bits.push_back(ones % 2 == 1);
    if (s.parity == protocol::Parity::Odd) bits.push_back(ones % 2 == 0);
    if (s.parity == protocol::Parity::Mark) bits.push_back(true);
    if (s.parity == protocol::Parity::Space) bits.push_back(false);
    for (unsigned i = 0; i < s.stop_bits; ++i) bits.push_back(true);
  }
  return bits;
}

// What a UART at `rx` makes of `text` sent at `tx`, counting its line errors.
inline std::string receive(const std::string& text, const SerialSettings& tx, const SerialSettings& rx,
                           transport::LineErrorCounts& errors, bool any_speed = false) {
  std::string out;
  if (tx.baud_rate != rx.baud_rate && !any_speed) {
    for (const unsigned char c : text) {
      out.push_back(static_cast<char>(0x80 | ((c * 37 + 11) & 0x7F)));
      ++errors.framing;
    }
    return out;
  }
  const auto bits = bits_of(text, tx);
  const auto at = [&](std::size_t i) { return i < bits.size() ? bits[i] : true; };
  std::size_t i = 0;
  while (i < bits.size()) {
    if (bits[i]) {
      ++i;
      continue;
    }
    ++i;  // start bit
    unsigned value = 0;
    unsigned ones = 0;
    for (unsigned b = 0; b < rx.data_bits; ++b, ++i) {
      if (at(i)) {
        value |= 1u << b;
        ++ones;
      }
    }
    if (rx.parity != protocol::Parity::None) {
      const bool p = at(i++);
      bool ok = true;
      if (rx.parity == protocol::Parity::Even) ok = (ones + (p ? 1 : 0)) % 2 == 0;
      if (rx.parity == protocol::Parity::Odd) ok = (ones + (p ? 1 : 0)) % 2 == 1;
      if (rx.parity == protocol::Parity::Mark) ok = p;
      if (rx.parity == protocol::Parity::Space) ok = !p;
      if (!ok) ++errors.parity;
    }
    if (!at(i++)) ++errors.framing;
    out.push_back(static_cast<char>(value));
  }
  return out;
}

class FakeTransport final : public transport::Transport {
 public:
  FakeTransport(FakeScale& scale, SerialSettings rx) : scale_(scale), rx_(rx), lead_(scale.lead) {}

  transport::TransportResult<void> open() override {
    ++scale_.opens;
    if (scale_.fail_open) {
      return std::unexpected(transport::TransportError::Open{"/dev/ttyFAKE", "No such file or directory"});
    }
    open_ = true;
    return {};
  }

  transport::TransportResult<std::size_t> read(std::span<std::uint8_t> buffer, Instant::duration timeout) override {
    if (!open_) return std::unexpected(transport::TransportError::NotOpen{});
    if (pending_.empty()) {
      const Instant now = scale_.clock->monotonic();
      const auto due = next_frame();
      if (!due || *due > now + timeout) {
        scale_.clock->advance(timeout);
        return std::size_t{0};
      }
      if (*due > now) scale_.clock->advance(*due - now);
      if (scale_.poll) {
        scale_.answer_at.reset();
      } else {
        scale_.next_at = *due + scale_.interval;
      }
      const std::string sent = std::exchange(lead_, "") + scale_.frame;
      const auto received = receive(sent, scale_.settings, rx_, errors_, scale_.any_speed);
      pending_.insert(pending_.end(), received.begin(), received.end());
    }
    const std::size_t count = std::min(buffer.size(), pending_.size());
    std::copy_n(pending_.begin(), count, buffer.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }

  transport::TransportResult<void> write(bytes::ByteView bytes) override {
    if (!open_) return std::unexpected(transport::TransportError::NotOpen{});
    const std::string text(bytes.begin(), bytes.end());
    scale_.written += text;
    if (scale_.poll && text == *scale_.poll && rx_ == scale_.settings) {
      scale_.answer_at = scale_.clock->monotonic() + std::chrono::milliseconds(5);
    }
    return {};
  }
  transport::TransportResult<void> flush() override { return {}; }
  void close() noexcept override { open_ = false; }
  transport::TransportStatus status() const override {
    return open_ ? transport::TransportStatus::open() : transport::TransportStatus::closed();
  }
  transport::TransportInfo info() const override { return {transport::TransportKind::Mock, "/dev/ttyFAKE", ""}; }

  transport::TransportResult<void> apply_line_settings(const transport::SerialSettings& settings) override {
    if (scale_.refuse_switch_in_place) return Transport::apply_line_settings(settings);
    rx_ = SerialSettings{settings.baud_rate, settings.data_bits, static_cast<protocol::Parity>(settings.parity),
                         settings.stop_bits, static_cast<protocol::FlowControl>(settings.flow_control)};
    scale_.switched.push_back(rx_);
    return {};
  }
  transport::TransportResult<void> clear_input() override {
    pending_.clear();
    return {};
  }
  std::optional<transport::LineErrorCounts> line_errors() const override { return errors_; }

 private:
  std::optional<Instant> next_frame() const {
    if (scale_.silent) return std::nullopt;
    if (scale_.poll) return scale_.answer_at;
    return scale_.next_at;
  }

  FakeScale& scale_;
  SerialSettings rx_;
  bool open_ = false;
  std::string lead_;
  std::deque<std::uint8_t> pending_;
  transport::LineErrorCounts errors_;
};

// A port stream whose transports reach `scale`.
inline PortStream fake_stream(FakeScale& scale) {
  transport::TransportContext context;
  context.clock = scale.clock;
  return PortStream("/dev/ttyFAKE", context, [&scale](const transport::SerialConfig& config) {
    const SerialSettings rx{config.baud_rate, config.data_bits, static_cast<protocol::Parity>(config.parity),
                            config.stop_bits, static_cast<protocol::FlowControl>(config.flow_control)};
    return transport::TransportResult<std::unique_ptr<transport::Transport>>(std::make_unique<FakeTransport>(scale, rx));
  });
}

}  // namespace brv_weigh::detection::testing
