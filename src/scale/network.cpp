/*
 * Turns a device's optional TCP settings into sentences for the user; an empty list means the host
 * is not blank and the port is not zero.
 */
#include "scale/network.h"

#include "util/text.h"

namespace scale::network {

std::vector<std::string> validate(const std::optional<config::TcpConfig>& tcp) {
  if (!tcp) return {"Enter the scale's network address and port."};
  std::vector<std::string> problems;
  if (util::is_blank(tcp->host)) problems.emplace_back("Enter the scale's IP address or name, such as 192.168.1.50.");
  if (tcp->port == 0) problems.emplace_back("Enter the port the scale uses, such as 4001.");
  return problems;
}

}  // namespace scale::network
