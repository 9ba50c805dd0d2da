// UUIDs in their 36-character lower-case text form.
//
// Version 4 (random) names locks and ids; version 7 names every record's `client_ref`: its first 48 bits
// are the Unix time in milliseconds, so refs sort by creation, and refs made in one process increase
// strictly even within one millisecond or when the wall clock steps back.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace util {

std::string uuid_v4();

// A v7 generator over a clock; thread-safe. `uuid_v7()` uses the process's one generator.
class UuidV7Generator {
 public:
  explicit UuidV7Generator(const Clock& clock) : clock_(clock) {}
  std::string next();

 private:
  const Clock& clock_;
  std::mutex mutex_;
  std::int64_t last_ms_ = -1;  // guarded by mutex_
  std::uint16_t counter_ = 0;  // 12 bits, guarded by mutex_
};

std::string uuid_v7();

// True for the 8-4-4-4-12 hexadecimal form, either letter case.
bool is_uuid_text(std::string_view text);

}  // namespace util
