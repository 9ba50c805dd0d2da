// libFuzzer target: any bytes given to Profile::from_json either read or fail with a parse
// error; nothing crashes, leaks or trips the sanitizers. Built by brv-weigh/fuzz/run.sh.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "brv_weigh/protocol/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto profile = brv_weigh::protocol::Profile::from_json(text);
  if (!profile && profile.error().kind() != brv_weigh::error::ProfileError::Kind::Parse) __builtin_trap();
  return 0;
}
