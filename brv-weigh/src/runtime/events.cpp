/*
 * Gives device states their display names and finds the device id in an event of whichever kind it
 * holds.
 */
#include "brv_weigh/runtime/events.h"

namespace brv_weigh::runtime {

std::string_view name(DeviceState::Kind kind) {
  switch (kind) {
    case DeviceState::Kind::Disconnected: return "Disconnected";
    case DeviceState::Kind::Connecting: return "Connecting";
    case DeviceState::Kind::Connected: return "Connected";
    case DeviceState::Kind::Receiving: return "Receiving";
    case DeviceState::Kind::Stale: return "Stale";
    case DeviceState::Kind::Reconnecting: return "Reconnecting";
    case DeviceState::Kind::Error: return "Error";
    case DeviceState::Kind::Stopped: return "Stopped";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "?";
}

const std::string& DeviceEvent::device() const noexcept {
  // The explicit return type keeps this a reference into the event, valid only as long as the
  // event lives.
  return std::visit(
      [](const auto& event) -> const std::string& {
        // A Reading event has no id of its own; it lies in the reading it carries.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(event)>, Reading>) {
          return event.reading.device;
        } else {
          return event.device;
        }
      },
      value_);
}

}  // namespace brv_weigh::runtime
