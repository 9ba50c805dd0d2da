// One weight lock issued and kept, with thousands already issued: the Reader's list change and
// the console's save of it (persist_scale_locks) on the encrypted console database, a synced
// commit each. The cost of one lock should stay flat as the count grows (1,000 to 10,000 issued).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/setup_devices.h"
#include "bench_folder.h"
#include "core/database.h"
#include "core/schema.h"
#include "kernel/states.h"
#include "serial/reader.h"
#include "util/uuid.h"

namespace {

serial::LockedWeight new_lock(std::int64_t n) {
  serial::LockedWeight lock;
  lock.weight = 15000.0 + static_cast<double>(n % 1000);
  lock.unit = "kg";
  lock.at = 1'700'000'000;
  lock.lock_id = util::uuid_v4();
  lock.value = std::to_string(15000 + n % 1000);
  lock.value_unit = "kg";
  lock.mode = "G";
  lock.raw = "ST,GS,+0015010kg";
  lock.device_id = "truck";
  lock.config_hash = std::string(64, 'a');
  return lock;
}

void BM_IssueOneLock(benchmark::State& state) {
  const auto path = bench::folder("weight-locks-bench") / (std::to_string(state.range(0)) + ".sqlite");
  auto db = core::open_database(path, std::vector<std::uint8_t>(32, 0x42));
  if (!db || !core::prepare_schema(*db)) std::abort();
  kernel::States states;
  states.manage(std::make_shared<vehicle::Store>(std::move(*db)));
  serial::Reader reader;
  reader.keep_locks_in(std::nullopt,
                       [&states](const serial::LocksSave& save) { return app::persist_scale_locks(states, save); });
  std::int64_t n = 0;
  for (; n < state.range(0); ++n) reader.return_lock(new_lock(n));
  for (auto _ : state) {
    state.PauseTiming();
    const serial::LockedWeight lock = new_lock(n++);
    state.ResumeTiming();
    reader.return_lock(lock);
  }
  state.counters["issued"] = static_cast<double>(reader.test_locks().size());
}
BENCHMARK(BM_IssueOneLock)->Arg(1000)->Arg(2000)->Arg(3000)->Arg(10000)->ArgName("issued")->Unit(benchmark::kMillisecond)
    ->Iterations(300);

}  // namespace
