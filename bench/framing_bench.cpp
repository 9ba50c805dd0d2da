// Framing and checksum verification: the worker's per-chunk and per-frame costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "brv_weigh/checksum.h"
#include "brv_weigh/framing.h"

namespace {

using brv_weigh::Instant;
using brv_weigh::bytes::Bytes;
using brv_weigh::bytes::ByteView;
using namespace brv_weigh::framing;
using namespace brv_weigh::checksum;

// A stream of indicator lines, fed in chunks of `chunk` bytes (a serial read slice).
void run_framer(benchmark::State& state, FramingConfig config, const Bytes& stream) {
  // One framer lives through all rounds and keeps what a push leaves unfinished. With chunks of 1
  // or 16 bytes, a frame cut by a chunk's end is completed by a later push.
  auto framer = Framer::create(std::move(config));
  if (!framer) {
    state.SkipWithError("invalid framing configuration");
    return;
  }
  // Must not be zero, or the inner loop would never advance.
  const auto chunk = static_cast<std::size_t>(state.range(0));
  Instant now{};
  std::size_t frames = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      // A made-up clock that moves 1 ms for each push, so time runs forward for the framer without
      // a system clock being read.
      now += std::chrono::milliseconds(1);
      // The last piece may be shorter: 4,000 bytes in chunks of 256 make 15 full pieces and one of
      // 160.
      const auto items = framer->push(ByteView(stream).subspan(at, std::min(chunk, stream.size() - at)), now);
      frames += items.size();
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

Bytes repeated(const std::string& frame, std::size_t times) {
  Bytes stream;
  for (std::size_t i = 0; i < times; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
  return stream;
}

void BM_FramerDelimiter(benchmark::State& state) {
  run_framer(state, {FramingMethod::Delimiter{{0x0D, 0x0A}}, 32}, repeated("P+058870\r\n", 400));
}
BENCHMARK(BM_FramerDelimiter)->Arg(1)->Arg(16)->Arg(256);

void BM_FramerStxEtx(benchmark::State& state) {
  // The literal is split after \x03 because a hex escape takes every hex digit that follows, and
  // "7A" would be read as part of it. Those two characters are the two bytes expected after the
  // end byte 0x03.
  run_framer(state, {FramingMethod::StxEtx{0x02, 0x03, 2}}, repeated("\x02+0058.870kgGS\x03" "7A", 300));
}
BENCHMARK(BM_FramerStxEtx)->Arg(16)->Arg(256);

void BM_FramerLengthPrefixed(benchmark::State& state) {
  // The length byte 0x0A is 10, the size of the whole frame: two leading bytes and eight digits.
  // The literal is split here too, to end the escape before the "1".
  run_framer(state, {FramingMethod::LengthPrefixed{Bytes{0xAA}, 1, 1}}, repeated("\xAA\x0A" "12345678", 400));
}
BENCHMARK(BM_FramerLengthPrefixed)->Arg(16)->Arg(256);

// Builds a frame whose checksum is right, so the loop times the accepting path. The last two bytes
// hold the checksum and the rest is covered, so range(0) must be greater than 2.
void run_verify(benchmark::State& state, const ChecksumConfig& config) {
  Bytes frame(static_cast<std::size_t>(state.range(0)), 0x5A);
  const std::size_t covered = frame.size() - 2;
  const std::uint32_t value = config.algorithm.compute(ByteView(frame).first(covered));
  // Low byte first, as the Binary{2, false} field in both callers' configurations expects: 0x1234
  // is stored as 34 12. Changing the order on one side only would make every check fail.
  frame[covered] = static_cast<std::uint8_t>(value & 0xFF);
  frame[covered + 1] = static_cast<std::uint8_t>(value >> 8);
  for (auto _ : state) {
    auto verified = config.verify(frame);
    benchmark::DoNotOptimize(verified);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void BM_VerifyCrc16Modbus(benchmark::State& state) {
  run_verify(state, {Algorithm::Crc16{crc16_params(Crc16Preset::Modbus)}, 0, 2, {2, FieldEncoding::Binary{2, false}}});
}
BENCHMARK(BM_VerifyCrc16Modbus)->Arg(16)->Arg(64)->Arg(256);

void BM_VerifySum16(benchmark::State& state) {
  run_verify(state, {Algorithm::Sum16{}, 0, 2, {2, FieldEncoding::Binary{2, false}}});
}
BENCHMARK(BM_VerifySum16)->Arg(16)->Arg(64)->Arg(256);

}  // namespace
