// libFuzzer target: any bytes given to the station settings reader either read or give none;
// settings that read are written in the file's pretty form, which reads back to the same settings
// (less the device token, never written) and writes the same text again. Built by
// brv-weigh/fuzz/run.sh.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/station_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = core::parse_station_config(text);
  if (!settings) return 0;
  settings->auth_code.reset();
  const std::string written = core::station_config_text(*settings);
  auto again = core::parse_station_config(written);
  if (!again || *again != *settings) __builtin_trap();
  if (core::station_config_text(*again) != written) __builtin_trap();
  return 0;
}
