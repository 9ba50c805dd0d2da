/*
 * Maps saved serial settings to a line plan and expands port names to device paths. Planning never
 * refuses: a stop-bit or flow setting it cannot carry is replaced by a plain one and named in the
 * plan's unsupported list, whereas the driver's serial conversion turns the same setting down.
 */
#include "scale/line_plan.h"

#include <algorithm>

namespace scale::settings {

namespace bt = brv_weigh::transport;

LinePlan line_plan(const config::SerialConfig& serial) {
  LinePlan plan;
  plan.line.baud_rate = serial.baud;
  plan.line.data_bits = serial.data_bits;
  switch (serial.parity) {
    case config::Parity::None: plan.line.parity = bt::Parity::None; break;
    case config::Parity::Odd: plan.line.parity = bt::Parity::Odd; break;
    case config::Parity::Even: plan.line.parity = bt::Parity::Even; break;
    case config::Parity::Mark: plan.line.parity = bt::Parity::Mark; break;
    case config::Parity::Space: plan.line.parity = bt::Parity::Space; break;
  }
  // One and a half stop bits are planned as 1, and the next line records the substitution.
  plan.line.stop_bits = serial.stop_bits == config::StopBits::two ? 2 : 1;
  if (serial.stop_bits == config::StopBits::one_and_half) plan.unsupported.emplace_back("stop_bits");
  switch (serial.flow) {
    case config::FlowControl::none: plan.line.flow_control = bt::FlowControl::None; break;
    case config::FlowControl::rts_cts: plan.line.flow_control = bt::FlowControl::Hardware; break;
    case config::FlowControl::xon_xoff: plan.line.flow_control = bt::FlowControl::Software; break;
    case config::FlowControl::dtr_dsr:
      plan.line.flow_control = bt::FlowControl::None;
      plan.unsupported.emplace_back("flow");
      break;
  }
  plan.xon_char = serial.xon_char;
  plan.xoff_char = serial.xoff_char;
  plan.xon_limit = serial.xon_limit;
  plan.xoff_limit = serial.xoff_limit;
  // An empty value means flow control owns the line, so no fixed level applies. With RTS/CTS, DTR
  // keeps its saved level and RTS is empty.
  plan.dtr = serial.flow == config::FlowControl::dtr_dsr ? std::nullopt : std::optional<bool>(serial.dtr_on);
  plan.rts = serial.flow == config::FlowControl::rts_cts ? std::nullopt : std::optional<bool>(serial.rts_on);
  plan.write_timeout_ms = std::max<std::uint32_t>(serial.write_timeout_ms, 1);
  return plan;
}


// A slash marks a path, which is kept unchanged, so "/dev/serial/by-id/x" stays whole.
std::string device_path(std::string_view port) {
  if (port.find('/') != std::string_view::npos) return std::string(port);
  return "/dev/" + std::string(port);
}

}  // namespace scale::settings
