/*
 * Forwards validation and construction to the concrete transport whose config the variant holds.
 * The new transport is returned behind the common Transport interface, and a failed creation
 * passes its error on.
 */
#include "brv_weigh/transport/config.h"

namespace brv_weigh::transport {
namespace {

template <class Concrete>
TransportResult<std::unique_ptr<Transport>> boxed(TransportResult<Concrete> made) {
  if (!made) return std::unexpected(made.error());
  return std::make_unique<Concrete>(std::move(*made));
}

}  // namespace

TransportResult<void> TransportConfig::validate() const {
  return std::visit([](const auto& config) { return config.validate(); }, value);
}

TransportResult<std::unique_ptr<Transport>> TransportConfig::build(TransportContext context) const {
  return std::visit(
      [&](const auto& config) -> TransportResult<std::unique_ptr<Transport>> {
        using Config = std::decay_t<decltype(config)>;
        // The last branch takes whatever is neither serial nor TCP, so a further config type needs
        // its own branch ahead of it.
        if constexpr (std::is_same_v<Config, SerialConfig>) return boxed(SerialTransport::create(config, context));
        else if constexpr (std::is_same_v<Config, TcpConfig>) return boxed(TcpTransport::create(config, context));
        else return boxed(UdpTransport::create(config, context));
      },
      value);
}

}  // namespace brv_weigh::transport
