// The system's time zone rules as the bytes of TZif files, one zone at a time; stands in for the
// time zone information Windows keeps in its registry.
//
//   auto local = platform::local_zone_file();            // the zone the machine is set to
//   auto berlin = platform::zone_file("Europe/Berlin");  // a zone of the system's database
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace platform {

// The TZif file of the machine's own zone (/etc/localtime). Fails with the path and the reason.
[[nodiscard]] util::Result<std::string> local_zone_file();

// The TZif file of the zone `name` ("Europe/Berlin") in the system's database (/usr/share/zoneinfo).
// A name that is empty, absolute or holds a "." or ".." part is refused before any file is read.
[[nodiscard]] util::Result<std::string> zone_file(std::string_view name);

}  // namespace platform
