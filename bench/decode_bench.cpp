// Frame decoding: readings per second on one core, for the built-in simulator's frames (fixed
// ASCII layout, status bits, error pattern) and for the other layouts and a binary section.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/registry.h"

namespace {

using brv_weigh::bytes::Bytes;
using brv_weigh::protocol::Pipeline;
using brv_weigh::protocol::Profile;

// Parses the profile and compiles it. Failure at either step gives a null pointer, which
// run_decode turns into a skipped benchmark, so callers can pass the result straight on.
std::shared_ptr<const Pipeline> pipeline_of(std::string_view document) {
  auto profile = Profile::from_json(document);
  if (!profile) return nullptr;
  auto pipeline = Pipeline::create(std::move(*profile));
  return pipeline ? *pipeline : nullptr;
}

// Copies each text's characters as raw bytes, without a terminating zero, so "P+058870" becomes a
// frame of exactly eight bytes.
std::vector<Bytes> frames_of(const std::vector<std::string>& texts) {
  std::vector<Bytes> frames;
  for (const auto& text : texts) frames.emplace_back(text.begin(), text.end());
  return frames;
}

// Decodes the frames round after round; one item is one frame decoded (reading or refusal).
void run_decode(benchmark::State& state, const std::shared_ptr<const Pipeline>& pipeline, const std::vector<Bytes>& frames) {
  if (!pipeline) {
    state.SkipWithError("the profile does not compile");
    return;
  }
  // One timestamp serves every frame, which keeps the cost of reading the clock out of the loop.
  const auto at = std::chrono::system_clock::now();
  // The loop reads frames[next] before any size check, so `frames` must hold at least one frame.
  std::size_t next = 0;
  std::int64_t refused = 0;
  for (auto _ : state) {
    auto reading = pipeline->decode(frames[next], "scale-1", at);
    refused += reading.has_value() ? 0 : 1;
    benchmark::DoNotOptimize(reading);
    // Wraps by comparison: with five frames, `next` runs 0, 1, 2, 3, 4 and then 0 again.
    next = next + 1 == frames.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // The share of frames refused, so that a benchmark of readings shows it makes readings.
  state.counters["refused"] = benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgIterations);
}

void BM_DecodeSimulatorWeights(benchmark::State& state) {
  // All five frames have one shape: a first byte, a sign and six digits. The first byte (P, @, T,
  // p) and the sign vary, so that the rounds do not repeat a single case.
  run_decode(state, pipeline_of(brv_weigh::protocol::builtin_simulator_profile_json()),
             frames_of({"P+058870", "@+049450", "T+000000", "p+036000", "P-000120"}));
}
BENCHMARK(BM_DecodeSimulatorWeights);

void BM_DecodeSimulatorMixed(benchmark::State& state) {
  // Only the first frame is a plain weight. The last one differs from it in a single byte, an X in
  // place of the first 8. The `refused` counter shows what share of this mix gives no reading.
  run_decode(state, pipeline_of(brv_weigh::protocol::builtin_simulator_profile_json()),
             frames_of({"P+058870", "H+^^^^^^", "H-UUUUUU", "A error 05", "P+05X870"}));
}
BENCHMARK(BM_DecodeSimulatorMixed);

// Wraps a decoder section, given as JSON text, in the smallest profile the benchmarks need; the
// binary benchmark uses it too. The framing is "raw" because whole frames go directly to decode()
// and no framer runs. The unit map has only "KG", so "kg" and "Kg" depend on `case_insensitive`.
std::string ascii_profile(const std::string& decoder) {
  return R"({"schema_version": 1, "id": "bench", "version": 1, "name": "Bench", "source": {"kind": "generic"},
             "mode": {"kind": "continuous"}, "framing": {"method": "raw"}, "units": {"map": {"KG": "kg"}, "case_insensitive": true},
             "decoder": )" + decoder + "}";
}

// "ST 58870.5 kg" splits at whitespace into token 0 "ST" (stable), token 1 "58870.5" (gross) and
// token 2 "kg" (unit). The second frame covers the unstable status and a unit in mixed case.
void BM_DecodeTokens(benchmark::State& state) {
  run_decode(state, pipeline_of(ascii_profile(R"({"format": "ascii", "layout": {"kind": "tokens", "separator": "whitespace"},
      "status_tokens": [{"match": "ST", "stable": true}, {"match": "US", "stable": false}],
      "fields": [{"role": "status", "at": {"token": 0}}, {"role": "gross", "at": {"token": 1}},
                 {"role": "unit", "at": {"token": 2}}]})")),
             frames_of({"ST 58870.5 kg", "US 49450.0 Kg"}));
}
BENCHMARK(BM_DecodeTokens);

// In "S  +58870.5 kg" the group s takes "S", the two spaces match " +", w takes "+58870.5" and u
// takes "kg". The second frame has a negative number without a decimal point. The group names in
// the pattern must match those in `fields`.
void BM_DecodeRegex(benchmark::State& state) {
  run_decode(state, pipeline_of(ascii_profile(R"j({"format": "ascii",
      "layout": {"kind": "regex", "pattern": "^(?P<s>[SU]) +(?P<w>[-+]?[0-9.]+) *(?P<u>[a-zA-Z]+)$"},
      "status_tokens": [{"match": "S", "stable": true}, {"match": "U", "stable": false}],
      "fields": [{"role": "status", "at": {"group": "s"}}, {"role": "value", "at": {"group": "w"}},
                 {"role": "unit", "at": {"group": "u"}}]})j")),
             frames_of({"S  +58870.5 kg", "U -49450 KG"}));
}
BENCHMARK(BM_DecodeRegex);

// The ten bytes divide by offset: byte 0 holds the flag (0x01 under mask 1 is set, so stable), and
// bytes 1 to 4 the big-endian integer 0x0008FB7E, 588670, or 58867.0 with one decimal. Bytes 5 to
// 7 are packed decimal digits, 05 88 70 for 58870, and bytes 8 and 9 are the unit "KG".
void BM_DecodeBinary(benchmark::State& state) {
  run_decode(state, pipeline_of(ascii_profile(R"({"format": "binary", "big_endian": true,
      "fields": [{"role": "gross", "offset": 1, "kind": "i32", "decimals": 1}, {"role": "net", "offset": 5, "kind": "bcd_packed", "len": 3}],
      "flags": [{"offset": 0, "mask": 1, "set_means": {"stable": true}, "clear_means": {"stable": false}}],
      "unit": {"offset": 8, "len": 2}})")),
             {Bytes{0x01, 0x00, 0x08, 0xFB, 0x7E, 0x05, 0x88, 0x70, 'K', 'G'}});
}
BENCHMARK(BM_DecodeBinary);

// The cost of registering the simulator profile: validation, compilation and the self-test.
void BM_RegisterSimulator(benchmark::State& state) {
  for (auto _ : state) {
    // A new registry each round, so that no import meets the profile registered by the round
    // before.
    brv_weigh::protocol::Registry registry;
    auto added = registry.import_json(brv_weigh::protocol::builtin_simulator_profile_json());
    benchmark::DoNotOptimize(added);
  }
}
BENCHMARK(BM_RegisterSimulator);

}  // namespace
