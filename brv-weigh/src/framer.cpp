// The framer's cutting rules. Invariant between calls: the pending bytes never reach
// `max_buffer_len`, and with a valid configuration stay below `max_frame_len` plus the longest
// marker. Searches start at the first pending byte on every call; no search state is kept.
#include <algorithm>
#include <cstring>
#include <limits>

#include "brv_weigh/framing.h"

#include "internal/overloaded.h"

namespace brv_weigh::framing {
namespace {

using brv_weigh::internal::Overloaded;

// The first `byte` in [at, end), or null. The distance to the next marker is mostly a frame's
// length, a few dozen bytes, where a call to memchr costs more than the search: the first
// kNearBytes are searched here eight bytes at a time, the rest by memchr.
const std::uint8_t* find_byte(const std::uint8_t* at, const std::uint8_t* const end, std::uint8_t byte) {
  constexpr std::ptrdiff_t kNearBytes = 32;
  const std::uint8_t* const near_end = end - at > kNearBytes ? at + kNearBytes : end;
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  const std::uint64_t wanted = kOnes * byte;
  for (; near_end - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    const std::uint64_t same = word ^ wanted;  // a zero byte where `byte` is
    if (((same - kOnes) & ~same & kHighs) != 0) break;  // the word holds it: found below
  }
  for (; at < near_end; ++at) {
    if (*at == byte) return at;
  }
  if (at == end) return nullptr;
  return static_cast<const std::uint8_t*>(std::memchr(at, byte, static_cast<std::size_t>(end - at)));
}

// What find_marker answers when the marker is not there.
constexpr std::size_t kNotFound = std::numeric_limits<std::size_t>::max();

// The position of the first occurrence of `needle` (not empty) in `haystack` at or after `from`,
// or kNotFound. A plain position, not an optional: this runs once per frame, and an optional
// handed back through memory is stored by parts and loaded whole, a load that has to wait.
std::size_t find_marker(ByteView haystack, ByteView needle, std::size_t from) {
  if (needle.empty() || haystack.size() < needle.size() || from > haystack.size() - needle.size()) return kNotFound;
  const std::uint8_t* const begin = haystack.data();
  const std::uint8_t* at = begin + from;
  const std::uint8_t* const last = begin + (haystack.size() - needle.size());
  while (at <= last) {
    const std::uint8_t* const hit = find_byte(at, last + 1, needle[0]);
    if (hit == nullptr) return kNotFound;
    // Markers are short: the rest is compared in place rather than by a call per candidate.
    std::size_t same = 1;
    while (same < needle.size() && hit[same] == needle[same]) ++same;
    if (same == needle.size()) return static_cast<std::size_t>(hit - begin);
    at = hit + 1;
  }
  return kNotFound;
}

std::size_t as_size(std::uint64_t value) {
  return value > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                         : static_cast<std::size_t>(value);
}

}  // namespace

// Hands a call's items to its sink, holding the latest discard back so that the next one of the
// same reason joins it; the held discard goes out before a frame, before a discard of another
// reason, and when the call ends.
class Framer::Out {
 public:
  explicit Out(FrameSink& sink) : sink_(sink) {}
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // The end of the call: the held discard goes out.
  void finish() { release(); }

  void frame(ByteView bytes) {
    if (held_) release();
    sink_.on_frame(bytes);
  }

  void discard(std::size_t count, DiscardReason reason) {
    if (count == 0) return;
    if (held_ && held_->reason == reason) {
      const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - held_->bytes;
      held_->bytes += std::min<std::uint64_t>(count, room);
      return;
    }
    release();
    held_ = Discard{count, reason};
  }

 private:
  [[gnu::noinline]] void release() {
    if (!held_) return;
    const Discard discard = *held_;
    held_.reset();
    sink_.on_discard(discard);
  }

  FrameSink& sink_;
  std::optional<Discard> held_;
};

namespace {

// The sink behind the vector answers: owned copies of the frames.
class Collect final : public FrameSink {
 public:
  void on_frame(ByteView frame) override { items.emplace_back(Frame{Bytes(frame.begin(), frame.end())}); }
  void on_discard(const Discard& discard) override { items.emplace_back(discard); }

  std::vector<FramerItem> items;
};

}  // namespace

Framer::Framer(FramingConfig config) : config_(std::move(config)) {}

Framer Framer::TEST_unvalidated(FramingConfig config) { return Framer(std::move(config)); }

error::Result<Framer> Framer::create(FramingConfig config) {
  if (auto valid = config.validate(); !valid) return std::unexpected(error::Error::Framing{std::move(valid).error()});
  return Framer(std::move(config));
}

std::vector<FramerItem> Framer::push(ByteView bytes, Instant now) {
  Collect collect;
  push(bytes, now, collect);
  return std::move(collect.items);
}

std::vector<FramerItem> Framer::flush(Instant now) {
  Collect collect;
  flush(now, collect);
  return std::move(collect.items);
}

void Framer::push(ByteView bytes, Instant now, FrameSink& sink) {
  Out out(sink);
  flush_into(out, now);
  push_into(out, bytes, now);
  out.finish();
}

void Framer::push_into(Out& out, ByteView bytes, Instant now) {
  if (bytes.empty()) return;
  last_byte_at_ = now;

  const std::size_t max_frame_len = as_size(config_.max_frame_len);
  if (config_.method.kind() == FramingMethod::Kind::Raw) {
    for (std::size_t at = 0; at < bytes.size(); at += max_frame_len) {
      out.frame(bytes.subspan(at, std::min(max_frame_len, bytes.size() - at)));
    }
    return;
  }

  const std::size_t max_buffer_len = as_size(config_.max_buffer_len);
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    const std::size_t remaining = bytes.size() - taken;
    if (pending_size() >= max_buffer_len) {
      const std::size_t oldest = std::max<std::size_t>(std::min(pending_size(), remaining), 1);
      consume(oldest);
      discard(out, oldest, DiscardReason::BufferFull);
      overflowed_ = true;
    }
    const std::size_t portion = std::min(remaining, max_buffer_len - pending_size());
    if (pending_size() == 0) {
      // Nothing held from before: the pushed bytes are cut where they are, and only what is
      // left of them, the start of a frame, is copied into the buffer.
      buffer_.clear();
      head_ = 0;
      borrowed_ = bytes.subspan(taken, portion);
      borrowing_ = true;
      taken += portion;
      cut(out);
      const ByteView rest = pending();
      borrowing_ = false;
      borrowed_ = {};
      head_ = 0;
      buffer_.assign(rest.begin(), rest.end());
      continue;
    }
    append(bytes.subspan(taken, portion));
    taken += portion;
    cut(out);
  }
}

void Framer::flush(Instant now, FrameSink& sink) {
  Out out(sink);
  flush_into(out, now);
  out.finish();
}

void Framer::flush_into(Out& out, Instant now) {
  if (!last_byte_at_) return;
  const Instant::duration elapsed = elapsed_since(*last_byte_at_, now);

  if (const auto* gap = config_.method.get_if<FramingMethod::SilenceGap>();
      gap != nullptr && elapsed >= saturating_millis(gap->gap_ms)) {
    if (pending_size() > 0) {
      if (overflowed_) {
        discard(out, pending_size(), DiscardReason::Oversized);
      } else {
        hand_out(out, pending_size());
      }
    }
    consume(pending_size());
    overflowed_ = false;
  }
  if (config_.frame_timeout_ms && elapsed >= saturating_millis(*config_.frame_timeout_ms)) {
    if (pending_size() > 0) {
      discard(out, pending_size(), overflowed_ ? DiscardReason::Oversized : DiscardReason::Incomplete);
    }
    consume(pending_size());
    overflowed_ = false;
  }
}

void Framer::reset() noexcept {
  buffer_.clear();
  head_ = 0;
  last_byte_at_.reset();
  overflowed_ = false;
}

void Framer::append(ByteView bytes) {
  // Move the pending bytes to the front before growing, so the buffer never exceeds
  // max_buffer_len bytes of storage.
  if (head_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void Framer::consume(std::size_t count) noexcept {
  head_ += std::min(count, pending_size());
  if (!borrowing_ && head_ == buffer_.size()) {
    buffer_.clear();
    head_ = 0;
  }
}

void Framer::discard(Out& out, std::size_t count, DiscardReason reason) { out.discard(count, reason); }

// Discards every pending byte but the last `keep` (all of them when fewer are pending).
void Framer::discard_all_but(Out& out, std::size_t keep, DiscardReason reason) {
  if (pending_size() <= keep) return;
  const std::size_t count = pending_size() - keep;
  consume(count);
  discard(out, count, reason);
}

// Hands out the first `count` pending bytes as a frame.
void Framer::hand_out(Out& out, std::size_t count) { out.frame(pending().first(count)); }

// Brings `marker` to the front of the pending bytes, discarding what stands before it as noise.
// When it is not there, keeps only the bytes that may begin it and answers false.
bool Framer::seek(Out& out, ByteView marker) {
  if (const std::size_t at = find_marker(pending(), marker, 0); at != kNotFound) {
    consume(at);
    discard(out, at, DiscardReason::Noise);
    return true;
  }
  discard_all_but(out, marker.size() - 1, DiscardReason::Noise);
  return false;
}

void Framer::cut(Out& out) {
  std::visit(Overloaded{
                 [&](const FramingMethod::Delimiter& m) { cut_delimiter(out, m); },
                 [&](const FramingMethod::StxEtx& m) {
                   const std::uint8_t stx[1] = {m.stx}, etx[1] = {m.etx};
                   cut_start_end(out, stx, etx, m.trailer_len);
                 },
                 [&](const FramingMethod::FixedLength& m) { cut_fixed_length(out, m); },
                 [&](const FramingMethod::LengthPrefixed& m) { cut_length_prefixed(out, m); },
                 [&](const FramingMethod::StartEnd& m) { cut_start_end(out, m.start, m.end, 0); },
                 [&](const FramingMethod::SilenceGap&) { cut_silence_gap(out); },
                 [&](const FramingMethod::Raw&) {},
             },
             config_.method.value());
}

void Framer::cut_delimiter(Out& out, const FramingMethod::Delimiter& m) {
  const ByteView delimiter = m.delimiter;
  const std::size_t d = delimiter.size();
  const std::size_t max_frame_len = as_size(config_.max_frame_len);
  // The longest body a frame may have.
  const std::size_t limit = m.keep_delimiter ? (max_frame_len > d ? max_frame_len - d : 0) : max_frame_len;
  // One pass over the pending bytes, cutting line after line; what was cut is consumed once.
  const ByteView bytes = pending();
  std::size_t cut = 0;  // the bytes of `bytes` cut so far
  while (bytes.size() - cut >= d) {
    const std::size_t found = find_marker(bytes, delimiter, cut);
    if (found == kNotFound) break;
    const std::size_t body = found - cut;
    if (overflowed_) {
      discard(out, body + d, DiscardReason::Oversized);
      overflowed_ = false;
    } else if (body == 0) {
      // an empty line is no frame
    } else if (body > limit) {
      discard(out, body + d, DiscardReason::Oversized);
    } else {
      out.frame(bytes.subspan(cut, m.keep_delimiter ? body + d : body));  // a kept delimiter follows its body
    }
    cut += body + d;
  }
  consume(cut);
  // No delimiter is left: keep only what may begin one once the frame is known to be lost.
  if (overflowed_) {
    discard_all_but(out, d - 1, DiscardReason::Oversized);
  } else if (pending_size() >= limit + d) {
    discard_all_but(out, d - 1, DiscardReason::Oversized);
    overflowed_ = true;
  }
}

void Framer::cut_start_end(Out& out, ByteView start, ByteView end, std::uint64_t trailer_len) {
  const std::size_t s = start.size(), e = end.size();
  const std::uint64_t max_frame_len = config_.max_frame_len;
  for (;;) {
    if (!seek(out, start)) return;
    const std::size_t end_at = find_marker(pending(), end, s);
    const std::size_t restart_at = find_marker(pending(), start, s);
    // kNotFound is above every position: a start found before any end comes first.
    if (restart_at < end_at) {
      consume(restart_at);
      discard(out, restart_at, DiscardReason::Incomplete);
      continue;
    }
    if (end_at == kNotFound) {
      if (pending_size() >= max_frame_len) discard_all_but(out, s - 1, DiscardReason::Oversized);
      return;
    }
    const std::size_t through_end = end_at + e;
    const std::uint64_t total = through_end + trailer_len;
    if (total > max_frame_len) {
      // The trailer, if any, stays pending and goes as noise at the next seek.
      consume(through_end);
      discard(out, through_end, DiscardReason::Oversized);
      continue;
    }
    if (pending_size() < total) return;
    hand_out(out, static_cast<std::size_t>(total));
    consume(static_cast<std::size_t>(total));
  }
}

void Framer::cut_fixed_length(Out& out, const FramingMethod::FixedLength& m) {
  const std::size_t length = as_size(m.length);
  for (;;) {
    if (m.start && !seek(out, *m.start)) return;
    if (pending_size() < length) return;
    hand_out(out, length);
    consume(length);
  }
}

void Framer::cut_length_prefixed(Out& out, const FramingMethod::LengthPrefixed& m) {
  const std::uint64_t field_end = m.length_offset + m.length_size;
  for (;;) {
    if (m.start && !seek(out, *m.start)) return;
    if (pending_size() < field_end) return;
    const ByteView field = pending().subspan(static_cast<std::size_t>(m.length_offset), m.length_size);
    std::uint32_t length = field[0];
    if (m.length_size == 2) length = m.big_endian ? (field[0] << 8 | field[1]) : (field[1] << 8 | field[0]);
    const std::int64_t total = static_cast<std::int64_t>(length) + m.length_adjust;
    if (total < 0 || static_cast<std::uint64_t>(total) <= field_end ||
        static_cast<std::uint64_t>(total) > config_.max_frame_len) {
      consume(1);
      discard(out, 1, DiscardReason::InvalidLength);
      continue;
    }
    if (pending_size() < static_cast<std::uint64_t>(total)) return;
    hand_out(out, static_cast<std::size_t>(total));
    consume(static_cast<std::size_t>(total));
  }
}

void Framer::cut_silence_gap(Out& out) {
  if (overflowed_) {
    discard_all_but(out, 0, DiscardReason::Oversized);
  } else if (pending_size() > config_.max_frame_len) {
    discard_all_but(out, 0, DiscardReason::Oversized);
    overflowed_ = true;
  }
}

}  // namespace brv_weigh::framing
