#include "operators/zone_rules.h"

#include <date/tz.h>
// ptz.h names hh_mm_ss once unqualified under `using namespace` for both date and std::chrono,
// ambiguous since C++20 brought std::chrono::hh_mm_ss; while ptz.h is read, its uses name an
// alias that only date has (date.h, which declares hh_mm_ss, is read before).
namespace date {
template <class Duration>
using hh_mm_ss_of_date = hh_mm_ss<Duration>;
}
#define hh_mm_ss hh_mm_ss_of_date
#include <date/ptz.h>
#undef hh_mm_ss

#include <algorithm>
#include <exception>
#include <limits>

namespace operators {
namespace {

constexpr std::int64_t kFirst = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::size_t kHeaderBytes = 44;

// Reads the big-endian fields of a TZif file in order; any read past the end makes it fail.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool failed() const { return failed_; }
  std::size_t at() const { return at_; }

  std::int64_t number(std::size_t width) {
    if (bytes_.size() - at_ < width) {
      failed_ = true;
      at_ = bytes_.size();
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < width; ++k) value = value << 8 | static_cast<unsigned char>(bytes_[at_ + k]);
    at_ += width;
    if (width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
  }
  std::uint8_t byte() { return static_cast<std::uint8_t>(number(1)); }
  std::string_view take(std::size_t count) {
    if (bytes_.size() - at_ < count) {
      failed_ = true;
      at_ = bytes_.size();
      return {};
    }
    const std::string_view piece = bytes_.substr(at_, count);
    at_ += count;
    return piece;
  }
  void skip(std::uint64_t count) {
    if (bytes_.size() - at_ < count) {
      failed_ = true;
      at_ = bytes_.size();
      return;
    }
    at_ += static_cast<std::size_t>(count);
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

struct Counts {
  std::uint64_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;
};

// The header at the reader's place: the version ('\0', '2', '3' or '4') and the counts.
std::optional<std::pair<char, Counts>> header(Reader& in) {
  if (in.take(4) != "TZif") return std::nullopt;
  const char version = static_cast<char>(in.byte());
  in.skip(15);
  Counts counts;
  for (std::uint64_t* count : {&counts.isut, &counts.isstd, &counts.leap, &counts.time, &counts.type, &counts.chars}) {
    const std::int64_t value = in.number(4);
    if (value < 0) return std::nullopt;
    *count = static_cast<std::uint64_t>(value);
  }
  if (in.failed() || counts.type == 0) return std::nullopt;
  return std::pair{version, counts};
}

std::uint64_t data_bytes(const Counts& c, std::uint64_t time_width) {
  return c.time * time_width + c.time + c.type * 6 + c.chars + c.leap * (time_width + 4) + c.isstd + c.isut;
}

std::int64_t era_end(const date::sys_info& info) {
  return info.end == date::sys_seconds::max() ? kLast : info.end.time_since_epoch().count();
}

}  // namespace

std::optional<ZoneRules> ZoneRules::parse(std::string_view tzif) {
  Reader in(tzif);
  auto first = header(in);
  if (!first) return std::nullopt;
  auto [version, counts] = *first;
  std::int64_t time_width = 4;
  if (version != '\0') {
    // Version 2 and later repeat the data with 64-bit times after the version 1 block.
    in.skip(data_bytes(counts, 4));
    auto second = header(in);
    if (!second) return std::nullopt;
    counts = second->second;
    time_width = 8;
  }
  if (counts.time > tzif.size() || counts.type > 256) return std::nullopt;

  std::vector<std::int64_t> times(static_cast<std::size_t>(counts.time));
  for (auto& at : times) at = in.number(static_cast<std::size_t>(time_width));
  std::vector<std::uint8_t> type_of(static_cast<std::size_t>(counts.time));
  for (auto& type : type_of) type = in.byte();
  std::vector<std::int64_t> offsets(static_cast<std::size_t>(counts.type));
  for (auto& offset : offsets) {
    offset = in.number(4);
    in.skip(2);  // is-DST and the designation's index: not needed for offsets
  }
  in.skip(counts.chars + counts.leap * static_cast<std::uint64_t>(time_width + 4) + counts.isstd + counts.isut);
  if (in.failed()) return std::nullopt;

  ZoneRules rules;
  rules.initial_offset_ = offsets[0];
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (type_of[i] >= offsets.size() || (i > 0 && times[i] <= times[i - 1])) return std::nullopt;
    rules.transitions_.push_back({times[i], offsets[type_of[i]]});
  }

  if (version != '\0') {
    const std::string_view rest = tzif.substr(in.at());
    if (rest.size() >= 2 && rest.front() == '\n') {
      const std::string_view footer = rest.substr(1, rest.find('\n', 1) - 1);
      if (!footer.empty()) {
        try {
          rules.footer_ = std::make_shared<const Posix::time_zone>(std::string(footer));
        } catch (const std::exception&) {
          // A rule the reader does not know: the last offset stays, as in a version 1 file.
        }
      }
    }
  }
  return rules;
}

ZoneRules::Era ZoneRules::era_at(std::int64_t unix_seconds) const {
  const auto after = std::upper_bound(transitions_.begin(), transitions_.end(), unix_seconds,
                                      [](std::int64_t at, const Transition& t) { return at < t.at; });
  if (after == transitions_.begin()) {
    return {kFirst, transitions_.empty() ? kLast : transitions_.front().at, initial_offset_};
  }
  const Transition& current = *(after - 1);
  if (after != transitions_.end()) return {current.at, after->at, current.offset};
  if (!footer_) return {current.at, kLast, current.offset};
  const date::sys_info info = footer_->get_info(date::sys_seconds{std::chrono::seconds(unix_seconds)});
  return {std::max(current.at, info.begin.time_since_epoch().count()), era_end(info), info.offset.count()};
}

std::vector<ZoneRules::Era> ZoneRules::eras_showing(std::int64_t local_seconds) const {
  // Offsets stay within a day of UTC, so every era that can show this local time meets the two
  // days around it.
  std::vector<Era> showing;
  const std::int64_t from = local_seconds > kFirst + kSecondsPerDay ? local_seconds - kSecondsPerDay : kFirst;
  const std::int64_t to = local_seconds < kLast - kSecondsPerDay ? local_seconds + kSecondsPerDay : kLast;
  for (std::int64_t at = from;;) {
    const Era era = era_at(at);
    const std::int64_t instant = local_seconds - era.offset;
    if (era.begin <= instant && instant < era.end) showing.push_back(era);
    if (era.end >= to || era.end <= at) break;
    at = era.end;
  }
  return showing;
}

}  // namespace operators
