// The stream the decoding benchmarks read: the built-in simulator's five kinds of frame in turn,
// each ended by CR LF, a million frames in one buffer made once.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "brv_weigh/bytes.h"

namespace bench_stream {

inline constexpr std::size_t kFrames = 1'000'000;

inline const brv_weigh::bytes::Bytes& simulator_stream() {
  static const brv_weigh::bytes::Bytes stream = [] {
    constexpr std::string_view kFrameTexts[] = {"P+058870", "@+049450", "T+000000", "p+036000", "P-000120"};
    brv_weigh::bytes::Bytes out;
    for (std::size_t i = 0; i < kFrames; ++i) {
      const std::string_view frame = kFrameTexts[i % std::size(kFrameTexts)];
      out.insert(out.end(), frame.begin(), frame.end());
      out.push_back('\r');
      out.push_back('\n');
    }
    return out;
  }();
  return stream;
}

}  // namespace bench_stream
