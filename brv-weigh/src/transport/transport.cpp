/*
 * Holds what the transports share: texts for the line setting enums, the base class's answers for
 * operations a transport may not offer, and the defaults of a context. Changing line settings is
 * refused by default, while the other base answers quietly do nothing or report no counts.
 */
#include "brv_weigh/transport/transport.h"

#include "brv_weigh/transport/clock.h"
#include "brv_weigh/transport/context.h"

namespace brv_weigh::transport {

char parity_letter(Parity parity) {
  switch (parity) {
    case Parity::None: return 'N';
    case Parity::Odd: return 'O';
    case Parity::Even: return 'E';
    case Parity::Mark: return 'M';
    case Parity::Space: return 'S';
  }
  // Reached only by a value outside the enumerators. Leaving out a default label lets the compiler
  // warn when a new one is not handled.
  return '?';
}

const char* parity_name(Parity parity) {
  switch (parity) {
    case Parity::None: return "None";
    case Parity::Odd: return "Odd";
    case Parity::Even: return "Even";
    case Parity::Mark: return "Mark";
    case Parity::Space: return "Space";
  }
  return "?";
}

const char* flow_control_word(FlowControl flow) {
  switch (flow) {
    case FlowControl::None: return "none";
    case FlowControl::Hardware: return "hardware";
    case FlowControl::Software: return "software";
  }
  return "?";
}

TransportResult<void> Transport::apply_line_settings(const SerialSettings&) {
  return std::unexpected(
      TransportError(TransportError::Unsupported{"this transport cannot change serial line settings while open"}));
}

TransportResult<void> Transport::clear_input() { return {}; }

std::optional<LineErrorCounts> Transport::line_errors() const { return std::nullopt; }

void Transport::set_cancel_signal(std::shared_ptr<const CancelSignal>) {}

// Works on a copy and fills only what is empty, so a clock supplied by the caller is kept.
TransportContext TransportContext::resolved() const {
  TransportContext filled = *this;
  if (!filled.clock) filled.clock = util::shared_system_clock();
  if (!filled.list_ports) filled.list_ports = [] { return transport::list_ports(); };
  return filled;
}

}  // namespace brv_weigh::transport
