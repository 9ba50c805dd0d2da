// A dispatcher round trip: one inline command from request to answer.
#include <benchmark/benchmark.h>

#include "kernel/dispatcher.h"

namespace {

void BM_InlineRoundTrip(benchmark::State& state) {
  // The states and the hub are declared before the dispatcher built on them, so they are destroyed
  // after it.
  kernel::States states;
  kernel::EventHub events;
  kernel::Dispatcher dispatcher(states, events, 2, 1);
  dispatcher.add({"echo_text", {"text"}, kernel::Mode::Inline, [](kernel::Call& call) -> kernel::CommandResult {
                    // The handler only reads one argument and returns it, which leaves the
                    // dispatcher's own work as nearly all the time measured.
                    auto text = call.args.text("text");
                    if (!text) return util::fail(text.error());
                    return *text;
                  }});
  const nlohmann::json payload = {{"text", "gross 12340 kg"}};
  for (auto _ : state) benchmark::DoNotOptimize(dispatcher.call("echo_text", payload));
}
BENCHMARK(BM_InlineRoundTrip);

}  // namespace
