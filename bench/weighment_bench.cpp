// save_gross_weight's whole road on the encrypted console database: a weight locked from the
// weighbridge scale is saved as a weighment with its checks and one photo file, the lock used up
// and written back. Beside it, in the same run, the yardstick: one raw write and fsync of a small
// file on the same disk. x_fsync is the save's time over one fsync's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_folder.h"
#include "core/database.h"
#include "core/schema.h"
#include "kernel/app.h"
#include "operators/operators.h"
#include "serial/reader.h"
#include "weighbridge/saves.h"

namespace {

namespace fs = std::filesystem;

fs::path folder() { return bench::folder("weighment-bench"); }

// A weighbridge scale the benchmark plays: no thread of its own.
void reads(serial::Reader& reader, double kg) {
  scale::config::DeviceConfig device;
  device.id = "truck";
  const auto now = util::unix_ms_from_1970(util::system_clock().now());
  scale::runner::DeviceStatus status(device);
  status.state = scale::runner::ConnState::receiving;
  status.last_valid_ms = now;
  if (!reader.test_set_status("truck", status)) std::abort();
  scale::runner::Reading reading;
  reading.device_id = "truck";
  reading.value = *brv_weigh::Decimal::parse(std::to_string(static_cast<long>(kg)));
  reading.unit = scale::normalize::Unit::kg;
  reading.kg = reading.value;
  reading.stable = true;
  reading.at_ms = now;
  reader.test_deliver("truck", reading);
}

struct World {
  kernel::States states;
  kernel::App app{states, folder() / "config", folder() / "data"};
  std::shared_ptr<vehicle::Store> store;
  serial::Reader reader;
  std::shared_ptr<operators::Operators> people;

  World() {
    auto db = core::open_database(folder() / "console.sqlite", std::vector<std::uint8_t>(32, 0x42));
    if (!db || !core::prepare_schema(*db)) std::abort();
    store = std::make_shared<vehicle::Store>(std::move(*db));
    auto built = operators::build_operators(std::vector<std::uint8_t>(32, 0x21), "1.0.0", false);
    if (!built) std::abort();
    people = *built;
    // The issued locks are written to the database after every change, as the console keeps them.
    reader.keep_locks_in(std::nullopt, [this](const serial::LocksSave& save) {
      auto locked = store->lock();
      if (save.list)
        return locked->execute("INSERT OR REPLACE INTO console_settings (key, value) VALUES ('scale_locks', ?1)",
                               *save.list).has_value();
      for (const auto& entry : save.entries)
        if (!locked->execute("INSERT INTO scale_lock_journal (entry) VALUES (?1)", entry)) return false;
      return true;
    });
    scale::config::DeviceConfig device;
    device.id = "truck";
    device.serial.port = "/dev/null-scale";
    reader.set_followed(serial::Role::weighbridge, device.id);
    reader.start(device, "hash-truck");
  }
  ~World() { reader.stop_all(); }
};

void BM_SaveGrossWeight(benchmark::State& state) {
  World world;
  weighbridge::Station station{world.app, *world.store, world.reader, *world.people, {}};
  const nlohmann::json checklist = {{"no_person", true}, {"driver_out", true}, {"fully_on", true}, {"nothing_under", true}};
  const std::vector<weighbridge::StagePhoto> photos = {{"front", "data:image/jpeg;base64," + std::string(4096, 'A')}};
  long entry = 0;
  double saving_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reads(world.reader, 15000.0 + static_cast<double>(entry % 100));
    auto lock = world.reader.lock_weight(serial::Role::weighbridge, std::nullopt);
    if (!lock) std::abort();
    const nlohmann::json vehicle = {{"vehicle_entry_id", std::to_string(++entry)}, {"vehicle_number", "KA01"}};
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    auto saved = weighbridge::save_gross(station, vehicle, *lock, checklist, photos, {},
                                         weighbridge::GrossInvoice{"12,500", "kg", "WB7"});
    saving_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!saved) std::abort();
  }

  // The yardstick: one 4 KiB write and fsync of a file on the same disk, best of 50.
  const fs::path probe = folder() / "fsync-probe";
  const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  const std::string block(4096, 'x');
  double best = 1e9;
  for (int i = 0; i < 50; ++i) {
    const auto started = std::chrono::steady_clock::now();
    if (::pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()) || ::fsync(fd) != 0) std::abort();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  ::close(fd);
  state.counters["fsync_us"] = best * 1e6;
  state.counters["x_fsync"] = saving_seconds / static_cast<double>(state.iterations()) / best;
}
BENCHMARK(BM_SaveGrossWeight)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
