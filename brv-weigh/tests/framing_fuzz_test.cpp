// Random chunks at random times through every framing method: nothing crashes, every frame fits
// its method, and every byte pushed comes out as a frame, a discard or a consumed delimiter, or is
// still pending.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "brv_weigh/framing.h"

namespace brv_weigh::framing {
namespace {

using M = FramingMethod;

// The braces in `config` follow the order method, longest frame, largest buffer, frame timeout.
// `{M::StxEtx{0x02, 0x03, 2}, 12, 32, 90}` means frames up to 12 bytes, a buffer of 32 and a
// timeout of 90 ms.
struct FuzzCase {
  std::string name;
  FramingConfig config;
  bool validated = true;  // false: built with TEST_unvalidated to reach the full-buffer rule
};

// Gathers the bytes that have a meaning for the method. Purely random bytes would rarely form a
// two-byte start or delimiter, so the fuzz loop draws about half of its input from this pool.
Bytes markers_of(const FramingMethod& method) {
  Bytes markers;
  const auto add = [&](const Bytes& bytes) { markers.insert(markers.end(), bytes.begin(), bytes.end()); };
  if (const auto* m = method.get_if<M::Delimiter>()) add(m->delimiter);
  if (const auto* m = method.get_if<M::StxEtx>()) markers.insert(markers.end(), {m->stx, m->etx});
  if (const auto* m = method.get_if<M::FixedLength>(); m && m->start) add(*m->start);
  if (const auto* m = method.get_if<M::LengthPrefixed>()) {
    if (m->start) add(*m->start);
    markers.insert(markers.end(), {0, 1, 2, 3, 4, 5, 6, 8, 12});  // plausible lengths
  }
  if (const auto* m = method.get_if<M::StartEnd>()) {
    add(m->start);
    add(m->end);
  }
  // Keeps the pool from being empty for methods without markers, such as `Raw` and `SilenceGap`.
  // The caller takes a remainder by its size, which must not be zero.
  markers.push_back('A');
  return markers;
}

// `std::equal` takes its length from the prefix, so the size test has to come first to keep it
// from reading past the end of `bytes`. `ends_with` relies on the same order, walking backwards.
bool starts_with(const Bytes& bytes, const Bytes& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool ends_with(const Bytes& bytes, const Bytes& suffix) {
  return bytes.size() >= suffix.size() && std::equal(suffix.rbegin(), suffix.rend(), bytes.rbegin());
}

bool contains(const Bytes& bytes, const Bytes& needle) {
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// The method's own shape of a frame.
void check_frame(const FramingConfig& config, const Bytes& frame) {
  // A failed ASSERT leaves only this function, not the test: the failure is recorded and the
  // caller goes on counting. The check for emptiness also has to precede `front()` below.
  ASSERT_FALSE(frame.empty());
  ASSERT_LE(frame.size(), config.max_frame_len);
  if (const auto* m = config.method.get_if<M::Delimiter>()) {
    if (m->keep_delimiter) {
      ASSERT_TRUE(ends_with(frame, m->delimiter));
      // Strictly longer than the delimiter: an empty line must not come out as a frame, even when
      // delimiters are kept.
      ASSERT_GT(frame.size(), m->delimiter.size());
    } else {
      // A delimiter inside the frame would mean that an earlier line end was missed.
      ASSERT_FALSE(contains(frame, m->delimiter));
    }
  } else if (const auto* m = config.method.get_if<M::StxEtx>()) {
    // Start, end and trailer are the least a frame can hold. This must be checked before the index
    // below, whose unsigned subtraction would wrap on a shorter frame. With a trailer of 2, a
    // frame of 6 bytes has its end byte at index 3.
    ASSERT_GE(frame.size(), 2 + m->trailer_len);
    ASSERT_EQ(frame.front(), m->stx);
    ASSERT_EQ(frame[frame.size() - 1 - m->trailer_len], m->etx);
  } else if (const auto* m = config.method.get_if<M::FixedLength>()) {
    ASSERT_EQ(frame.size(), m->length);
    if (m->start) {
      ASSERT_TRUE(starts_with(frame, *m->start));
    }
  } else if (const auto* m = config.method.get_if<M::LengthPrefixed>()) {
    if (m->start) {
      ASSERT_TRUE(starts_with(frame, *m->start));
    }
    const std::size_t at = m->length_offset;
    // Signed, because the adjustment may be negative. With two little-endian bytes at offset 0 and
    // an adjustment of -1, a field of 06 00 means 6 - 1 = 5 bytes for the whole frame, the field
    // included.
    std::int64_t length = frame[at];
    if (m->length_size == 2) length = m->big_endian ? (frame[at] << 8 | frame[at + 1]) : (frame[at + 1] << 8 | frame[at]);
    ASSERT_EQ(static_cast<std::int64_t>(frame.size()), length + m->length_adjust);
  } else if (const auto* m = config.method.get_if<M::StartEnd>()) {
    ASSERT_TRUE(starts_with(frame, m->start));
    ASSERT_TRUE(ends_with(frame, m->end));
  }
}

TEST(FramerFuzz, EveryByteIsAccountedFor) {
  const std::vector<FuzzCase> cases = {
      {"delimiter crlf", {M::Delimiter{{0x0D, 0x0A}}, 32}},
      {"delimiter crlf kept, timeout", {M::Delimiter{{0x0D, 0x0A}, true}, 16, 64, 120}},
      {"delimiter one byte", {M::Delimiter{{0x03}}, 8, 16}},
      {"stx etx", {M::StxEtx{}, 24}},
      {"stx etx trailer 2, timeout", {M::StxEtx{0x02, 0x03, 2}, 12, 32, 90}},
      {"fixed length", {M::FixedLength{7}, 16}},
      {"fixed length with start", {M::FixedLength{6, Bytes{0xAA, 0x55}}, 16, 64, 50}},
      {"length prefixed with start", {M::LengthPrefixed{Bytes{0xAA}, 1, 1}, 16}},
      {"length prefixed 2 bytes big endian", {M::LengthPrefixed{std::nullopt, 1, 2, true, 2}, 20, 64, 200}},
      {"length prefixed 2 bytes little endian", {M::LengthPrefixed{std::nullopt, 0, 2, false, -1}, 20}},
      {"start end", {M::StartEnd{{'<', '<'}, {'>'}}, 10, 32, 70}},
      {"silence gap", {M::SilenceGap{25}, 30}},
      {"silence gap with timeout", {M::SilenceGap{40}, 12, 64, 30}},
      {"raw", {M::Raw{}, 5}},
      {"delimiter with a buffer too small", {M::Delimiter{{0x0D, 0x0A}}, 32, 8}, false},
      {"stx etx with a buffer too small", {M::StxEtx{}, 24, 6, 100}, false},
  };
  constexpr int kRuns = 25;
  constexpr int kChunksPerRun = 120;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes markers = markers_of(c.config.method);
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      // The seed depends on the run number alone, so a failure comes back with the same bytes and
      // times. Run 0 uses 17 and run 1 uses 7936.
      std::mt19937 random(static_cast<std::uint32_t>(run * 7919 + 17));
      // EXPECT is used inside because ASSERT cannot be used in a function that returns a value.
      Framer framer = [&] {
        if (!c.validated) return Framer::TEST_unvalidated(c.config);
        auto made = Framer::create(c.config);
        EXPECT_TRUE(made) << (made ? "" : made.error().text());
        return std::move(made).value();
      }();
      std::uint64_t pushed = 0, framed = 0, discarded = 0, frames = 0;
      // Checks the items of one call and adds them to the totals. Two neighbouring discards with
      // the same reason are an error only within one answer; separate calls may repeat a reason.
      const auto take = [&](const std::vector<FramerItem>& items) {
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (const auto* frame = std::get_if<Frame>(&items[i])) {
            check_frame(c.config, frame->bytes);
            framed += frame->bytes.size();
            ++frames;
          } else {
            const auto& discard = std::get<Discard>(items[i]);
            ASSERT_GT(discard.bytes, 0u);
            discarded += discard.bytes;
            if (i > 0) {
              const auto* previous = std::get_if<Discard>(&items[i - 1]);
              ASSERT_TRUE(previous == nullptr || previous->reason != discard.reason) << "unmerged discards";
            }
          }
        }
      };
      Instant now = Instant{} + std::chrono::hours(1);
      for (int chunk = 0; chunk < kChunksPerRun; ++chunk) {
        // Sizes run from 0 to 23, so empty pushes occur too.
        Bytes bytes(random() % 24);
        for (auto& byte : bytes) {
          byte = random() % 2 ? markers[random() % markers.size()] : static_cast<std::uint8_t>(random());
        }
        now += std::chrono::milliseconds(random() % 60);
        take(framer.push(bytes, now));
        pushed += bytes.size();
        // The flush may lie up to 79 ms ahead of `now`, while the next push advances `now` by at
        // most 59 ms. The framer therefore also meets times that go backwards.
        if (random() % 3 == 0) take(framer.flush(now + std::chrono::milliseconds(random() % 80)));
        // A valid framer may hold one unfinished frame and a marker at most. The unvalidated cases
        // have a buffer smaller than their longest frame, so there the buffer limit is the one
        // that applies.
        const std::uint64_t bound = c.validated ? c.config.max_frame_len + c.config.method.longest_marker()
                                                : c.config.max_buffer_len;
        ASSERT_LE(framer.pending_size(), bound);
      }
      take(framer.flush(now + std::chrono::minutes(2)));

      const std::uint64_t seen = framed + discarded + framer.pending_size();
      // Guards the unsigned subtraction below: a byte counted twice would otherwise wrap into a
      // huge number of consumed delimiters.
      ASSERT_LE(seen, pushed);
      const std::uint64_t consumed_delimiters = pushed - seen;
      if (const auto* m = c.config.method.get_if<M::Delimiter>()) {
        // Delimiters that end a frame (not kept) or an empty line leave without an item.
        EXPECT_EQ(consumed_delimiters % m->delimiter.size(), 0u);
        if (!m->keep_delimiter) {
          // At least, not exactly, because empty lines use up delimiters too. For "ab\r\n\r\n" 6
          // bytes go in and 2 are framed, which leaves 4 consumed bytes for one frame with a
          // 2-byte delimiter.
          EXPECT_GE(consumed_delimiters, frames * m->delimiter.size());
        }
      } else {
        EXPECT_EQ(consumed_delimiters, 0u);
      }
      // Without a timeout or a silence gap an unfinished frame may rightly stay pending, so
      // nothing is asserted for the other methods.
      if (c.config.frame_timeout_ms || c.config.method.kind() == M::Kind::SilenceGap) {
        EXPECT_EQ(framer.pending_size(), 0u);  // the last flush came after every timeout
      }
    }
  }
}

}  // namespace
}  // namespace brv_weigh::framing
