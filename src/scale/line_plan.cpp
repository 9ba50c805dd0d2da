#include "scale/line_plan.h"

namespace scale::settings {

std::string device_path(std::string_view port) {
  if (port.find('/') != std::string_view::npos) return std::string(port);
  return "/dev/" + std::string(port);
}

}  // namespace scale::settings
