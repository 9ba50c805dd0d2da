/*
 * Converts between Unix seconds and local dates by applying the UTC offset from the parsed zone
 * rules. A null rules pointer means offset zero in both directions. system() falls back to that
 * when loading fails, whereas named() passes the error on.
 */
#include "operators/local_zone.h"

#include <string>

#include "platform/time_zone_files.h"

namespace operators {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// Rounds down where plain division rounds toward zero: second -1 gives -1 / 86400 = 0, corrected
// to day -1, the date before the epoch.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

util::Result<std::shared_ptr<const ZoneRules>> rules_of(util::Result<std::string> file, std::string_view name) {
  if (!file) return util::fail(std::move(file).error());
  auto rules = ZoneRules::parse(*file);
  if (!rules) return util::fail("the time zone file of " + std::string(name) + " cannot be read");
  return std::make_shared<const ZoneRules>(std::move(*rules));
}

}  // namespace

LocalZone LocalZone::system() {
  auto rules = rules_of(platform::local_zone_file(), "the local zone");
  return LocalZone(rules ? std::move(*rules) : nullptr);
}

util::Result<LocalZone> LocalZone::named(std::string_view name) {
  auto rules = rules_of(platform::zone_file(name), name);
  if (!rules) return util::fail(std::move(rules).error());
  return LocalZone(std::move(*rules));
}

std::int64_t LocalZone::local_day(std::int64_t unix_seconds) const {
  const std::int64_t offset = rules_ ? rules_->era_at(unix_seconds).offset : 0;
  return floor_div(unix_seconds + offset, kSecondsPerDay);
}

std::optional<std::int64_t> LocalZone::instant(std::int64_t day, int minute_of_day) const {
  // Local time counted as if it were UTC: day 1 at minute 840 is 136800, and an offset of 3600
  // makes the instant 133200.
  const std::int64_t local = day * kSecondsPerDay + std::int64_t{minute_of_day} * 60;
  if (!rules_) return local;
  const auto eras = rules_->eras_showing(local);
  if (eras.empty()) return std::nullopt;  // the clock jumps over this time
  // Set back over it: the earlier of the two occurrences.
  return local - eras.front().offset;
}

}  // namespace operators
