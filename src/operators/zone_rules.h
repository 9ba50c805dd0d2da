// File: operators/zone_rules.h
//
// One time zone's rules read from its TZif file (RFC 8536, versions 1 to 4): the offsets in force
// between its transitions and, after the last one, the POSIX TZ rule of its footer. Reading the one
// file the console needs keeps a start from loading the whole time zone database.
//
// Thread safety: immutable after parse; any thread may query it at once.
// Units: instants are Unix seconds (UTC), offsets seconds east of UTC.
//
//   auto rules = operators::ZoneRules::parse(bytes);           // none: not a TZif file
//   std::int64_t offset = rules->era_at(unix_seconds).offset;   // 3600 in Berlin in winter
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace Posix {
class time_zone;
}

namespace operators {

class ZoneRules {
 public:
  // A stretch of time with one offset: [begin, end) in Unix seconds; the ends of time are the
  // smallest and largest 64-bit values.
  struct Era {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t offset = 0;
  };

  // The rules in `tzif`, the bytes of a TZif file; none when they are not a well-formed one.
  static std::optional<ZoneRules> parse(std::string_view tzif);

  // The era the instant `unix_seconds` falls in.
  Era era_at(std::int64_t unix_seconds) const;

  // The eras whose local times can show `local_seconds` (seconds since 1970-01-01T00:00 on the
  // local clock), earliest first: none when the clock jumps over that time, two when it is set
  // back over it.
  std::vector<Era> eras_showing(std::int64_t local_seconds) const;

 private:
  struct Transition {
    std::int64_t at = 0;
    std::int64_t offset = 0;  // in force from `at`
  };

  std::int64_t initial_offset_ = 0;  // before the first transition
  std::vector<Transition> transitions_;
  // The POSIX TZ rule after the last transition; null: the last offset stays.
  std::shared_ptr<const Posix::time_zone> footer_;
};

}  // namespace operators
