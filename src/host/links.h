// Which of the page's link clicks leave the console for the system's handler. A plain left click
// (no Alt or Meta) on a link whose target is "_blank", or a Ctrl or Shift click on any link, opens
// an http, https, mailto or tel address with the desktop (platform/opener.h), and the page does not
// follow it; every other link is left to the page.
//
// Thread-safety: pure functions.
//
//   const LinkClick click{.target = "_blank", .button = 1};
//   if (leaves_console(click, address)) platform::open_address_with_desktop(address);
#pragma once

#include <cstddef>
#include <string_view>

namespace host {

// The longest address handed to the desktop, in bytes.
inline constexpr std::size_t kMaxOutsideAddressBytes = 65'536;

// One click on a link, as the web view reports it.
struct LinkClick {
  std::string_view target;  // the frame the link names ("_blank"); empty for the link's own frame
  unsigned button = 0;      // 1 left, 2 middle, 3 right; 0 when no mouse button (the keyboard)
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
};

// Whether the click is one that opens outside: a plain left click on a "_blank" link, or a Ctrl
// or Shift left click on any link.
bool opens_outside(const LinkClick& click);

// Whether `address` may go to the desktop: its scheme (any case) is http, https, mailto or tel,
// it has at most kMaxOutsideAddressBytes bytes, and no control character.
bool is_outside_address(std::string_view address);

// Both of the above.
inline bool leaves_console(const LinkClick& click, std::string_view address) {
  return opens_outside(click) && is_outside_address(address);
}

}  // namespace host
