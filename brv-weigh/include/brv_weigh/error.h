// File: brv_weigh/error.h
//
// The errors of the weighing library. Every fallible operation returns `Error` (through
// `Result<T>` or `Status`); `Error` wraps the four detailed errors `TransportError` (a link
// failed), `ChecksumError` (a frame's check value failed), `DecodeError` (a frame could not be
// read) and `ProfileError` (a protocol profile could not be read, checked or found).
//
// Each type is a closed set of variants in a fixed order; `kind()` names the variant and `text()`
// gives the display text, the only form in which an error reaches people. Callers that need to
// tell failures apart look at `kind()` (or `get_if<T>()`), never at the text. Texts are lower-case
// phrases without a final full stop.
//
// Thread-safety: plain values; const methods may be called from any thread.
// Units: durations are milliseconds and show as 5s, 1.5s or 250ms.
//
//   brv_weigh::error::Error error = brv_weigh::error::ChecksumError::Mismatch{0x1a, 0x1234};
//   if (error.kind() == brv_weigh::error::Error::Kind::Checksum) ++checksum_failures;
//   log(error.text());  // "checksum mismatch: computed 0x1a, received 0x1234"
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace brv_weigh::error {

namespace internal {
template <class T, class Variant>
struct is_alternative : std::false_type {};
template <class T, class... Alternatives>
struct is_alternative<T, std::variant<Alternatives...>>
    : std::bool_constant<(std::is_same_v<T, Alternatives> || ...)> {};
template <class T, class Variant>
concept Alternative = is_alternative<std::remove_cvref_t<T>, Variant>::value;
}  // namespace internal

// A duration as error texts write it: whole seconds "5s", a fraction where needed "1.5s", below
// one second in milliseconds "250ms".
std::string duration_text(std::chrono::milliseconds duration);

// An operating-system I/O failure: its kind (compare `code` with std::errc values) and the
// operating system's message, which is its text.
struct IoError {
  std::error_code code;
  std::string message;

  IoError() = default;
  // The message is the code's own ("Connection refused").
  explicit IoError(std::error_code error);
  IoError(std::error_code error, std::string text) : code(error), message(std::move(text)) {}
  friend bool operator==(const IoError&, const IoError&) = default;
};

// A link to a device failed.
class TransportError {
 public:
  struct Open {  // "could not open {endpoint}: {reason}"
    std::string endpoint;
    std::string reason;
    // The system's error behind the failure, where there was one (a serial port sets it: ENOENT,
    // EACCES, EBUSY for a port already in use, ENODEV for a path that is no serial device, ...),
    // so that callers can give advice by kind; empty otherwise. Not part of the text.
    std::error_code code = {};
    friend bool operator==(const Open&, const Open&) = default;
  };
  struct NotOpen {  // "the transport is not open"
    friend bool operator==(const NotOpen&, const NotOpen&) = default;
  };
  struct InvalidConfig {  // "invalid transport configuration: {message}"
    std::string message;
    friend bool operator==(const InvalidConfig&, const InvalidConfig&) = default;
  };
  struct Disconnected {  // "the connection was lost: {message}"
    std::string message;
    friend bool operator==(const Disconnected&, const Disconnected&) = default;
  };
  struct Unsupported {  // "unsupported setting: {message}"
    std::string message;
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };
  struct WriteTimeout {  // "write timed out after {after}"; the connection stays usable
    std::chrono::milliseconds after;
    friend bool operator==(const WriteTimeout&, const WriteTimeout&) = default;
  };
  using Io = IoError;  // "I/O error: {message}"

  using Variant = std::variant<Open, NotOpen, InvalidConfig, Disconnected, Unsupported, WriteTimeout, Io>;
  enum class Kind : std::uint8_t { Open, NotOpen, InvalidConfig, Disconnected, Unsupported, WriteTimeout, Io };

  template <internal::Alternative<Variant> T>
  TransportError(T&& alternative) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(alternative)) {}  // NOLINT: wraps implicitly

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }
  std::string text() const;
  friend bool operator==(const TransportError&, const TransportError&) = default;

 private:
  Variant value_;
};

// A frame's check value failed, or the checksum layout is invalid.
class ChecksumError {
 public:
  struct Config {  // "invalid checksum configuration: {message}" (the layout rule that failed)
    std::string message;
    friend bool operator==(const Config&, const Config&) = default;
  };
  struct TooShort {  // "frame too short for the checksum: need {need} bytes, got {got}"
    std::uint64_t need = 0;
    std::uint64_t got = 0;
    friend bool operator==(const TooShort&, const TooShort&) = default;
  };
  struct Unreadable {  // "unreadable checksum field: {message}"
    std::string message;
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  struct Mismatch {  // "checksum mismatch: computed 0x{computed}, received 0x{received}" (lower-case hex)
    std::uint32_t computed = 0;
    std::uint32_t received = 0;
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
  };

  using Variant = std::variant<Config, TooShort, Unreadable, Mismatch>;
  enum class Kind : std::uint8_t { Config, TooShort, Unreadable, Mismatch };

  template <internal::Alternative<Variant> T>
  ChecksumError(T&& alternative) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(alternative)) {}  // NOLINT: wraps implicitly

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }
  std::string text() const;
  friend bool operator==(const ChecksumError&, const ChecksumError&) = default;

 private:
  Variant value_;
};

// A frame could not be read.
class DecodeError {
 public:
  struct Config {  // "invalid decoder configuration: {message}"
    std::string message;
    friend bool operator==(const Config&, const Config&) = default;
  };
  struct FieldRange {  // "field `{field}` needs bytes {start}..{end} but the frame has {have}"
    std::string field;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t have = 0;
    friend bool operator==(const FieldRange&, const FieldRange&) = default;
  };
  struct BadNumber {  // "field `{field}` is not a valid number: {reason}"
    std::string field;
    std::string reason;
    friend bool operator==(const BadNumber&, const BadNumber&) = default;
  };
  struct Overflow {  // "field `{field}` overflows"
    std::string field;
    friend bool operator==(const Overflow&, const Overflow&) = default;
  };
  struct Layout {  // "frame does not match the layout: {message}"
    std::string message;
    friend bool operator==(const Layout&, const Layout&) = default;
  };
  struct NotText {  // "frame is not valid text"
    friend bool operator==(const NotText&, const NotText&) = default;
  };

  using Variant = std::variant<Config, FieldRange, BadNumber, Overflow, Layout, NotText>;
  enum class Kind : std::uint8_t { Config, FieldRange, BadNumber, Overflow, Layout, NotText };

  template <internal::Alternative<Variant> T>
  DecodeError(T&& alternative) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(alternative)) {}  // NOLINT: wraps implicitly

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }
  std::string text() const;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;

 private:
  Variant value_;
};

// A protocol profile could not be read, checked or found.
class ProfileError {
 public:
  struct Parse {  // "could not parse profile: {message}"
    std::string message;
    friend bool operator==(const Parse&, const Parse&) = default;
  };
  struct Invalid {  // "invalid profile `{profile_id}`: {failures joined by "; "}"
    std::string profile_id;
    std::vector<std::string> failures;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  struct SampleFailed {  // "profile `{profile_id}` sample {sample} failed: {reason}"
    std::string profile_id;
    std::size_t sample = 0;
    std::string reason;
    friend bool operator==(const SampleFailed&, const SampleFailed&) = default;
  };
  struct NotFound {  // "no profile `{profile}`"
    std::string profile;
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct Duplicate {  // "profile `{profile_id}` version {version} already exists"
    std::string profile_id;
    std::uint32_t version = 0;
    friend bool operator==(const Duplicate&, const Duplicate&) = default;
  };
  using Io = IoError;  // "profile file I/O: {message}"

  using Variant = std::variant<Parse, Invalid, SampleFailed, NotFound, Duplicate, Io>;
  enum class Kind : std::uint8_t { Parse, Invalid, SampleFailed, NotFound, Duplicate, Io };

  template <internal::Alternative<Variant> T>
  ProfileError(T&& alternative) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(alternative)) {}  // NOLINT: wraps implicitly

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }
  std::string text() const;
  friend bool operator==(const ProfileError&, const ProfileError&) = default;

 private:
  Variant value_;
};

// The one error type of the library's fallible operations. A wrapped error's text is the wrapped
// error's own text, with nothing added. Each wrapped error, each of the variants below and an
// `IoError` (as Transport carrying TransportError::Io) convert into `Error` implicitly.
class Error {
 public:
  struct Framing {  // "invalid framing configuration: {message}"
    std::string message;
    friend bool operator==(const Framing&, const Framing&) = default;
  };
  struct Timeout {  // "{what} timed out after {after}"
    std::string what;
    std::chrono::milliseconds after;
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  struct DeviceStatus {  // "device status: {message}"
    std::string message;
    friend bool operator==(const DeviceStatus&, const DeviceStatus&) = default;
  };
  struct Config {  // "invalid configuration: {message}"
    std::string message;
    friend bool operator==(const Config&, const Config&) = default;
  };
  struct UnknownDevice {  // "unknown device `{device_id}`"
    std::string device_id;
    friend bool operator==(const UnknownDevice&, const UnknownDevice&) = default;
  };
  struct Cancelled {  // "cancelled"
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };

  using Variant = std::variant<TransportError, Framing, ChecksumError, DecodeError, ProfileError, Timeout,
                               DeviceStatus, Config, UnknownDevice, Cancelled>;
  enum class Kind : std::uint8_t {
    Transport, Framing, Checksum, Decode, Profile, Timeout, DeviceStatus, Config, UnknownDevice, Cancelled
  };

  template <internal::Alternative<Variant> T>
  Error(T&& alternative) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(alternative)) {}  // NOLINT: wraps implicitly
  template <internal::Alternative<TransportError::Variant> T>
  Error(T&& transport) : value_(std::in_place_type<TransportError>, std::forward<T>(transport)) {}  // NOLINT
  template <internal::Alternative<ChecksumError::Variant> T>
  Error(T&& checksum) : value_(std::in_place_type<ChecksumError>, std::forward<T>(checksum)) {}  // NOLINT
  template <internal::Alternative<DecodeError::Variant> T>
  Error(T&& decode) : value_(std::in_place_type<DecodeError>, std::forward<T>(decode)) {}  // NOLINT
  template <internal::Alternative<ProfileError::Variant> T>
    requires(!internal::Alternative<T, TransportError::Variant>)  // an IoError is a transport error
  Error(T&& profile) : value_(std::in_place_type<ProfileError>, std::forward<T>(profile)) {}  // NOLINT

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }
  std::string text() const;
  friend bool operator==(const Error&, const Error&) = default;

 private:
  Variant value_;
};

// A value or the library's `Error`.
template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

}  // namespace brv_weigh::error
