/*
 * Turns the error values of this namespace into one-line English text. Each `text()` visits the
 * variant held in `value_` and formats the alternative it finds. `Error::text` sits on top: it
 * passes transport, checksum, decode and profile errors on to their own `text()` and words the
 * remaining cases itself. Durations go through `duration_text`, so timeouts read the same at both
 * levels.
 */
#include "brv_weigh/error.h"

#include <fmt/format.h>

#include "internal/overloaded.h"

namespace brv_weigh::error {
namespace {

using brv_weigh::internal::Overloaded;

// The separator goes in before every part but the first, so none trails: an empty list gives an
// empty string and a single part comes back unchanged.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

}  // namespace

// Exact to the millisecond, never rounded: 999 gives "999ms", 1000 gives "1s" and 1500 gives
// "1.5s".
std::string duration_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  // The sign is taken off first, so the division and remainder below only see positive values:
  // -1500 becomes "-" followed by "1.5s".
  if (ms < 0) return fmt::format("-{}", duration_text(-duration));
  if (ms < 1000) return fmt::format("{}ms", ms);
  std::string text = fmt::format("{}", ms / 1000);
  if (const auto fraction = ms % 1000; fraction != 0) {
    // The padding to three digits keeps the place value: 1050 ms leaves 50, written "050" and
    // trimmed to "05", giving "1.05s"; unpadded it would read "1.5s". The trimming loop stops
    // before the string is empty because a nonzero fraction has a nonzero digit.
    std::string digits = fmt::format("{:03}", fraction);
    while (digits.back() == '0') digits.pop_back();
    text += '.';
    text += digits;
  }
  text += 's';
  return text;
}

// The message is taken from the code at construction, so both members describe the same failure.
IoError::IoError(std::error_code error) : code(error), message(error.message()) {}

// `std::visit` needs a handler for each alternative and one return type for all, so the fixed
// texts are wrapped in `std::string` to match what `fmt::format` returns.
std::string TransportError::text() const {
  return std::visit(
      Overloaded{
          [](const Open& e) { return fmt::format("could not open {}: {}", e.endpoint, e.reason); },
          [](const NotOpen&) { return std::string("the transport is not open"); },
          [](const InvalidConfig& e) { return fmt::format("invalid transport configuration: {}", e.message); },
          [](const Disconnected& e) { return fmt::format("the connection was lost: {}", e.message); },
          [](const Unsupported& e) { return fmt::format("unsupported setting: {}", e.message); },
          [](const WriteTimeout& e) { return fmt::format("write timed out after {}", duration_text(e.after)); },
          [](const Io& e) { return fmt::format("I/O error: {}", e.message); },
      },
      value_);
}

std::string ChecksumError::text() const {
  return std::visit(
      Overloaded{
          [](const Config& e) { return fmt::format("invalid checksum configuration: {}", e.message); },
          [](const TooShort& e) {
            return fmt::format("frame too short for the checksum: need {} bytes, got {}", e.need, e.got);
          },
          [](const Unreadable& e) { return fmt::format("unreadable checksum field: {}", e.message); },
          [](const Mismatch& e) {
            // Both values are in hex with a 0x prefix and no zero padding: 10 shows as 0xa.
            return fmt::format("checksum mismatch: computed {:#x}, received {:#x}", e.computed, e.received);
          },
      },
      value_);
}

std::string DecodeError::text() const {
  return std::visit(
      Overloaded{
          [](const Config& e) { return fmt::format("invalid decoder configuration: {}", e.message); },
          [](const FieldRange& e) {
            return fmt::format("field `{}` needs bytes {}..{} but the frame has {}", e.field, e.start, e.end, e.have);
          },
          [](const BadNumber& e) { return fmt::format("field `{}` is not a valid number: {}", e.field, e.reason); },
          [](const Overflow& e) { return fmt::format("field `{}` overflows", e.field); },
          [](const Layout& e) { return fmt::format("frame does not match the layout: {}", e.message); },
          [](const NotText&) { return std::string("frame is not valid text"); },
      },
      value_);
}

// A profile that breaks several rules reports them all in one line, joined by "; ".
std::string ProfileError::text() const {
  return std::visit(
      Overloaded{
          [](const Parse& e) { return fmt::format("could not parse profile: {}", e.message); },
          [](const Invalid& e) { return fmt::format("invalid profile `{}`: {}", e.profile_id, join(e.failures, "; ")); },
          [](const SampleFailed& e) {
            return fmt::format("profile `{}` sample {} failed: {}", e.profile_id, e.sample, e.reason);
          },
          [](const NotFound& e) { return fmt::format("no profile `{}`", e.profile); },
          [](const Duplicate& e) {
            return fmt::format("profile `{}` version {} already exists", e.profile_id, e.version);
          },
          [](const Io& e) { return fmt::format("profile file I/O: {}", e.message); },
      },
      value_);
}

// Nested errors come back without an added prefix, so their own texts have to make sense alone.
std::string Error::text() const {
  return std::visit(
      Overloaded{
          [](const TransportError& e) { return e.text(); },
          [](const Framing& e) { return fmt::format("invalid framing configuration: {}", e.message); },
          [](const ChecksumError& e) { return e.text(); },
          [](const DecodeError& e) { return e.text(); },
          [](const ProfileError& e) { return e.text(); },
          [](const Timeout& e) { return fmt::format("{} timed out after {}", e.what, duration_text(e.after)); },
          [](const DeviceStatus& e) { return fmt::format("device status: {}", e.message); },
          [](const Config& e) { return fmt::format("invalid configuration: {}", e.message); },
          [](const UnknownDevice& e) { return fmt::format("unknown device `{}`", e.device_id); },
          [](const Cancelled&) { return std::string("cancelled"); },
      },
      value_);
}

}  // namespace brv_weigh::error
