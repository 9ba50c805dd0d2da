/*
 * Judges a link click and its address separately, by pure checks that keep no state.
 */
#include "host/links.h"

#include <algorithm>
#include <array>
#include <string>

namespace host {
namespace {

bool is_left(unsigned button) { return button <= 1; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool opens_outside(const LinkClick& click) {
  if (!is_left(click.button)) return false;
  // Decided before Alt and Meta are looked at, so Ctrl+Alt with a left click still opens outside.
  if (click.ctrl || click.shift) return true;
  return click.target == "_blank" && !click.alt && !click.meta;
}

bool is_outside_address(std::string_view address) {
  if (address.size() > kMaxOutsideAddressBytes) return false;
  if (std::any_of(address.begin(), address.end(), [](char c) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
      })) {
    return false;
  }
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(address.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), lower);
  static constexpr std::array<std::string_view, 4> kSchemes = {"http", "https", "mailto", "tel"};
  return std::find(kSchemes.begin(), kSchemes.end(), scheme) != kSchemes.end();
}

}  // namespace host
