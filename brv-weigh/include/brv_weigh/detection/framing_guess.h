// File: brv_weigh/detection/framing_guess.h
//
// `guess_framing`: looks at bytes captured from a device and proposes how they are cut into
// frames, as ready-made framing sections (`FramingConfig`) with a confidence and a one-line
// explanation of the evidence. Settings detection runs it on the bytes captured at each serial
// setting: the first guess scores how much the bytes look like a scale's output, and every guess
// is listed in the report, so a user can start a profile for a device no profile reads yet.
//
// Four kinds of evidence are weighed: line ends (CR LF, CR, LF), STX…ETX frames with a trailer,
// and a stream that repeats with a fixed period (with a start marker where one stands out).
//
// Thread-safety: a pure function, no state, no time, no I/O. Units: lengths in bytes; confidence
// from 0 to 1. Only the first 16,384 bytes of the input are examined.
//
//   auto guesses = brv_weigh::detection::guess_framing(captured);
//   if (!guesses.empty()) show(guesses.front().explanation, guesses.front().confidence);
//   auto framer = brv_weigh::framing::Framer::create(guesses.front().config);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brv_weigh/bytes.h"
#include "brv_weigh/framing.h"

namespace brv_weigh::detection {

// The most bytes of an input the guess looks at.
inline constexpr std::size_t kGuessWindow = 16'384;

// The kind of evidence a guess rests on, with its number.
enum class GuessKind : std::uint8_t { Cr = 0, Lf = 1, CrLf = 2, StxEtx = 3, Period = 4 };

// One proposal for cutting the bytes into frames.
struct FramingGuess {
  // The proposed framing section: a `Delimiter` (the line end, not kept), `StxEtx` (0x02, 0x03
  // and the usual trailer length) or `FixedLength` (the period, with a start marker when one
  // stands out); always `max_frame_len` 256, `max_buffer_len` 4096 and no frame timeout.
  framing::FramingConfig config;
  std::string explanation;          // one line telling the evidence
  double confidence = 0;            // 0 to 1
  std::uint64_t evidence_count = 0; // frames, trailers or periods the guess rests on
  std::uint64_t typical_length = 0; // the usual frame length in bytes
  GuessKind kind = GuessKind::Cr;
};

// Every proposal with a confidence above 0 whose framing section passes
// `FramingConfig::validate`, best first (equal confidences in the order: CR LF, CR, LF,
// STX…ETX, period). Empty for an empty input or one without evidence. Never fails.
std::vector<FramingGuess> guess_framing(bytes::ByteView bytes);

}  // namespace brv_weigh::detection
