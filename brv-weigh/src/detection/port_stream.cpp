// Detection's hold on the port: switching line settings in place or by reopening.
#include "brv_weigh/detection/port_stream.h"

#include <algorithm>
#include <array>
#include <utility>

namespace brv_weigh::detection {
namespace {

constexpr std::size_t kDrainChunk = 512;

transport::TransportResult<std::unique_ptr<transport::Transport>> open_serial(const transport::SerialConfig& config,
                                                                              const transport::TransportContext& context) {
  auto made = transport::SerialTransport::create(config, context);
  if (!made) return std::unexpected(made.error());
  return std::make_unique<transport::SerialTransport>(std::move(*made));
}

}  // namespace

transport::SerialSettings to_transport(const protocol::SerialSettings& settings) {
  // The casts carry parity and flow control across by numeric value, so the enumerators of the
  // protocol and transport enums must keep matching values. Reordering one of them still compiles
  // but selects another line setting.
  return transport::SerialSettings{settings.baud_rate, settings.data_bits,
                                   static_cast<transport::Parity>(settings.parity), settings.stop_bits,
                                   static_cast<transport::FlowControl>(settings.flow_control)};
}

PortStream::PortStream(std::string port, transport::TransportContext context, Opener opener)
    : port_(std::move(port)), context_(context.resolved()), opener_(std::move(opener)) {}

PortStream::~PortStream() { close(); }

void PortStream::close() noexcept {
  if (!transport_) return;
  transport_->close();
  transport_.reset();
}

transport::TransportResult<PortStream::Switched> PortStream::switch_settings(const protocol::SerialSettings& settings,
                                                                             Instant::duration read_cap,
                                                                             Instant::duration settle) {
  // Reopening is the path for the first switch, for one after close(), and for all later ones once
  // the transport has turned out not to support changes in place.
  if (!switch_in_place_ || !transport_) return reopen(settings);
  if (auto applied = transport_->apply_line_settings(to_transport(settings)); !applied) {
    if (applied.error().kind() == transport::TransportError::Kind::Unsupported) {
      switch_in_place_ = false;
      return reopen(settings);
    }
    // Any other failure drops the transport, so the next call finds none and reopens the port
    // instead of building on a half-applied setting.
    close();
    return std::unexpected(applied.error());
  }
  const Instant settle_end = context_.clock->monotonic() + settle;
  std::array<std::uint8_t, kDrainChunk> buffer{};
  // Bytes read here may still belong to the old settings and are thrown away. The loop ends at the
  // first read without bytes or at settle_end: with a settle of 100 ms and a read cap of 30 ms, a
  // quiet line costs one read of up to 30 ms, a busy one about 100 ms.
  for (Instant now = context_.clock->monotonic(); now < settle_end; now = context_.clock->monotonic()) {
    const auto wait = std::min<Instant::duration>(settle_end - now, read_cap);
    auto count = transport_->read(buffer, wait);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
  }
  // A line that talks without pause leaves the loop by time, so input may still be waiting and
  // must go before the new settings are judged.
  if (auto cleared = transport_->clear_input(); !cleared) return std::unexpected(cleared.error());
  return Switched::InPlace;
}

transport::TransportResult<PortStream::Switched> PortStream::reopen(const protocol::SerialSettings& settings) {
  // The old handle is released first, since a serial port can often be open only once. If opening
  // then fails, transport_ stays null.
  close();
  transport::SerialConfig config(port_, settings.baud_rate);
  config.read_timeout_ms = 100;
  config.write_timeout_ms = 1000;
  config.settle_ms = 250;
  config.data_bits = settings.data_bits;
  config.stop_bits = settings.stop_bits;
  config.parity = static_cast<transport::Parity>(settings.parity);
  config.flow_control = static_cast<transport::FlowControl>(settings.flow_control);
  auto made = opener_ ? opener_(config) : open_serial(config, context_);
  if (!made) return std::unexpected(made.error());
  std::unique_ptr<transport::Transport> opened = std::move(*made);
  if (auto result = opened->open(); !result) return std::unexpected(result.error());
  transport_ = std::move(opened);
  return Switched::Reopened;
}

}  // namespace brv_weigh::detection
