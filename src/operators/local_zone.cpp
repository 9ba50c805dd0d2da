#include "operators/local_zone.h"

#include <date/tz.h>

#include <chrono>
#include <exception>
#include <string>

namespace operators {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

LocalZone LocalZone::system() {
  try {
    return LocalZone(date::current_zone());
  } catch (const std::exception&) {
    return utc();
  }
}

util::Result<LocalZone> LocalZone::named(std::string_view name) {
  try {
    return LocalZone(date::locate_zone(std::string(name)));
  } catch (const std::exception& e) {
    return util::fail(e.what());
  }
}

std::int64_t LocalZone::local_day(std::int64_t unix_seconds) const {
  std::int64_t offset = 0;
  if (zone_) {
    const date::sys_seconds at{std::chrono::seconds(unix_seconds)};
    offset = zone_->get_info(at).offset.count();
  }
  return floor_div(unix_seconds + offset, kSecondsPerDay);
}

std::optional<std::int64_t> LocalZone::instant(std::int64_t day, int minute_of_day) const {
  const std::int64_t local = day * kSecondsPerDay + std::int64_t{minute_of_day} * 60;
  if (!zone_) return local;
  const date::local_seconds at{std::chrono::seconds(local)};
  const date::local_info info = zone_->get_info(at);
  switch (info.result) {
    case date::local_info::unique:
    case date::local_info::ambiguous:
      // `first` is the offset before the change: the earlier of two occurrences.
      return local - info.first.offset.count();
    case date::local_info::nonexistent:
      break;
  }
  return std::nullopt;
}

}  // namespace operators
