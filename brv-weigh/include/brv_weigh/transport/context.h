// File: brv_weigh/transport/context.h
//
// What a transport takes from its surroundings besides its configuration: the monotonic clock it
// measures waits with and, for a serial port, how ports are listed when the adapter is looked up
// by its USB identity. An empty member means the real one (the steady clock, `list_ports()` over
// /sys); tests put in their own.
//
// Thread-safety: a plain value; the clock and the lister must be safe to call from any thread.
//
//   TransportContext context{.clock = my_clock};
//   auto transport = TcpTransport::create(TcpConfig("127.0.0.1:4001"), context);
#pragma once

#include <memory>

#include "brv_weigh/transport/clock.h"
#include "brv_weigh/transport/ports.h"

namespace brv_weigh::transport {

struct TransportContext {
  std::shared_ptr<const MonotonicClock> clock;  // empty: util::shared_system_clock()
  PortLister list_ports;                         // empty: list_ports() over /sys

  // A copy with every empty member filled with the real one.
  TransportContext resolved() const;
};

}  // namespace brv_weigh::transport
