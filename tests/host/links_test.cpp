// Which link clicks of the page leave the console for the desktop's handler.
#include "host/links.h"

#include <gtest/gtest.h>

#include <string>

namespace host {
namespace {

// The rows pin an order of precedence: a left click with Ctrl or Shift goes outside whatever its
// target, even with Alt held too. Without those two, only _blank goes outside, by left button (1)
// or keyboard (0), and Alt or Meta keeps it in. Middle and right clicks stay in, even middle with
// Ctrl.
TEST(Links, WhichClicksOpenOutside) {
  const struct {
    const char* name;
    // A modifier that a row leaves out takes LinkClick's default initialiser, or false where it
    // has none.
    LinkClick click;
    bool outside;
  } cases[] = {
      {"plain left click on _blank", {.target = "_blank", .button = 1}, true},
      {"keyboard on _blank", {.target = "_blank", .button = 0}, true},
      {"plain left click, own frame", {.target = "", .button = 1}, false},
      {"plain left click, named frame", {.target = "help", .button = 1}, false},
      {"Alt click on _blank", {.target = "_blank", .button = 1, .alt = true}, false},
      {"Meta click on _blank", {.target = "_blank", .button = 1, .meta = true}, false},
      {"middle click on _blank", {.target = "_blank", .button = 2}, false},
      {"right click on _blank", {.target = "_blank", .button = 3}, false},
      {"Ctrl click, own frame", {.target = "", .button = 1, .ctrl = true}, true},
      {"Shift click, own frame", {.target = "", .button = 1, .shift = true}, true},
      {"Ctrl Alt click", {.target = "", .button = 1, .ctrl = true, .alt = true}, true},
      {"Ctrl middle click", {.target = "", .button = 2, .ctrl = true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(opens_outside(c.click), c.outside);
  }
}

TEST(Links, OnlyTheFourSchemesLeave) {
  const struct {
    std::string address;
    bool outside;
  } cases[] = {
      {"https://dravenley.example/help", true},
      {"http://10.0.0.5:8080/", true},
      {"HTTPS://DRAVENLEY.EXAMPLE/", true},
      {"mailto:support@dravenley.example?subject=Ticket%2012", true},
      {"tel:+441234567890", true},
      {"dravenley://app/index.html", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://files.example/", false},
      {"about:blank", false},
      {"https", false},
      {"", false},
      {"-https://x", false},
      {"https://x.example/\nsecond", false},
      {"https://x.example/\x7f", false},
      {"https://x.example/" + std::string(kMaxOutsideAddressBytes - 18, 'a'), true},
      {"https://x.example/" + std::string(kMaxOutsideAddressBytes - 17, 'a'), false},
  };
  for (const auto& c : cases) {
    // Cut to 40 bytes so the two length rows don't flood a failure message; both then show the
    // same text, and the expected value tells them apart.
    SCOPED_TRACE(c.address.substr(0, 40));
    EXPECT_EQ(is_outside_address(c.address), c.outside);
  }
}

}  // namespace
}  // namespace host
