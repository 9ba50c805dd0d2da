// The framing guess: line-end census, STX…ETX census and period search over captured bytes.
#include "brv_weigh/detection/framing_guess.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <utility>

namespace brv_weigh::detection {
namespace {

using bytes::Bytes;
using bytes::ByteView;
using framing::FramingConfig;
using framing::FramingMethod;

// Proposes framing settings for captured bytes when no framing is known. Three independent
// searches look at the same window: repeated line ends, STX and ETX pairs, and a fixed repeat
// length. Each adds guesses with a confidence built from shares between 0 and 1, so results of
// different kinds can be ranked together. guess_framing then drops the worthless and invalid ones
// and puts the strongest first.
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint64_t kGuessMaxFrameLen = 256;
constexpr std::size_t kMaxPeriod = 256;
constexpr std::size_t kMaxMarker = 4;

// Control bytes used for framing count as text here, so a line that also carries STX and ETX does
// not lose confidence for them.
bool text_like(std::uint8_t b) {
  return (b >= 0x20 && b <= 0x7E) || b == kStx || b == kEtx || b == 0x09 || b == kLf || b == kCr;
}

FramingConfig proposal(FramingMethod method) {
  FramingConfig config;
  config.method = std::move(method);
  config.max_frame_len = kGuessMaxFrameLen;
  config.max_buffer_len = 4096;
  config.frame_timeout_ms = std::nullopt;
  return config;
}

// The element at index count / 2 of the lengths sorted ascending. REQUIRES: not empty.
std::uint64_t median(std::vector<std::uint64_t> lengths) {
  std::sort(lengths.begin(), lengths.end());
  return lengths[lengths.size() / 2];
}

// The most frequent value (the smallest of equally frequent ones) and its share.
// REQUIRES: not empty.
std::pair<std::uint64_t, double> mode_of(const std::vector<std::uint64_t>& values) {
  std::map<std::uint64_t, std::uint64_t> counts;
  for (const auto v : values) ++counts[v];
  std::uint64_t best = 0;
  std::uint64_t best_count = 0;
  for (const auto& [value, count] : counts) {
    // The map runs from small to large values and only a strictly higher count replaces the best,
    // which is how the smallest of equal values wins.
    if (count > best_count) {
      best = value;
      best_count = count;
    }
  }
  return {best, std::min(1.0, static_cast<double>(best_count) / static_cast<double>(values.size()))};
}

// The share of lengths within the tolerance around their median M: M / 5, but at least 2.
double similar_share(const std::vector<std::uint64_t>& lengths, std::uint64_t m) {
  if (lengths.empty()) return 0;
  const std::uint64_t tolerance = std::max<std::uint64_t>(m / 5, 2);
  std::uint64_t similar = 0;
  for (const auto length : lengths) {
    // The lengths are unsigned, so the smaller is always taken from the larger; a plain difference
    // could wrap. For a median of 17 the tolerance is 3, and lengths from 14 to 20 are similar.
    const auto distance = length > m ? length - m : m - length;
    if (distance <= tolerance) ++similar;
  }
  return static_cast<double>(similar) / static_cast<double>(lengths.size());
}

struct LineEnd {
  std::size_t at = 0;
  std::size_t len = 0;
};

struct LineKind {
  GuessKind kind;
  const char* label;
  Bytes delimiter;
  std::vector<LineEnd> ends;
};

// Frames are the stretches between neighbouring ends of the same kind. Bytes before the first end
// and after the last are ignored, since those frames may be incomplete.
void line_end_guesses(ByteView data, std::vector<FramingGuess>& out) {
  // Census, in the order the guesses are made: CR LF, CR, LF.
  std::array<LineKind, 3> kinds{LineKind{GuessKind::CrLf, "CR LF", {kCr, kLf}, {}},
                                LineKind{GuessKind::Cr, "CR", {kCr}, {}},
                                LineKind{GuessKind::Lf, "LF", {kLf}, {}}};
  std::size_t total = 0;
  for (std::size_t i = 0; i < data.size();) {
    if (data[i] == kLf) {
      kinds[2].ends.push_back({i, 1});
      ++i;
    } else if (data[i] == kCr && i + 1 < data.size() && data[i + 1] == kLf) {
      // Both bytes are consumed together, so the LF of a pair is not counted again as a lone LF. A
      // CR as the very last byte counts as a plain CR.
      kinds[0].ends.push_back({i, 2});
      i += 2;
    } else if (data[i] == kCr) {
      kinds[1].ends.push_back({i, 1});
      ++i;
    } else {
      ++i;
      continue;
    }
    ++total;
  }
  for (auto& kind : kinds) {
    const std::size_t y = kind.ends.size();
    // One end marks no complete frame, and median must not get an empty list.
    if (y <= 1) continue;
    std::vector<std::uint64_t> lengths;
    std::uint64_t frame_bytes = 0;
    std::uint64_t text_bytes = 0;
    for (std::size_t j = 0; j + 1 < y; ++j) {
      const std::size_t from = kind.ends[j].at + kind.ends[j].len;
      const std::size_t to = kind.ends[j + 1].at;
      lengths.push_back(to - from);
      for (std::size_t i = from; i < to; ++i) text_bytes += text_like(data[i]) ? 1 : 0;
      frame_bytes += to - from;
    }
    const std::size_t k = lengths.size();
    const std::uint64_t m = median(lengths);
    const double w = similar_share(lengths, m);
    // The share of this kind among all line ends: stray LFs in a CR LF stream lower the confidence
    // of both.
    const double q = std::min(1.0, static_cast<double>(y) / static_cast<double>(total));
    const double t = frame_bytes == 0 ? 0.0 : static_cast<double>(text_bytes) / static_cast<double>(frame_bytes);
    const double v = static_cast<double>(std::min<std::size_t>(k, 3)) / 3.0;
    FramingGuess guess;
    guess.config = proposal(FramingMethod::Delimiter{kind.delimiter, false});
    // Too few frames or a minority line end cut the result in full proportion, while uneven
    // lengths or binary content can at most halve it each. Three CR LF ends with equal text lines
    // give two frames and 2/3; a fourth end gives 1.
    guess.confidence = v * q * (0.5 + 0.5 * w) * (0.5 + 0.5 * t);
    guess.explanation = fmt::format("{} of {} line ends are {}; {:.0f}% of the {} frames have a similar length", y,
                                    total, kind.label, 100.0 * w, k);
    guess.evidence_count = k;
    guess.typical_length = m;
    guess.kind = kind.kind;
    out.push_back(std::move(guess));
  }
}

// Looks at the span from each STX to the next and takes the first ETX in it as the frame's end.
// What follows that ETX is the trailer, whose most frequent length goes into the proposal.
void stx_etx_guess(ByteView data, std::vector<FramingGuess>& out) {
  std::vector<std::size_t> stx;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == kStx) stx.push_back(i);
  }
  if (stx.size() < 2) return;
  std::uint64_t frames = 0;
  std::vector<std::uint64_t> trailers;
  std::vector<std::uint64_t> lengths;
  for (std::size_t s = 0; s < stx.size(); ++s) {
    const bool last = s + 1 == stx.size();
    const std::size_t span_end = last ? data.size() : stx[s + 1];
    const std::size_t span_start = stx[s] + 1;
    if (span_start >= span_end) continue;
    const auto span = data.subspan(span_start, span_end - span_start);
    const auto etx = std::find(span.begin(), span.end(), kEtx);
    if (etx == span.end()) continue;
    ++frames;
    // The last frame counts as complete, but with no STX after it the end of its trailer is
    // unknown, so it gives no trailer or length.
    if (last) continue;
    const auto etx_at = span_start + static_cast<std::size_t>(etx - span.begin());
    // With STX at 0, ETX at 9 and the next STX at 12, the trailer is 12 - 9 - 1 = 2 bytes and the
    // length 12.
    trailers.push_back(span_end - etx_at - 1);
    lengths.push_back(stx[s + 1] - stx[s]);
  }
  if (trailers.empty()) return;
  const auto [trailer_mode, s_share] = mode_of(trailers);
  const std::uint64_t m = median(lengths);
  // Such long trailers or distances suggest that the STX and ETX bytes are chance values in other
  // data.
  if (trailer_mode > 16 || m > 256) return;
  const double a = std::min(1.0, static_cast<double>(frames) / static_cast<double>(stx.size())) * s_share;
  const double w = similar_share(lengths, m);
  const double c = static_cast<double>(std::min<std::size_t>(trailers.size(), 3)) / 3.0;
  FramingGuess guess;
  guess.config = proposal(FramingMethod::StxEtx{kStx, kEtx, trailer_mode});
  guess.confidence = c * a * (0.5 + 0.5 * w);
  guess.explanation = fmt::format("{} of {} STX bytes start an STX\u2026ETX frame; {:.0f}% are followed by {} trailer bytes",
                                  frames, stx.size(), 100.0 * s_share, trailer_mode);
  guess.evidence_count = trailers.size();
  guess.typical_length = m;
  guess.kind = GuessKind::StxEtx;
  out.push_back(std::move(guess));
}

// What one position within the period looks like over all repeats. value has a meaning only when
// constant is set, and marker implies constant.
struct Column {
  bool constant = false;
  std::uint8_t value = 0;
  bool marker = false;
};

// Compares the data with itself shifted by each possible period, picks the shortest good one, then
// looks for the column at which a frame begins.
void period_guess(ByteView data, std::vector<FramingGuess>& out) {
  const std::size_t n = data.size();
  // A period must fit at least three times, and the shortest tried is 3, so fewer than nine bytes
  // give no guess.
  const std::size_t p_max = std::min(n / 3, kMaxPeriod);
  if (p_max < 3) return;
  std::vector<double> scores(p_max + 1, 0.0);
  double best = 0;
  for (std::size_t p = 3; p <= p_max; ++p) {
    std::size_t equal = 0;
    for (std::size_t i = 0; i + p < n; ++i) equal += data[i] == data[i + p] ? 1 : 0;
    scores[p] = static_cast<double>(equal) / static_cast<double>(n - p);
    best = std::max(best, scores[p]);
  }
  if (best < 0.5) return;
  // Multiples of the true period match about as well: data repeating every 16 bytes also repeats
  // every 32. Taking the first within 95% of the best finds the short one, and the loop ends at
  // the best period at the latest.
  std::size_t period = 3;
  while (scores[period] < 0.95 * best) ++period;
  const double w = scores[period];

  std::array<std::uint64_t, 256> occurrences{};
  for (const auto b : data) ++occurrences[b];
  const std::uint64_t r = n / period;
  // A marker may occur once per repeat plus a small allowance: 8 repeats allow 8 + 2 + 1 = 11
  // occurrences in the whole window.
  const std::uint64_t marker_limit = r + (r + 1) / 4 + 1;
  std::vector<Column> columns(period);
  for (std::size_t j = 0; j < period; ++j) {
    std::array<std::uint64_t, 256> counts{};
    std::uint64_t count = 0;
    for (std::size_t i = j; i < n; i += period) {
      ++counts[data[i]];
      ++count;
    }
    if (count <= 1) continue;
    const auto top = std::max_element(counts.begin(), counts.end());  // first: the smallest value
    const double share = std::min(1.0, static_cast<double>(*top) / static_cast<double>(count));
    // With fewer than 20 samples a single deviation already falls below 95%, so the column must
    // then be fully constant.
    if (share < 0.95) continue;
    columns[j].constant = true;
    columns[j].value = static_cast<std::uint8_t>(top - counts.begin());
    // A constant byte that is also common elsewhere, such as a padding zero, cannot show where a
    // frame starts.
    columns[j].marker = occurrences[columns[j].value] <= marker_limit;
  }
  const auto before = [&](std::size_t j) { return (j + period - 1) % period; };

  std::optional<std::size_t> start;
  // The start is sought in three steps, each only if the one before found nothing: SOH or STX,
  // then a marker right after an end byte, then the longest run of markers.
  for (std::size_t j = 0; j < period && !start; ++j) {
    if (columns[j].marker && (columns[j].value == kSoh || columns[j].value == kStx)) start = j;
  }
  for (std::size_t j = 0; j < period && !start; ++j) {
    const Column& prev = columns[before(j)];
    const bool after_end = prev.constant && (prev.value == kEtx || prev.value == kLf || prev.value == kCr);
    // An LF after a CR belongs to the end of the line, so it is not taken as the start of a frame.
    const bool is_lf = columns[j].constant && columns[j].value == kLf;
    if (columns[j].marker && after_end && !is_lf) start = j;
  }
  if (!start) {
    std::size_t longest = 0;
    for (std::size_t j = 0; j < period; ++j) {
      // A run is measured only from its first column, wrapping past the end of the period. If
      // every column is a marker no run has a beginning, and start stays empty.
      if (!columns[j].marker || columns[before(j)].marker) continue;
      std::size_t run = 0;
      while (run < period && columns[(j + run) % period].marker) ++run;
      if (run > longest) {
        longest = run;
        start = j;
      }
    }
  }

  FramingGuess guess;
  const double evidence = std::min(1.0, static_cast<double>(std::min<std::uint64_t>(r, 3)) / 3.0);
  if (start) {
    Bytes marker;
    for (std::size_t k = 0; k < kMaxMarker && columns[(*start + k) % period].marker; ++k) {
      marker.push_back(columns[(*start + k) % period].value);
    }
    // At most 0.9, so a perfect delimiter or STX match ranks higher. With a match share of 0.9
    // this gives 0.873 at full evidence, against 0.486 without a start marker.
    guess.confidence = 0.9 * evidence * (0.7 + 0.3 * w);
    guess.explanation = fmt::format(
        "the stream repeats every {} bytes ({:.0f}% of bytes equal one period later); frames start with {}", period,
        100.0 * w, bytes::hex_dump(marker));
    // The marker is moved away here, so the explanation that prints it must be built first.
    guess.config = proposal(FramingMethod::FixedLength{period, std::move(marker)});
  } else {
    guess.confidence = 0.9 * evidence * 0.6 * w;
    guess.explanation = fmt::format(
        "the stream repeats every {} bytes ({:.0f}% of bytes equal one period later), but no start marker stands out",
        period, 100.0 * w);
    guess.config = proposal(FramingMethod::FixedLength{period, std::nullopt});
  }
  guess.evidence_count = r;
  guess.typical_length = period;
  guess.kind = GuessKind::Period;
  out.push_back(std::move(guess));
}

}  // namespace

// Only the first kGuessWindow bytes are examined. Empty or patternless input gives an empty list,
// not an error.
std::vector<FramingGuess> guess_framing(ByteView bytes) {
  const ByteView data = bytes.first(std::min(bytes.size(), kGuessWindow));
  std::vector<FramingGuess> made;
  line_end_guesses(data, made);
  stx_etx_guess(data, made);
  if (bytes.size() > 8) period_guess(data, made);

  std::vector<FramingGuess> kept;
  for (auto& guess : made) {
    // A proposal must pass the same validation as any framing configuration, so a caller does not
    // receive one that validate() refuses.
    if (guess.confidence > 0 && guess.config.validate()) kept.push_back(std::move(guess));
  }
  // The stable sort keeps equal confidences in the order they were made: line ends, then STX and
  // ETX, then the period.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const FramingGuess& a, const FramingGuess& b) { return a.confidence > b.confidence; });
  return kept;
}

}  // namespace brv_weigh::detection
