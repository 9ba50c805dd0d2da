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

// The position of the first occurrence of `needle` (not empty) in `haystack` at or after `from`.
std::optional<std::size_t> find_marker(ByteView haystack, ByteView needle, std::size_t from) {
  if (needle.empty() || haystack.size() < needle.size() || from > haystack.size() - needle.size()) return std::nullopt;
  const std::uint8_t* const begin = haystack.data();
  const std::uint8_t* at = begin + from;
  const std::uint8_t* const last = begin + (haystack.size() - needle.size());
  while (at <= last) {
    const auto* hit = static_cast<const std::uint8_t*>(std::memchr(at, needle[0], static_cast<std::size_t>(last - at) + 1));
    if (hit == nullptr) return std::nullopt;
    if (std::memcmp(hit, needle.data(), needle.size()) == 0) return static_cast<std::size_t>(hit - begin);
    at = hit + 1;
  }
  return std::nullopt;
}

std::size_t as_size(std::uint64_t value) {
  return value > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                         : static_cast<std::size_t>(value);
}

}  // namespace

Framer::Framer(FramingConfig config) : config_(std::move(config)) {}

Framer Framer::TEST_unvalidated(FramingConfig config) { return Framer(std::move(config)); }

error::Result<Framer> Framer::create(FramingConfig config) {
  if (auto valid = config.validate(); !valid) return std::unexpected(error::Error::Framing{std::move(valid).error()});
  return Framer(std::move(config));
}

std::vector<FramerItem> Framer::push(ByteView bytes, Instant now) {
  std::vector<FramerItem> items = flush(now);
  if (bytes.empty()) return items;
  last_byte_at_ = now;

  const std::size_t max_frame_len = as_size(config_.max_frame_len);
  if (config_.method.kind() == FramingMethod::Kind::Raw) {
    for (std::size_t at = 0; at < bytes.size(); at += max_frame_len) {
      const ByteView piece = bytes.subspan(at, std::min(max_frame_len, bytes.size() - at));
      items.emplace_back(Frame{Bytes(piece.begin(), piece.end())});
    }
    return items;
  }

  const std::size_t max_buffer_len = as_size(config_.max_buffer_len);
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    const std::size_t remaining = bytes.size() - taken;
    if (pending_size() >= max_buffer_len) {
      const std::size_t oldest = std::max<std::size_t>(std::min(pending_size(), remaining), 1);
      consume(oldest);
      discard(items, oldest, DiscardReason::BufferFull);
      overflowed_ = true;
    }
    const std::size_t portion = std::min(remaining, max_buffer_len - pending_size());
    append(bytes.subspan(taken, portion));
    taken += portion;
    cut(items);
  }
  return items;
}

std::vector<FramerItem> Framer::flush(Instant now) {
  std::vector<FramerItem> items;
  if (!last_byte_at_) return items;
  const Instant::duration elapsed = elapsed_since(*last_byte_at_, now);

  if (const auto* gap = config_.method.get_if<FramingMethod::SilenceGap>();
      gap != nullptr && elapsed >= saturating_millis(gap->gap_ms)) {
    if (pending_size() > 0) {
      if (overflowed_) {
        discard(items, pending_size(), DiscardReason::Oversized);
      } else {
        hand_out(items, pending_size());
      }
    }
    consume(pending_size());
    overflowed_ = false;
  }
  if (config_.frame_timeout_ms && elapsed >= saturating_millis(*config_.frame_timeout_ms)) {
    if (pending_size() > 0) {
      discard(items, pending_size(), overflowed_ ? DiscardReason::Oversized : DiscardReason::Incomplete);
    }
    consume(pending_size());
    overflowed_ = false;
  }
  return items;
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
  if (head_ == buffer_.size()) {
    buffer_.clear();
    head_ = 0;
  }
}

void Framer::discard(std::vector<FramerItem>& items, std::size_t count, DiscardReason reason) {
  if (count == 0) return;
  if (!items.empty()) {
    if (auto* last = std::get_if<Discard>(&items.back()); last != nullptr && last->reason == reason) {
      const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - last->bytes;
      last->bytes += std::min<std::uint64_t>(count, room);
      return;
    }
  }
  items.emplace_back(Discard{count, reason});
}

// Discards every pending byte but the last `keep` (all of them when fewer are pending).
void Framer::discard_all_but(std::vector<FramerItem>& items, std::size_t keep, DiscardReason reason) {
  if (pending_size() <= keep) return;
  const std::size_t count = pending_size() - keep;
  consume(count);
  discard(items, count, reason);
}

// Hands out the first `count` pending bytes, followed by `suffix`, as a frame.
void Framer::hand_out(std::vector<FramerItem>& items, std::size_t count, ByteView suffix) {
  const ByteView body = pending().first(count);
  Bytes frame;
  frame.reserve(count + suffix.size());
  frame.insert(frame.end(), body.begin(), body.end());
  frame.insert(frame.end(), suffix.begin(), suffix.end());
  items.emplace_back(Frame{std::move(frame)});
}

// Brings `marker` to the front of the pending bytes, discarding what stands before it as noise.
// When it is not there, keeps only the bytes that may begin it and answers false.
bool Framer::seek(std::vector<FramerItem>& items, ByteView marker) {
  if (const auto at = find_marker(pending(), marker, 0)) {
    consume(*at);
    discard(items, *at, DiscardReason::Noise);
    return true;
  }
  discard_all_but(items, marker.size() - 1, DiscardReason::Noise);
  return false;
}

void Framer::cut(std::vector<FramerItem>& items) {
  std::visit(Overloaded{
                 [&](const FramingMethod::Delimiter& m) { cut_delimiter(items, m); },
                 [&](const FramingMethod::StxEtx& m) {
                   const std::uint8_t stx[1] = {m.stx}, etx[1] = {m.etx};
                   cut_start_end(items, stx, etx, m.trailer_len);
                 },
                 [&](const FramingMethod::FixedLength& m) { cut_fixed_length(items, m); },
                 [&](const FramingMethod::LengthPrefixed& m) { cut_length_prefixed(items, m); },
                 [&](const FramingMethod::StartEnd& m) { cut_start_end(items, m.start, m.end, 0); },
                 [&](const FramingMethod::SilenceGap&) { cut_silence_gap(items); },
                 [&](const FramingMethod::Raw&) {},
             },
             config_.method.value());
}

void Framer::cut_delimiter(std::vector<FramerItem>& items, const FramingMethod::Delimiter& m) {
  const ByteView delimiter = m.delimiter;
  const std::size_t d = delimiter.size();
  const std::size_t max_frame_len = as_size(config_.max_frame_len);
  // The longest body a frame may have.
  const std::size_t limit = m.keep_delimiter ? (max_frame_len > d ? max_frame_len - d : 0) : max_frame_len;
  while (pending_size() >= d) {
    const auto at = find_marker(pending(), delimiter, 0);
    if (!at) break;
    if (overflowed_) {
      consume(*at + d);
      discard(items, *at + d, DiscardReason::Oversized);
      overflowed_ = false;
    } else if (*at == 0) {
      consume(d);  // an empty line is no frame
    } else if (*at > limit) {
      consume(*at + d);
      discard(items, *at + d, DiscardReason::Oversized);
    } else {
      hand_out(items, *at, m.keep_delimiter ? delimiter : ByteView());
      consume(*at + d);
    }
  }
  // No delimiter is left: keep only what may begin one once the frame is known to be lost.
  if (overflowed_) {
    discard_all_but(items, d - 1, DiscardReason::Oversized);
  } else if (pending_size() >= limit + d) {
    discard_all_but(items, d - 1, DiscardReason::Oversized);
    overflowed_ = true;
  }
}

void Framer::cut_start_end(std::vector<FramerItem>& items, ByteView start, ByteView end, std::uint64_t trailer_len) {
  const std::size_t s = start.size(), e = end.size();
  const std::uint64_t max_frame_len = config_.max_frame_len;
  for (;;) {
    if (!seek(items, start)) return;
    const auto end_at = find_marker(pending(), end, s);
    const auto restart_at = find_marker(pending(), start, s);
    if (restart_at && (!end_at || *restart_at < *end_at)) {
      consume(*restart_at);
      discard(items, *restart_at, DiscardReason::Incomplete);
      continue;
    }
    if (!end_at) {
      if (pending_size() >= max_frame_len) discard_all_but(items, s - 1, DiscardReason::Oversized);
      return;
    }
    const std::size_t through_end = *end_at + e;
    const std::uint64_t total = through_end + trailer_len;
    if (total > max_frame_len) {
      // The trailer, if any, stays pending and goes as noise at the next seek.
      consume(through_end);
      discard(items, through_end, DiscardReason::Oversized);
      continue;
    }
    if (pending_size() < total) return;
    hand_out(items, static_cast<std::size_t>(total));
    consume(static_cast<std::size_t>(total));
  }
}

void Framer::cut_fixed_length(std::vector<FramerItem>& items, const FramingMethod::FixedLength& m) {
  const std::size_t length = as_size(m.length);
  for (;;) {
    if (m.start && !seek(items, *m.start)) return;
    if (pending_size() < length) return;
    hand_out(items, length);
    consume(length);
  }
}

void Framer::cut_length_prefixed(std::vector<FramerItem>& items, const FramingMethod::LengthPrefixed& m) {
  const std::uint64_t field_end = m.length_offset + m.length_size;
  for (;;) {
    if (m.start && !seek(items, *m.start)) return;
    if (pending_size() < field_end) return;
    const ByteView field = pending().subspan(static_cast<std::size_t>(m.length_offset), m.length_size);
    std::uint32_t length = field[0];
    if (m.length_size == 2) length = m.big_endian ? (field[0] << 8 | field[1]) : (field[1] << 8 | field[0]);
    const std::int64_t total = static_cast<std::int64_t>(length) + m.length_adjust;
    if (total < 0 || static_cast<std::uint64_t>(total) <= field_end ||
        static_cast<std::uint64_t>(total) > config_.max_frame_len) {
      consume(1);
      discard(items, 1, DiscardReason::InvalidLength);
      continue;
    }
    if (pending_size() < static_cast<std::uint64_t>(total)) return;
    hand_out(items, static_cast<std::size_t>(total));
    consume(static_cast<std::size_t>(total));
  }
}

void Framer::cut_silence_gap(std::vector<FramerItem>& items) {
  if (overflowed_) {
    discard_all_but(items, 0, DiscardReason::Oversized);
  } else if (pending_size() > config_.max_frame_len) {
    discard_all_but(items, 0, DiscardReason::Oversized);
    overflowed_ = true;
  }
}

}  // namespace brv_weigh::framing
