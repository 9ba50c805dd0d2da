// File: operators/local_zone.h
//
// The PC's local time zone with its daylight-saving rules, as shift ends need it: the local
// calendar date of an instant, and the instant of a local date and time of day. Read from the one
// TZif file of the zone (operators/zone_rules.h), never the whole time zone database.
//
// Thread safety: a LocalZone is an immutable handle to shared rules; any thread may use it at once.
//
//   const auto zone = operators::LocalZone::system();
//   const std::int64_t today = zone.local_day(now);
//   if (auto at = zone.instant(today, 14 * 60)) ...   // none: 14:00 does not exist today
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "operators/zone_rules.h"
#include "util/result.h"

namespace operators {

class LocalZone {
 public:
  // The system's zone (/etc/localtime), read anew at each call; UTC when it cannot be read.
  static LocalZone system();
  // A zone of the system's database by name ("Europe/Berlin"); fails with the reason.
  [[nodiscard]] static util::Result<LocalZone> named(std::string_view name);
  // UTC without the database.
  static LocalZone utc() { return LocalZone(nullptr); }

  // The local calendar date of the Unix second `unix_seconds`, as days since 1970-01-01, with the
  // offset in force at that instant.
  std::int64_t local_day(std::int64_t unix_seconds) const;

  // The Unix second at which the local date `day` (days since 1970-01-01) shows `minute_of_day`.
  // None when the clock jumps over that time on that date; the earlier occurrence when the clock is
  // set back over it.
  std::optional<std::int64_t> instant(std::int64_t day, int minute_of_day) const;

 private:
  explicit LocalZone(std::shared_ptr<const ZoneRules> rules) : rules_(std::move(rules)) {}
  std::shared_ptr<const ZoneRules> rules_;  // null: UTC
};

}  // namespace operators
