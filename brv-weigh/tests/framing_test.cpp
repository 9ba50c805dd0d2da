/*
 * Pins down how a Framer cuts a byte stream into frames and counted discards. A FramingConfig is
 * first checked against the validation rules, then turned into a Framer, whose push and flush
 * calls return items that are compared in full and in order. Bytes held between calls, the time of
 * the last byte and the state of an oversized run carry over, so the sequence tests depend on the
 * order of their calls. Time is passed in as offsets from t0 and never read from a clock, which
 * lets the tests hit gaps and timeouts to the millisecond.
 */
#include "brv_weigh/framing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace brv_weigh::framing {

// GoogleTest finds PrintTo through the namespace of its argument, so both overloads must stay
// outside the unnamed namespace below. Without them a failed comparison of items would not show
// the frame bytes as a hex dump.
void PrintTo(const Frame& frame, std::ostream* out) { *out << "Frame[" << bytes::hex_dump(frame.bytes) << "]"; }
void PrintTo(const Discard& discard, std::ostream* out) {
  *out << "Discard[" << discard.bytes << " " << text(discard.reason) << "]";
}

namespace {

using std::chrono::milliseconds;
using Items = std::vector<FramerItem>;
using M = FramingMethod;

// One second past the clock's zero point, so that a test can step back 500 ms and still have an
// instant after zero.
const Instant t0 = Instant{} + std::chrono::seconds(1);

Bytes b(std::initializer_list<std::uint8_t> list) { return Bytes(list); }
// Copies the characters of the view only, so no terminating zero byte ends up in the stream.
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
// Returns the variant and not a Frame, so that frames and discards can stand side by side in one
// Items list.
FramerItem frame(Bytes bytes) { return Frame{std::move(bytes)}; }
FramerItem discard(std::uint64_t count, DiscardReason reason) { return Discard{count, reason}; }

// ASSERT macros need a function returning void, so a refused configuration is reported with
// EXPECT_TRUE. The conditional reads error() only when create has failed.
Framer make(FramingConfig config) {
  auto framer = Framer::create(std::move(config));
  EXPECT_TRUE(framer) << (framer ? "" : framer.error().text());
  return std::move(framer).value();
}

// Leaves the buffer length and the timeout at their defaults; tests that need a timeout set it on
// the returned configuration. With keep set, the two delimiter bytes stay in the frame and count
// towards max_frame_len.
FramingConfig crlf(std::uint64_t max_frame_len, bool keep = false) {
  return {M::Delimiter{b({0x0D, 0x0A}), keep}, max_frame_len};
}

// ---- validation -------------------------------------------------------------------------------

TEST(FramingConfigValidate, FirstFailingRuleInOrder) {
  // The configurations are filled by position: method, max_frame_len, max_buffer_len,
  // frame_timeout_ms. Changing the order of those members would change what the rows below test.
  struct Case {
    std::string name;
    FramingConfig config;
    std::string failure;  // empty: valid
  };
  // Most limits are tested on both sides. The buffer must be strictly larger than frame plus
  // marker: 256 + 2 = 258 refuses 258 and accepts 259. STX, ETX and a trailer of 2 need 1 + 1 + 2
  // = 4 bytes, so a limit of 3 fails. A one-byte length field at offset 255 ends at 256, which is
  // not before a limit of 256. With offset UINT64_MAX and size 2 a plain 64-bit sum would wrap to
  // 1 and pass, so the rule has to hold without wrapping. The last row breaks several rules and
  // expects only the first.
  const std::vector<Case> cases = {
      {"delimiter default lengths", crlf(256), ""},
      {"max_frame_len 0", {M::Raw{}, 0}, "max_frame_len must be at least 1"},
      {"max_frame_len 0 before buffer", {M::Raw{}, 0, 2'000'000}, "max_frame_len must be at least 1"},
      {"buffer above the limit", {M::Raw{}, 256, 1'048'577}, "max_buffer_len must be at most 1048576"},
      {"buffer at the limit", {M::Raw{}, 256, 1'048'576}, ""},
      {"buffer 258 for crlf", {M::Delimiter{b({0x0D, 0x0A})}, 256, 258},
       "max_buffer_len (258) must be larger than max_frame_len plus the longest marker (258)"},
      {"buffer 259 for crlf", {M::Delimiter{b({0x0D, 0x0A})}, 256, 259}, ""},
      {"buffer rule saturates", {M::Raw{}, UINT64_MAX, 4096},
       "max_buffer_len (4096) must be larger than max_frame_len plus the longest marker (18446744073709551615)"},
      {"timeout 0", {M::Raw{}, 256, 4096, 0}, "frame_timeout_ms must be 1..=60000"},
      {"timeout 60001", {M::Raw{}, 256, 4096, 60'001}, "frame_timeout_ms must be 1..=60000"},
      {"timeout 60000", {M::Raw{}, 256, 4096, 60'000}, ""},
      {"empty delimiter", {M::Delimiter{}, 256}, "delimiter must be 1..=16 bytes"},
      {"delimiter of 17", {M::Delimiter{Bytes(17, 0x0A)}, 256}, "delimiter must be 1..=16 bytes"},
      {"delimiter of 16", {M::Delimiter{Bytes(16, 0x0A)}, 256}, ""},
      {"kept delimiter as long as the frame", {M::Delimiter{b({1, 2}), true}, 2},
       "max_frame_len must be longer than the kept delimiter"},
      {"kept delimiter shorter", {M::Delimiter{b({1, 2}), true}, 3}, ""},
      {"stx equals etx", {M::StxEtx{5, 5}, 256}, "stx and etx must differ"},
      {"trailer 17", {M::StxEtx{2, 3, 17}, 256}, "trailer_len must be at most 16"},
      {"frame too small for stx etx trailer", {M::StxEtx{2, 3, 2}, 3},
       "max_frame_len is too small for STX, ETX and the trailer"},
      {"stx etx trailer fits", {M::StxEtx{2, 3, 2}, 4}, ""},
      {"fixed length 0", {M::FixedLength{0}, 256}, "length must be 1..=max_frame_len"},
      {"fixed length above frame", {M::FixedLength{257}, 256}, "length must be 1..=max_frame_len"},
      {"fixed start empty", {M::FixedLength{8, Bytes{}}, 256}, "start must be 1..=16 bytes"},
      {"fixed start longer than frame", {M::FixedLength{2, b({1, 2, 3})}, 256},
       "start marker is longer than the frame length"},
      {"length size 3", {M::LengthPrefixed{std::nullopt, 0, 3}, 256}, "length_size must be 1 or 2"},
      {"length start too long", {M::LengthPrefixed{Bytes(17, 1), 20, 1}, 256}, "start must be 1..=16 bytes"},
      {"length field over the start", {M::LengthPrefixed{b({0xAA, 0xBB}), 1, 1}, 256},
       "the length field must not overlap the start marker"},
      {"length field at the frame's end", {M::LengthPrefixed{std::nullopt, 255, 1}, 256},
       "the length field must end before max_frame_len"},
      {"length field overflows", {M::LengthPrefixed{std::nullopt, UINT64_MAX, 2}, 256},
       "the length field must end before max_frame_len"},
      {"length adjust too low", {M::LengthPrefixed{std::nullopt, 0, 1, false, -1'048'577}, 256},
       "length_adjust must be within \u00B11048576"},
      {"length adjust at the limit", {M::LengthPrefixed{std::nullopt, 0, 1, false, 1'048'576}, 256}, ""},
      {"start end empty start", {M::StartEnd{Bytes{}, b({3})}, 256}, "start must be 1..=16 bytes"},
      {"start end empty end", {M::StartEnd{b({2}), Bytes{}}, 256}, "end must be 1..=16 bytes"},
      {"start end same", {M::StartEnd{b({2, 2}), b({2, 2})}, 256}, "start and end markers must differ"},
      {"start end too small", {M::StartEnd{b({1, 2}), b({3, 4})}, 3},
       "max_frame_len is too small for the start and end markers"},
      {"gap 0", {M::SilenceGap{0}, 256}, "gap_ms must be 1..=60000"},
      {"gap 60001", {M::SilenceGap{60'001}, 256}, "gap_ms must be 1..=60000"},
      {"gap 1", {M::SilenceGap{1}, 256}, ""},
      {"several broken: only the first", {M::StxEtx{5, 5, 99}, 0, 2'000'000, 0}, "max_frame_len must be at least 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto valid = c.config.validate();
    if (c.failure.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not read
      // from a valid result.
      EXPECT_TRUE(valid) << valid.error();
    } else {
      // ASSERT and not EXPECT, because the next line reads error(), which is there only on
      // failure.
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error(), c.failure);
    }
  }
}

// This length feeds the buffer rule of validate. It is the longest single marker and not a sum: a
// start of 1 byte and an end of 3 give 3. STX and ETX count as 1 byte, and methods without a
// marker give 0, as does a default-constructed method.
TEST(FramingConfigValidate, LongestMarkerPerMethod) {
  EXPECT_EQ(FramingMethod(M::Delimiter{b({1, 2, 3})}).longest_marker(), 3u);
  EXPECT_EQ(FramingMethod(M::StxEtx{}).longest_marker(), 1u);
  EXPECT_EQ(FramingMethod(M::FixedLength{8}).longest_marker(), 0u);
  EXPECT_EQ(FramingMethod(M::FixedLength{8, b({1, 2})}).longest_marker(), 2u);
  EXPECT_EQ(FramingMethod(M::LengthPrefixed{b({1})}).longest_marker(), 1u);
  EXPECT_EQ(FramingMethod(M::StartEnd{b({1}), b({2, 3, 4})}).longest_marker(), 3u);
  EXPECT_EQ(FramingMethod(M::SilenceGap{5}).longest_marker(), 0u);
  EXPECT_EQ(FramingMethod().longest_marker(), 0u);
}

// create runs the same rules as validate, puts its own prefix before the message and reports the
// error as kind Framing.
TEST(Framer, CreateRefusesAnInvalidConfiguration) {
  const auto framer = Framer::create({M::SilenceGap{0}});
  ASSERT_FALSE(framer);
  EXPECT_EQ(framer.error().kind(), error::Error::Kind::Framing);
  EXPECT_EQ(framer.error().text(), "invalid framing configuration: gap_ms must be 1..=60000");
}

TEST(DiscardReasonText, EveryReason) {
  EXPECT_EQ(text(DiscardReason::Oversized), "oversized");
  EXPECT_EQ(text(DiscardReason::Noise), "noise");
  EXPECT_EQ(text(DiscardReason::Incomplete), "incomplete");
  EXPECT_EQ(text(DiscardReason::BufferFull), "buffer full");
  EXPECT_EQ(text(DiscardReason::InvalidLength), "invalid length");
}

// ---- one push, one answer ---------------------------------------------------------------------

struct PushCase {
  std::string name;
  FramingConfig config;
  Bytes input;
  Items expected;
  // Bytes the framer still holds after the push. In each row the frames, discards and pending
  // bytes add up to the input, except for stripped delimiters and empty lines, which vanish
  // without an item.
  std::size_t pending = 0;
};

// A single push may return several items, in stream order. Neighbouring discards with the same
// reason merge into one, while a frame or another reason between them keeps them apart: 7A, a
// frame, then 7B 7C gives noise of 1, the frame, and noise of 2.
TEST(Framer, OnePushCuttingTable) {
  using R = DiscardReason;
  // When 40 bytes overflow a limit of 32, 39 are dropped and the last is held, since it could be
  // the first byte of a CR LF. A length value counts the whole frame, before the adjustment: with
  // -10, 0x05 gives -5 and is refused, and 0x0C gives 2. A bad length costs one byte and the
  // search goes on at the next one. So AA 02 10 11 gives one invalid byte and three of noise. The
  // bytes 00 10 mean 16 in big endian, but 4096 in little endian, where 16 bytes stay pending.
  const std::vector<PushCase> cases = {
      {"delimiter drops empty lines", crlf(32), b({0x41, 0x0D, 0x0A, 0x0D, 0x0A, 0x42, 0x0D, 0x0A}),
       {frame(b({0x41})), frame(b({0x42}))}},
      {"kept delimiter, empty line still dropped", crlf(32, true), b({0x41, 0x0D, 0x0A, 0x0D, 0x0A, 0x42, 0x0D, 0x0A}),
       {frame(b({0x41, 0x0D, 0x0A})), frame(b({0x42, 0x0D, 0x0A}))}},
      {"line of exactly max_frame_len", crlf(32), [] { Bytes in(32, 'a'); in.push_back(0x0D); in.push_back(0x0A); return in; }(),
       {frame(Bytes(32, 'a'))}},
      {"line one longer goes with its delimiter", crlf(32),
       [] { Bytes in(33, 'a'); in.push_back(0x0D); in.push_back(0x0A); return in; }(), {discard(35, R::Oversized)}},
      {"kept delimiter counts against the frame", crlf(32, true),
       [] { Bytes in(31, 'a'); in.push_back(0x0D); in.push_back(0x0A); return in; }(), {discard(33, R::Oversized)}},
      {"40 bytes without delimiter", crlf(32), Bytes(40, 'x'), {discard(39, R::Oversized)}, 1},
      {"stx etx with trailer", {M::StxEtx{2, 3, 1}}, b({0x02, 0x41, 0x03, 0x63}), {frame(b({0x02, 0x41, 0x03, 0x63}))}},
      {"stx etx waits for the trailer", {M::StxEtx{2, 3, 1}}, b({0x02, 0x41, 0x03}), {}, 3},
      {"stx etx noise first", {M::StxEtx{2, 3, 1}}, b({0x7A, 0x02, 0x41, 0x03, 0x63}),
       {discard(1, R::Noise), frame(b({0x02, 0x41, 0x03, 0x63}))}},
      {"stx etx interrupted", {M::StxEtx{}}, b({0x02, 0x41, 0x02, 0x42, 0x03}),
       {discard(2, R::Incomplete), frame(b({0x02, 0x42, 0x03}))}},
      {"stx etx discards stay apart around a frame", {M::StxEtx{}}, b({0x7A, 0x02, 0x41, 0x03, 0x7B, 0x7C, 0x02, 0x42, 0x03}),
       {discard(1, R::Noise), frame(b({0x02, 0x41, 0x03})), discard(2, R::Noise), frame(b({0x02, 0x42, 0x03}))}},
      {"stx etx noise only", {M::StxEtx{}}, b({0x41, 0x42, 0x43}), {discard(3, R::Noise)}},
      {"stx etx too long: through etx, trailer as noise", {M::StxEtx{2, 3, 2}, 5},
       b({0x02, 0x41, 0x42, 0x03, 0x63, 0x64, 0x02, 0x41, 0x03, 0x65, 0x66}),
       {discard(4, R::Oversized), discard(2, R::Noise), frame(b({0x02, 0x41, 0x03, 0x65, 0x66}))}},
      {"stx etx no etx up to max_frame_len", {M::StxEtx{}, 4}, b({0x02, 0x41, 0x42, 0x43}), {discard(4, R::Oversized)}},
      {"start end", {M::StartEnd{text_bytes("<<"), text_bytes(">>")}, 16}, text_bytes("ab<<1>2>>cd<<x"),
       {discard(2, R::Noise), frame(text_bytes("<<1>2>>")), discard(2, R::Noise)}, 3},
      {"start end held until max_frame_len", {M::StartEnd{text_bytes("<<"), text_bytes(">>")}, 8}, text_bytes("<<abcdef"),
       {discard(7, R::Oversized)}, 1},
      {"start end held below max_frame_len", {M::StartEnd{text_bytes("<<"), text_bytes(">>")}, 8}, text_bytes("<<abcde"),
       {}, 7},
      {"start end end marker right after start", {M::StartEnd{text_bytes("<"), text_bytes(">")}, 8}, text_bytes("<>"),
       {frame(text_bytes("<>"))}},
      {"length prefixed with start", {M::LengthPrefixed{b({0xAA}), 1, 1}}, b({0xAA, 0x05, 0x01, 0x02, 0x03}),
       {frame(b({0xAA, 0x05, 0x01, 0x02, 0x03}))}},
      {"length prefixed impossible length then noise", {M::LengthPrefixed{b({0xAA}), 1, 1}},
       b({0xAA, 0x02, 0x10, 0x11, 0xAA, 0x05, 0x01, 0x02, 0x03}),
       {discard(1, R::InvalidLength), discard(3, R::Noise), frame(b({0xAA, 0x05, 0x01, 0x02, 0x03}))}},
      {"length prefixed skips merge", {M::LengthPrefixed{std::nullopt, 0, 1}, 10},
       b({0x00, 0x00, 0x00, 0x05, 0x61, 0x62, 0x63, 0x64}),
       {discard(3, R::InvalidLength), frame(b({0x05, 0x61, 0x62, 0x63, 0x64}))}},
      {"length prefixed above max_frame_len", {M::LengthPrefixed{std::nullopt, 0, 1}, 4}, b({0x05, 0x04, 1, 2, 3}),
       {discard(1, R::InvalidLength), frame(b({0x04, 1, 2, 3}))}},
      {"length prefixed negative total", {M::LengthPrefixed{std::nullopt, 0, 1, false, -10}}, b({0x05, 0x0C, 1}),
       {discard(1, R::InvalidLength), frame(b({0x0C, 1}))}},
      {"length prefixed big endian 00 10 is 16", {M::LengthPrefixed{std::nullopt, 0, 2, true}, 5000, 8192},
       [] { Bytes in(16, 0x55); in[0] = 0x00; in[1] = 0x10; return in; }(),
       {frame([] { Bytes in(16, 0x55); in[0] = 0x00; in[1] = 0x10; return in; }())}},
      {"length prefixed little endian 00 10 is 4096", {M::LengthPrefixed{std::nullopt, 0, 2, false}, 5000, 8192},
       [] { Bytes in(16, 0x55); in[0] = 0x00; in[1] = 0x10; return in; }(), {}, 16},
      {"fixed length without start", {M::FixedLength{8}}, Bytes(20, 0x31), {frame(Bytes(8, 0x31)), frame(Bytes(8, 0x31))}, 4},
      {"fixed length with start", {M::FixedLength{4, b({0xFF})}}, b({0x01, 0xFF, 1, 2, 3, 0x09, 0xFF, 4}),
       {discard(1, R::Noise), frame(b({0xFF, 1, 2, 3})), discard(1, R::Noise)}, 2},
      {"raw cuts into max_frame_len pieces", {M::Raw{}, 4}, Bytes(10, 7),
       {frame(Bytes(4, 7)), frame(Bytes(4, 7)), frame(Bytes(2, 7))}},
      {"silence gap never frames on push", {M::SilenceGap{50}}, Bytes(10, 7), {}, 10},
      {"silence gap too long", {M::SilenceGap{50}, 4}, Bytes(5, 7), {discard(5, R::Oversized)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new framer for each row, so that held bytes or an unfinished oversized run cannot leak
    // into the next one.
    Framer framer = make(c.config);
    EXPECT_EQ(framer.push(c.input, t0), c.expected);
    EXPECT_EQ(framer.pending_size(), c.pending);
  }
}

// ---- sequences of calls -----------------------------------------------------------------------

// The delimiter is found at every distance from where the search starts, near and far, with
// lone first bytes of it before it, and after a line cut in the same push.
TEST(Framer, FindsTheDelimiterAtEveryDistance) {
  for (std::size_t length = 1; length <= 80; ++length) {
    // A lone CR in the last place makes the stream CR CR LF. The search must then retry from the
    // second CR, and the first one stays in the line. For a length of 1 all three positions are 0.
    for (const std::size_t decoy : {std::size_t{0}, length / 2, length - 1}) {
      SCOPED_TRACE("line of " + std::to_string(length) + ", lone CR at " + std::to_string(decoy));
      Bytes line(length, 'x');
      line[decoy] = 0x0D;  // a CR with no LF after it belongs to the line
      Bytes stream = text_bytes("ab\r\n");
      stream.insert(stream.end(), line.begin(), line.end());
      stream.insert(stream.end(), {0x0D, 0x0A, 'y'});
      // A limit of 256 is far above the longest line of 80, so no line is dropped as oversized.
      Framer framer = make(crlf(256));
      EXPECT_EQ(framer.push(stream, t0), (Items{frame(text_bytes("ab")), frame(line)}));
      EXPECT_EQ(framer.pending_size(), 1u);  // the "y" after the last line
    }
  }
}

// The overflow outlives the push that found it. The first call drops 39 bytes and holds one; the
// second drops that byte, the three that follow and the CR LF, 1 + 3 + 2 = 6. Only after this
// delimiter does the next line count as a frame.
TEST(Framer, OverflowedDelimiterLineIsDroppedThroughItsDelimiter) {
  Framer framer = make(crlf(32));
  EXPECT_EQ(framer.push(Bytes(40, 'x'), t0), Items{discard(39, DiscardReason::Oversized)});
  EXPECT_EQ(framer.push(b({0x78, 0x79, 0x7A, 0x0D, 0x0A, 0x42, 0x0D, 0x0A}), t0),
            (Items{discard(6, DiscardReason::Oversized), frame(b({0x42}))}));
}

// How the dropped bytes are spread over the calls is left open. Only the reason and the sum are
// fixed: 33 bytes of line and 2 of delimiter make 35. The final "ok" line shows that the delimiter
// has ended the oversized state.
TEST(Framer, OversizedLineArrivingByteByByte) {
  Framer framer = make(crlf(32));
  Items all;
  Bytes line(33, 'a');
  line.push_back(0x0D);
  line.push_back(0x0A);
  std::uint64_t discarded = 0;
  for (const std::uint8_t byte : line) {
    for (const auto& item : framer.push(ByteView(&byte, 1), t0)) {
      ASSERT_TRUE(std::holds_alternative<Discard>(item));
      EXPECT_EQ(std::get<Discard>(item).reason, DiscardReason::Oversized);
      discarded += std::get<Discard>(item).bytes;
    }
  }
  EXPECT_EQ(discarded, 35u);
  EXPECT_EQ(framer.pending_size(), 0u);
  EXPECT_EQ(framer.push(text_bytes("ok\r\n"), t0), Items{frame(text_bytes("ok"))});
}

// The ETX alone does not finish the frame: with a trailer of 1, three bytes wait until the fourth
// arrives in a later push.
TEST(Framer, StxEtxHoldsAFrameUntilItsTrailerArrives) {
  Framer framer = make({M::StxEtx{2, 3, 1}});
  EXPECT_EQ(framer.push(b({0x02, 0x41, 0x03}), t0), Items{});
  EXPECT_EQ(framer.push(b({0x63}), t0), Items{frame(b({0x02, 0x41, 0x03, 0x63}))});
}

// Merging works only within one call. Each push reports its own noise, so a caller adding up
// discards must not expect one item for a run that spans two reads.
TEST(Framer, DiscardsDoNotMergeAcrossCalls) {
  Framer framer = make({M::StxEtx{}});
  EXPECT_EQ(framer.push(b({0x41}), t0), Items{discard(1, DiscardReason::Noise)});
  EXPECT_EQ(framer.push(b({0x42}), t0), Items{discard(1, DiscardReason::Noise)});
}

// The gap is reached at exactly 50 ms, not at 49. Once the frame is handed out nothing is pending,
// so the flush at 55 returns nothing. The second frame is timed from its own last byte: 60 + 50 =
// 110.
TEST(Framer, SilenceGapEndsAFrameAfterTheGap) {
  Framer framer = make({M::SilenceGap{50}});
  EXPECT_EQ(framer.push(text_bytes("abc"), t0), Items{});
  EXPECT_EQ(framer.flush(t0 + milliseconds(49)), Items{});
  EXPECT_EQ(framer.flush(t0 + milliseconds(50)), Items{frame(text_bytes("abc"))});
  EXPECT_EQ(framer.flush(t0 + milliseconds(55)), Items{});
  // Bytes after the gap start a new frame.
  EXPECT_EQ(framer.push(text_bytes("de"), t0 + milliseconds(60)), Items{});
  EXPECT_EQ(framer.flush(t0 + milliseconds(110)), Items{frame(text_bytes("de"))});
}

// A push checks the gap before it takes in its own bytes. At 60 ms "abc" is over and comes back as
// a frame, while "de" stays pending; without that check the two would run together.
TEST(Framer, SilenceGapPushAfterTheGapHandsOutTheEarlierFrameFirst) {
  Framer framer = make({M::SilenceGap{50}});
  EXPECT_EQ(framer.push(text_bytes("abc"), t0), Items{});
  EXPECT_EQ(framer.push(text_bytes("de"), t0 + milliseconds(60)), Items{frame(text_bytes("abc"))});
  EXPECT_EQ(framer.pending_size(), 2u);
}

// The two bytes at 10 ms would fit the limit of 4, but no gap has passed, so they belong to the
// oversized run and are dropped too. They also move the last byte time to 10, so the run ends at
// 60, without an item. The bytes at 70 start a frame of their own.
TEST(Framer, SilenceGapOversizedRunIsDroppedUpToTheNextGap) {
  Framer framer = make({M::SilenceGap{50}, 4});
  EXPECT_EQ(framer.push(Bytes(5, 1), t0), Items{discard(5, DiscardReason::Oversized)});
  EXPECT_EQ(framer.push(Bytes(2, 1), t0 + milliseconds(10)), Items{discard(2, DiscardReason::Oversized)});
  EXPECT_EQ(framer.flush(t0 + milliseconds(60)), Items{});
  EXPECT_EQ(framer.push(Bytes(3, 2), t0 + milliseconds(70)), Items{});
  EXPECT_EQ(framer.flush(t0 + milliseconds(120)), Items{frame(Bytes(3, 2))});
}

// The empty push at 30 ms must not count as activity. If it moved the last byte time, only 20 ms
// would have passed at 50 and no frame would come out.
TEST(Framer, EmptyPushOnlyFlushesAndKeepsTheLastByteTime) {
  Framer framer = make({M::SilenceGap{50}});
  EXPECT_EQ(framer.push(text_bytes("abc"), t0), Items{});
  EXPECT_EQ(framer.push({}, t0 + milliseconds(30)), Items{});
  EXPECT_EQ(framer.push({}, t0 + milliseconds(50)), Items{frame(text_bytes("abc"))});
}

// The timeout takes effect at exactly 100 ms and empties the framer, so the flush at 500 has
// nothing left to report. The next line is framed without the two bytes that were dropped.
TEST(Framer, FrameTimeoutDropsAPartialFrameOnce) {
  FramingConfig config = crlf(32);
  config.frame_timeout_ms = 100;
  Framer framer = make(config);
  EXPECT_EQ(framer.push(b({0x31, 0x32}), t0), Items{});
  EXPECT_EQ(framer.flush(t0 + milliseconds(99)), Items{});
  EXPECT_EQ(framer.flush(t0 + milliseconds(100)), Items{discard(2, DiscardReason::Incomplete)});
  EXPECT_EQ(framer.flush(t0 + milliseconds(500)), Items{});
  EXPECT_EQ(framer.push(text_bytes("7\r\n"), t0 + milliseconds(600)), Items{frame(text_bytes("7"))});
}

// Of 12 bytes against a limit of 8, 11 are dropped and one is held in case it begins the
// delimiter. When the timeout drops that byte, the reason stays Oversized and not Incomplete,
// because it is the rest of a line already reported as too long.
TEST(Framer, FrameTimeoutAfterAnOverflowReadsOversized) {
  FramingConfig config = crlf(8);
  config.frame_timeout_ms = 100;
  Framer framer = make(config);
  EXPECT_EQ(framer.push(Bytes(12, 'x'), t0), Items{discard(11, DiscardReason::Oversized)});
  EXPECT_EQ(framer.flush(t0 + milliseconds(100)), Items{discard(1, DiscardReason::Oversized)});
  // The overflow is over: a fresh line is a frame.
  EXPECT_EQ(framer.push(text_bytes("ab\r\n"), t0 + milliseconds(200)), Items{frame(text_bytes("ab"))});
}

// The flush lies 500 ms before the last byte. Were the negative difference turned into an unsigned
// number, it would be huge and the timeout would drop the byte; it has to count as zero.
TEST(Framer, TimeGoingBackwardsCountsAsNoTime) {
  FramingConfig config = crlf(32);
  config.frame_timeout_ms = 100;
  Framer framer = make(config);
  EXPECT_EQ(framer.push(b({0x31}), t0), Items{});
  EXPECT_EQ(framer.flush(t0 - milliseconds(500)), Items{});
  EXPECT_EQ(framer.pending_size(), 1u);
}

// Had reset kept the two bytes, the flush at 1000 ms would report them as incomplete, being far
// past the timeout of 100.
TEST(Framer, ResetForgetsPendingBytesAndTheLastByteTime) {
  FramingConfig config = crlf(32);
  config.frame_timeout_ms = 100;
  Framer framer = make(config);
  EXPECT_EQ(framer.push(text_bytes("12"), t0), Items{});
  framer.reset();
  EXPECT_EQ(framer.pending_size(), 0u);
  EXPECT_EQ(framer.flush(t0 + milliseconds(1000)), Items{});
  EXPECT_EQ(framer.push(text_bytes("3\r\n"), t0 + milliseconds(1000)), Items{frame(text_bytes("3"))});
}

// Ten bytes go into a buffer of 4 with a frame limit of 32: 4 are pushed out, 5 are dropped and
// one is held. Having lost bytes, the line counts as oversized although 10 is below 32. The second
// push then drops the held byte with "y" and CR LF, 1 + 3 = 4.
TEST(Framer, FullBufferPushesOutTheOldestBytes) {
  // Only an unvalidated configuration lets the buffer fill: the cutting rules otherwise keep the
  // pending bytes below max_frame_len plus the marker.
  Framer framer = Framer::TEST_unvalidated({M::Delimiter{b({0x0D, 0x0A})}, 32, 4});
  EXPECT_EQ(framer.push(Bytes(10, 'x'), t0),
            (Items{discard(4, DiscardReason::BufferFull), discard(5, DiscardReason::Oversized)}));
  EXPECT_LT(framer.pending_size(), 4u);
  // The frame that lost bytes ends with its delimiter as oversized; the next line is whole.
  EXPECT_EQ(framer.push(text_bytes("y\r\nok\r\n"), t0),
            (Items{discard(4, DiscardReason::Oversized), frame(text_bytes("ok"))}));
}

}  // namespace
}  // namespace brv_weigh::framing
