// A card's lineage on a long server flow: a chain of 10,000 to 40,000 arrows (about 5.5 MB at
// 40,000), walked from its first card. BM_LineageWalk times the walk alone on a parsed flow;
// BM_LineageRequest the whole `canvas_request` road on the encrypted console database (the
// stored text read under the store lock, then parsed and walked outside it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_folder.h"
#include "canvas/lineage.h"
#include "canvas/router.h"
#include "canvas/store.h"
#include "core/database.h"
#include "core/schema.h"
#include "vehicle/store.h"

namespace {

using nlohmann::json;

// The server's copy of a chain n0 -> n1 -> ... with `edges` arrows, listed from the far end.
canvas::FlowDoc chain(std::int64_t edges) {
  canvas::FlowDoc doc;
  doc.flow = {{"flow_id", "LOT-1"}, {"name", "LOT-1"}, {"status", "active"}, {"version", 1}};
  for (std::int64_t i = 0; i <= edges; ++i) {
    const std::string id = "n" + std::to_string(i);
    doc.nodes.push_back({{"id", id}, {"type", "step"}, {"data", {{"label", "Step " + std::to_string(i)}}},
                         {"position", {{"x", static_cast<double>(i) * 180.0}, {"y", 40.0}}}});
  }
  for (std::int64_t i = edges - 1; i >= 0; --i)
    doc.edges.push_back({{"id", "e" + std::to_string(i)}, {"source", "n" + std::to_string(i)},
                         {"target", "n" + std::to_string(i + 1)}, {"type", "smoothstep"}});
  return doc;
}

void BM_LineageWalk(benchmark::State& state) {
  const canvas::FlowDoc doc = chain(state.range(0));
  for (auto _ : state) {
    auto answer = canvas::node_lineage(doc, "n0");
    if (!answer || (*answer)["downstream"].size() != static_cast<std::size_t>(state.range(0))) std::abort();
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_LineageWalk)->Arg(10000)->Arg(40000)->ArgName("edges")->Unit(benchmark::kMillisecond);

// No server is asked on this road; the handle only names folders.
class NoFolders final : public core::AppHandle {
 public:
  std::optional<std::filesystem::path> app_config_folder() const override { return std::nullopt; }
  std::optional<std::filesystem::path> app_data_folder() const override { return std::nullopt; }
  std::optional<core::KeyStore> key_store() const override { return std::nullopt; }
};

void BM_LineageRequest(benchmark::State& state) {
  const auto path = bench::folder("canvas-bench") / (std::to_string(state.range(0)) + ".sqlite");
  auto db = core::open_database(path, std::vector<std::uint8_t>(32, 0x42));
  if (!db || !core::prepare_schema(*db)) std::abort();
  vehicle::Store store(std::move(*db));
  const canvas::FlowDoc doc = chain(state.range(0));
  {
    auto locked = store.lock();
    if (!canvas::save_current(locked.connection(), "LOT-1", doc)) std::abort();
  }
  state.counters["flow_mb"] = static_cast<double>(doc.to_text().size()) / 1e6;
  NoFolders app;
  const canvas::RequestContext context{.app = app, .store = store, .operator_id = std::nullopt};
  for (auto _ : state) {
    const json answer = canvas::handle_request(context, "GET", "flows/LOT-1/nodes/n0/lineage", std::nullopt);
    if (answer["downstream"].size() != static_cast<std::size_t>(state.range(0))) std::abort();
  }
}
BENCHMARK(BM_LineageRequest)->Arg(10000)->Arg(40000)->ArgName("edges")->Unit(benchmark::kMillisecond);

}  // namespace
