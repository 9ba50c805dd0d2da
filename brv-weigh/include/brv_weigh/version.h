// File: brv_weigh/version.h
//
// The weighing library's release. The console's build writes it into its dependency lock text,
// and the legal-metrology module checksum covers it, so a new release asks for every device seal
// to be acknowledged again. Change it with every release of the library.
//
//   log(fmt::format("brv-weigh {}", brv_weigh::kVersion));
#pragma once

#include <string_view>

namespace brv_weigh {

inline constexpr std::string_view kVersion = "0.1.0";

}  // namespace brv_weigh
