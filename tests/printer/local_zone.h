// The process's time zone for a scope (a POSIX rule, so no zone database is needed); the zone
// before it comes back when the scope ends.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace printer_test {

class LocalZone {
 public:
  explicit LocalZone(const char* rule) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", rule, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace printer_test
