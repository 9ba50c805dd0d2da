// libFuzzer target: the strict JSON reader (json::parse_value) accepts only what a second reader
// (nlohmann's own parser) also accepts, with the same value; and every accepted value comes back
// unchanged through each of our writers (canonical, pretty, compact). Built by brv-weigh/fuzz/run.sh.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/read.h"
#include "json/write.h"

namespace {

// The value nlohmann reads from `text`, or a discarded value when it refuses the text.
template <class Json>
Json second_reading(std::string_view text) {
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

template <class Json>
void check_round_trip(const Json& value, const std::string& written) {
  auto again = json::parse_value(written);
  if (!again || *again != nlohmann::json(value)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = json::parse_value(text);
  if (!strict) return 0;
  const auto other = second_reading<nlohmann::json>(text);
  if (other.is_discarded() || other != *strict) __builtin_trap();

  check_round_trip(*strict, json::canonical(*strict));
  check_round_trip(*strict, json::pretty(*strict));
  auto ordered = json::parse_ordered_value(text);
  if (!ordered) __builtin_trap();
  check_round_trip(*ordered, json::compact(*ordered));
  check_round_trip(*ordered, json::pretty(*ordered));
  return 0;
}
