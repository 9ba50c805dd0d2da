// File: brv_weigh/framing.h
//
// The framer: cuts one device's byte stream into frames, the unit that frame decoding reads.
// A profile's framing section (`FramingConfig`) chooses one of seven methods (`FramingMethod`).
// `Framer::push` feeds received bytes with their arrival instant; `Framer::flush` is the
// time-driven part (a silence gap ends a `SilenceGap` frame, `frame_timeout_ms` drops a partial
// frame that waited too long). Everything thrown away comes out as a `Discard` with a byte count
// and a reason, so callers can count and show noise on the line. A framer never blocks, never
// reads a clock and never fails once built; the bytes it holds stay below `max_buffer_len`.
//
// Thread-safety: `FramingConfig` is a plain value. A `Framer` has no lock: one thread uses it at
// a time, and it may move between threads with its owner.
// Units: lengths in bytes; times in milliseconds of the monotonic instants passed in.
//
//   auto framer = Framer::create({.method = FramingMethod::Delimiter{{0x0D, 0x0A}}, .max_frame_len = 32});
//   for (auto& item : framer->push(chunk, now)) handle(item);   // Frame or Discard
//   for (auto& item : framer->flush(now)) handle(item);
//   framer->push(chunk, now, sink);   // or a FrameSink: frames as views, nothing allocated
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brv_weigh/bytes.h"
#include "brv_weigh/error.h"
#include "brv_weigh/instant.h"

namespace brv_weigh::framing {

using bytes::Bytes;
using bytes::ByteView;

// Limits of a framing section.
inline constexpr std::uint64_t kMaxBufferLen = 1'048'576;
inline constexpr std::size_t kMaxMarkerLen = 16;
inline constexpr std::uint64_t kMaxTrailerLen = 16;
inline constexpr std::uint64_t kMaxTimeMs = 60'000;  // frame_timeout_ms and gap_ms
inline constexpr std::int64_t kMaxLengthAdjust = 1'048'576;

// How frames are recognised, with the method's own settings.
class FramingMethod {
 public:
  // The bytes before each occurrence of `delimiter` (1 to 16 bytes), with the delimiter added
  // when `keep_delimiter`. An empty line is never a frame.
  struct Delimiter {
    Bytes delimiter;
    bool keep_delimiter = false;
    friend bool operator==(const Delimiter&, const Delimiter&) = default;
  };
  // From an `stx` byte through the next `etx` byte and the `trailer_len` (0 to 16) bytes after it.
  struct StxEtx {
    std::uint8_t stx = 0x02;
    std::uint8_t etx = 0x03;
    std::uint64_t trailer_len = 0;
    friend bool operator==(const StxEtx&, const StxEtx&) = default;
  };
  // Exactly `length` bytes; with `start`, beginning with that marker.
  struct FixedLength {
    std::uint64_t length = 0;
    std::optional<Bytes> start;
    friend bool operator==(const FixedLength&, const FixedLength&) = default;
  };
  // As many bytes, counted from the frame's first byte, as the length field at `length_offset`
  // (`length_size` 1 or 2 bytes, least significant first unless `big_endian`) plus
  // `length_adjust` says.
  struct LengthPrefixed {
    std::optional<Bytes> start;
    std::uint64_t length_offset = 0;
    std::uint8_t length_size = 1;
    bool big_endian = false;
    std::int32_t length_adjust = 0;
    friend bool operator==(const LengthPrefixed&, const LengthPrefixed&) = default;
  };
  // From a `start` marker through the next `end` marker.
  struct StartEnd {
    Bytes start;
    Bytes end;
    friend bool operator==(const StartEnd&, const StartEnd&) = default;
  };
  // The bytes received between two silences of at least `gap_ms`; handed out by `flush`.
  struct SilenceGap {
    std::uint64_t gap_ms = 0;
    friend bool operator==(const SilenceGap&, const SilenceGap&) = default;
  };
  // Each received chunk, cut into pieces of at most `max_frame_len` bytes.
  struct Raw {
    friend bool operator==(const Raw&, const Raw&) = default;
  };

  using Variant = std::variant<Delimiter, StxEtx, FixedLength, LengthPrefixed, StartEnd, SilenceGap, Raw>;
  enum class Kind : std::uint8_t { Delimiter, StxEtx, FixedLength, LengthPrefixed, StartEnd, SilenceGap, Raw };

  // `Raw` until set.
  FramingMethod() : value_(Raw{}) {}
  template <error::internal::Alternative<Variant> T>
  FramingMethod(T&& method) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(method)) {}  // NOLINT: wraps implicitly

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }

  // The longest marker: the delimiter's length; 1 for StxEtx; the length of `start` (0 without)
  // for FixedLength and LengthPrefixed; the longer of `start` and `end`; 0 for the others.
  std::uint64_t longest_marker() const noexcept;

  friend bool operator==(const FramingMethod&, const FramingMethod&) = default;

 private:
  Variant value_;
};

// A profile's framing section as held after reading; a plain value that callers copy.
struct FramingConfig {
  FramingMethod method;
  std::uint64_t max_frame_len = 256;    // the longest frame; longer ones are discarded
  std::uint64_t max_buffer_len = 4096;  // the most bytes held pending; at most 1048576
  std::optional<std::uint64_t> frame_timeout_ms;  // pending bytes dropped after this silence

  // Nothing, or the message of the first rule that fails ("max_frame_len must be at least 1",
  // ...). Callers add their own prefix ("framing: ").
  [[nodiscard]] std::expected<void, std::string> validate() const;

  friend bool operator==(const FramingConfig&, const FramingConfig&) = default;
};

enum class DiscardReason : std::uint8_t {
  Oversized,      // a frame grew past max_frame_len, or was collected after an overflow
  Noise,          // bytes before a start marker
  Incomplete,     // a frame interrupted by a new start marker, or ended by frame_timeout_ms
  BufferFull,     // the oldest pending bytes, pushed out by a full buffer
  InvalidLength,  // one byte skipped because a length field gave an impossible length
};

// "oversized", "noise", "incomplete", "buffer full", "invalid length".
std::string_view text(DiscardReason reason);

// A frame's bytes, owned by the receiver.
struct Frame {
  Bytes bytes;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// Bytes thrown away. Within one answer, discards of one reason that follow each other are
// merged into one (the count stops at the largest 64-bit value); never across a Frame or a call.
struct Discard {
  std::uint64_t bytes = 0;
  DiscardReason reason = DiscardReason::Noise;
  friend bool operator==(const Discard&, const Discard&) = default;
};

using FramerItem = std::variant<Frame, Discard>;

// Receives, in stream order, what a framer hands out during one push or flush: the lean form of
// the answer, which copies no bytes and allocates nothing. The calls come on the caller's thread
// before push or flush returns; a sink must not call back into the framer.
class FrameSink {
 public:
  // One frame. `frame` views the framer's buffer or the pushed bytes and is valid only until
  // this call returns; copy what is kept.
  virtual void on_frame(ByteView frame) = 0;
  // Bytes thrown away, merged as in the vector answer (consecutive discards of one reason within
  // one call make one).
  virtual void on_discard(const Discard& discard) = 0;

 protected:
  ~FrameSink() = default;
};

class Framer {
 public:
  // A framer with nothing pending, or Error::Framing with the message of `config.validate()`.
  [[nodiscard]] static error::Result<Framer> create(FramingConfig config);

  // Feeds `bytes` (possibly none) that arrived at `now`: first what `flush(now)` answers, then the
  // frames and discards the bytes complete. An empty push only flushes.
  std::vector<FramerItem> push(ByteView bytes, Instant now);

  // The time-driven end of pending bytes: a SilenceGap frame once `gap_ms` have passed since the
  // last byte, and the drop of pending bytes once `frame_timeout_ms` have. Call it regularly.
  std::vector<FramerItem> flush(Instant now);

  // The same as push and flush above, handing each item to `sink` as it is cut instead of
  // collecting owned copies: in steady state (pending bytes within max_buffer_len) nothing is
  // allocated.
  void push(ByteView bytes, Instant now, FrameSink& sink);
  void flush(Instant now, FrameSink& sink);

  // Drops the pending bytes and forgets the last byte's time; the configuration stays.
  void reset() noexcept;

  const FramingConfig& config() const noexcept { return config_; }
  // Bytes held for an unfinished frame or a marker not yet complete.
  std::size_t pending_size() const noexcept { return stored().size() - head_; }

  // For tests only: a framer over a configuration that skips validation, to reach the paths
  // that a valid configuration never needs (a full buffer). REQUIRES: every marker 1 to 16
  // bytes, `max_frame_len` and `max_buffer_len` at least 1.
  static Framer TEST_unvalidated(FramingConfig config);

 private:
  explicit Framer(FramingConfig config);

  class Out;  // the sink of one call, merging its discards

  // Where the pending bytes are: the buffer, or, while a push is cut with nothing held from
  // before, the pushed bytes themselves.
  ByteView stored() const noexcept { return borrowing_ ? borrowed_ : ByteView(buffer_); }
  ByteView pending() const noexcept { return stored().subspan(head_); }
  void append(ByteView bytes);
  void consume(std::size_t count) noexcept;
  void discard(Out& out, std::size_t count, DiscardReason reason);
  void discard_all_but(Out& out, std::size_t keep, DiscardReason reason);
  void hand_out(Out& out, std::size_t count);
  bool seek(Out& out, ByteView marker);

  void flush_into(Out& out, Instant now);
  void push_into(Out& out, ByteView bytes, Instant now);
  void cut(Out& out);
  void cut_delimiter(Out& out, const FramingMethod::Delimiter& method);
  void cut_start_end(Out& out, ByteView start, ByteView end, std::uint64_t trailer_len);
  void cut_fixed_length(Out& out, const FramingMethod::FixedLength& method);
  void cut_length_prefixed(Out& out, const FramingMethod::LengthPrefixed& method);
  void cut_silence_gap(Out& out);

  FramingConfig config_;
  Bytes buffer_;           // pending bytes are stored()[head_..]
  std::size_t head_ = 0;
  ByteView borrowed_;      // the pushed bytes being cut in place, while `borrowing_`
  bool borrowing_ = false;
  std::optional<Instant> last_byte_at_;
  bool overflowed_ = false;  // the frame being collected is lost: its end is discarded
};

}  // namespace brv_weigh::framing
