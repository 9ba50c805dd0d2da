// The framing guess over captured streams: which guesses, in which order, with which confidence,
// explanation and proposed framing section.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "brv_weigh/detection/framing_guess.h"

namespace brv_weigh::detection {
namespace {

using bytes::Bytes;
using framing::FramingMethod;

// Copies follow each other with no separator, so the stream starts on a frame boundary and its
// last frame is complete. A piece given as a literal ends at its first zero byte.
Bytes repeat(const std::string& piece, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Expected {
  GuessKind kind;
  double confidence;
  std::string explanation;
  FramingMethod method;
  // What is counted depends on the kind. Ten CR LF lines give 9, the frames between two line ends;
  // five STX frames give 4, since a trailer is measured up to the next STX; a period counts whole
  // periods, so 120 bytes at period 12 give 10.
  std::uint64_t evidence;
  // For CR LF this leaves out the line end, 10 for a 12-byte line; for STX and period guesses it
  // is the whole frame, as in 1 + 9 + 1 + 2 = 13.
  std::uint64_t typical;
};

struct Case {
  std::string name;
  Bytes input;
  // Best guess first, since the test compares by position; an empty list means that no guess may
  // be returned.
  std::vector<Expected> guesses;
};

TEST(FramingGuess, RanksGuessesWithConfidenceAndExplanation) {
  // Literals are split after \x02 or \x03 where a letter from A to F follows, because a hex escape
  // would otherwise take that letter in as another digit.
  const std::vector<Case> cases = {
      {"empty input", {}, {}},
      {"eight bytes with one line end of each kind", text("AB\rCD\nEF"), {}},
      {"eight bytes that repeat every three: too short for a period", text("ABCABCAB"), {}},
      {"ten identical CR LF lines",
       repeat("ABCDEFGHIJ\r\n", 10),
       {{GuessKind::CrLf, 1.0, "10 of 10 line ends are CR LF; 100% of the 9 frames have a similar length",
         FramingMethod::Delimiter{{0x0D, 0x0A}, false}, 9, 10},
        {GuessKind::Period, 0.9,
         "the stream repeats every 12 bytes (100% of bytes equal one period later); frames start with 41 42 43 44",
         FramingMethod::FixedLength{12, Bytes{'A', 'B', 'C', 'D'}}, 10, 12}}},
      {"lines of one repeated character: the line end is the marker",
       repeat("AAAAAAAAAA\r\n", 10),
       {{GuessKind::CrLf, 1.0, "10 of 10 line ends are CR LF; 100% of the 9 frames have a similar length",
         FramingMethod::Delimiter{{0x0D, 0x0A}, false}, 9, 10},
        {GuessKind::Period, 0.9,
         "the stream repeats every 12 bytes (100% of bytes equal one period later); frames start with 0D 0A",
         FramingMethod::FixedLength{12, Bytes{0x0D, 0x0A}}, 10, 12}}},
      {"STX frames with a two-byte trailer",
       repeat("\x02+001.50kg\x03" "AB", 5),
       {{GuessKind::StxEtx, 1.0, "5 of 5 STX bytes start an STX\u2026ETX frame; 100% are followed by 2 trailer bytes",
         FramingMethod::StxEtx{0x02, 0x03, 2}, 4, 13},
        {GuessKind::Period, 0.9,
         "the stream repeats every 13 bytes (100% of bytes equal one period later); frames start with 02 2B",
         FramingMethod::FixedLength{13, Bytes{0x02, '+'}}, 5, 13}}},
      {"ten bytes repeat only with period 3, every column a marker",
       text("ABCABCABCA"),
       {{GuessKind::Period, 0.54,
         "the stream repeats every 3 bytes (100% of bytes equal one period later), but no start marker stands out",
         FramingMethod::FixedLength{3, std::nullopt}, 3, 3}}},
      {"a marker longer than the period is dropped", repeat("\x02" "BC", 4), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto guesses = guess_framing(c.input);
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(guesses.size(), c.guesses.size());
    for (std::size_t i = 0; i < guesses.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& got = guesses[i];
      const auto& want = c.guesses[i];
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_NEAR(got.confidence, want.confidence, 1e-9);
      EXPECT_EQ(got.explanation, want.explanation);
      EXPECT_EQ(got.config.method, want.method);
      // The limits and the absent timeout are the same for every kind of guess, so they are not
      // part of the table.
      EXPECT_EQ(got.config.max_frame_len, 256u);
      EXPECT_EQ(got.config.max_buffer_len, 4096u);
      EXPECT_FALSE(got.config.frame_timeout_ms.has_value());
      EXPECT_EQ(got.evidence_count, want.evidence);
      EXPECT_EQ(got.typical_length, want.typical);
    }
  }
}

TEST(FramingGuess, LoneLineFeedsInsideCrLfStreamCountAsLf) {
  // Four CR LF pairs enclose three frames of 4, 3 and 3 bytes: the lone LF stays in the first one
  // as data, and the difference of one byte still counts as a similar length.
  const auto guesses = guess_framing(text("12\r\n\n345\r\n678\r\n901\r\n"));
  ASSERT_FALSE(guesses.empty());
  EXPECT_EQ(guesses.front().kind, GuessKind::CrLf);
  EXPECT_EQ(guesses.front().explanation, "4 of 5 line ends are CR LF; 100% of the 3 frames have a similar length");
  // The lone LF takes a fifth of the line ends.
  EXPECT_NEAR(guesses.front().confidence, 0.8, 1e-9);
}

TEST(FramingGuess, VaryingTrailersLowerTheStxEtxConfidence) {
  const auto uniform = guess_framing(repeat("\x02+12\x03" "AB", 5));
  // Only four of the five trailers have an STX after them to end them. They measure 2, 3, 2 and 2
  // bytes, so the most common length has 3 of 4.
  Bytes varying = text("\x02+12\x03" "AB" "\x02+12\x03" "ABC" "\x02+12\x03" "AB" "\x02+12\x03" "AB" "\x02+12\x03" "AB");
  const auto mixed = guess_framing(varying);
  // Searches by kind because the repeating stream can also yield a period guess. Without a match
  // the failure is recorded and a default guess returned, so the caller's checks still run.
  const auto stx = [](const std::vector<FramingGuess>& guesses) {
    for (const auto& g : guesses) {
      if (g.kind == GuessKind::StxEtx) return g;
    }
    ADD_FAILURE() << "no STX guess";
    return FramingGuess{};
  };
  EXPECT_NEAR(stx(uniform).confidence, 1.0, 1e-9);
  EXPECT_NEAR(stx(mixed).confidence, 0.75, 1e-9);  // trailer mode 2 with share 3/4
  EXPECT_EQ(stx(mixed).explanation, "5 of 5 STX bytes start an STX\u2026ETX frame; 75% are followed by 2 trailer bytes");
}

TEST(FramingGuess, NoStxGuessForLongTrailersOrLongFrames) {
  struct Case {
    std::string name;
    Bytes input;
    bool stx_guess;
  };
  // Each pair sits on either side of a limit. The long frames count STX, digits, ETX and two
  // trailer bytes: 1 + 252 + 1 + 2 = 256 is accepted, one more digit is not.
  const std::vector<Case> cases = {
      {"trailer of 16 bytes", repeat("\x02" "1\x03" "ABCDEFGHIJKLMNOP", 4), true},
      {"trailer of 17 bytes", repeat("\x02" "1\x03" "ABCDEFGHIJKLMNOPQ", 4), false},
      {"frames of 256 bytes", repeat("\x02" + std::string(252, '5') + "\x03" "AB", 4), true},
      {"frames of 257 bytes", repeat("\x02" + std::string(253, '5') + "\x03" "AB", 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto guesses = guess_framing(c.input);
    // Only the STX kind is looked for; a rejected stream may still get a guess of another kind.
    const bool found = std::any_of(guesses.begin(), guesses.end(),
                                   [](const FramingGuess& g) { return g.kind == GuessKind::StxEtx; });
    EXPECT_EQ(found, c.stx_guess);
  }
}

TEST(FramingGuess, LooksAtTheFirst16KiBOnly) {
  const auto guesses = guess_framing(repeat("ABCDEFGHIJ\r\n", 2000));  // 24,000 bytes
  ASSERT_FALSE(guesses.empty());
  // 16,384 bytes hold 1365 whole 12-byte lines (16,380 bytes) and four bytes of the next, so 1364
  // frames lie between line ends. Reading the whole input would report 2000 line ends.
  EXPECT_EQ(guesses.front().explanation,
            "1365 of 1365 line ends are CR LF; 100% of the 1364 frames have a similar length");
}

}  // namespace
}  // namespace brv_weigh::detection
