// Reading and canonical writing of a document of about 100 KB (records of mixed values).
#include <string>

#include <benchmark/benchmark.h>

#include "json/document.h"
#include "json/read.h"
#include "json/write.h"

namespace {

std::string make_document() {
  nlohmann::json records = nlohmann::json::array();
  // Dumping the whole array is costly, so its size is checked only when k is a multiple of 64. At
  // k = 0 the text is just "[]", and the loop goes on; it can end only at a multiple of 64, so the
  // document may run somewhat past 100 KB.
  for (int k = 0; k % 64 != 0 || records.dump().size() < 100 * 1024; ++k) {
    // Adding k to a twelve-digit number keeps the last group at twelve digits, so every id has the
    // same length.
    records.push_back({{"id", "3f2c9a1e-7b4d-4e8a-9c1f-" + std::to_string(100000000000 + k)},
                       {"seq", k},
                       {"gross_kg", 58870.5 + k},
                       {"stable", k % 2 == 0},
                       {"operator", {{"name", "Operat\u00f6r " + std::to_string(k)}, {"role", "operator"}}},
                       {"photos", {"front.jpg", "rear.jpg", "left.jpg"}},
                       {"note", nullptr},
                       {"offset", -k}});
  }
  return records.dump();
}

const std::string& document() {
  static const std::string text = make_document();
  return text;
}

void BM_ParseTree(benchmark::State& state) {
  // Builds the text before the loop, so that the first round times parsing alone.
  document();
  for (auto _ : state) {
    json::Document doc = json::Document::parse(document());
    benchmark::DoNotOptimize(doc.root().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_ParseTree);

void BM_ParseValue(benchmark::State& state) {
  for (auto _ : state) {
    auto value = json::parse_value(document());
    benchmark::DoNotOptimize(value->size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_ParseValue);

void BM_CanonicalWrite(benchmark::State& state) {
  // Parsed once outside the loop, so only the writing is timed.
  const nlohmann::json value = *json::parse_value(document());
  for (auto _ : state) {
    std::string text = json::canonical(value);
    benchmark::DoNotOptimize(text.data());
  }
  // Counts the source document's bytes, not those written, so the rate has the same base as the
  // two parsing benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_CanonicalWrite);

}  // namespace
