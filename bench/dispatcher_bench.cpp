// A dispatcher round trip: one inline command from request to answer.
#include <benchmark/benchmark.h>

#include "lib/dispatcher.h"

namespace {

void BM_InlineRoundTrip(benchmark::State& state) {
  lib::States states;
  lib::EventHub events;
  lib::Dispatcher dispatcher(states, events, 2, 1);
  dispatcher.add({"echo_text", {"text"}, lib::Mode::Inline, [](lib::Call& call) -> lib::CommandResult {
                    auto text = call.args.text("text");
                    if (!text) return util::fail(text.error());
                    return *text;
                  }});
  const nlohmann::json payload = {{"text", "gross 12340 kg"}};
  for (auto _ : state) benchmark::DoNotOptimize(dispatcher.call("echo_text", payload));
}
BENCHMARK(BM_InlineRoundTrip);

}  // namespace
