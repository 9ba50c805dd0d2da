// The start of the console over a data folder whose record folders hold files no record names, as
// saves cut off between their files and their rows leave them: those files go, and with them the
// folders they leave empty; every file a record names stays, and nothing outside the record
// folders is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/setup.h"
#include "core/fake_credential_store.h"
#include "core/record_files.h"
#include "core/temp_folder.h"
#include "kernel/app.h"
#include "scale/profile_registry.h"
#include "serial/reader.h"
#include "vehicle/store.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class StartSweep : public ::testing::Test {
 protected:
  // One start over the test's folders; `work` runs on its store before everything is let go.
  template <class Work>
  void start(Work&& work, bool stops_cleanly = false) {
    kernel::States states;
    auto app = std::make_shared<kernel::App>(states, root_.path() / "config", data());
    states.manage(std::make_shared<serial::Reader>());
    states.manage(std::make_shared<scale::driver::ProfileRegistry>());
    const auto status = setup_console(*app, {credentials_, platform::KeyFileSeal::for_identity("test-machine", 1000)});
    ASSERT_TRUE(status.has_value()) << status.error();
    work(states.get<vehicle::Store>());
    if (stops_cleanly) stop_cleanly(states);
  }

  fs::path data() const { return root_.path() / "data"; }

  void file(const std::string& relative, const std::string& bytes = "bytes") {
    fs::create_directories((data() / relative).parent_path());
    core_test::write_bytes(data() / relative, bytes);
  }

  // Every file and symbolic link below the data folder's storage and photos, relative and sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> found;
    for (const char* top : {"storage", "photos"}) {
      if (!fs::exists(data() / top)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(data() / top)) {
        if (entry.is_symlink() || entry.is_regular_file())
          found.push_back(entry.path().lexically_relative(data()).generic_string());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  core_test::TempFolder root_{"start-sweep"};
  std::shared_ptr<core_test::FakeCredentialStore> credentials_ = std::make_shared<core_test::FakeCredentialStore>();
};

void run(vehicle::Store& store, const std::string& sql) {
  auto locked = store.lock();
  const auto done = locked->execute_batch(sql);
  ASSERT_TRUE(done.has_value()) << done.error();
}

TEST_F(StartSweep, AStartTakesAwayOnlyTheFilesNoRecordNames) {
  const std::string entry = "orgs/42/vehicle_entries/e-1/";
  const std::string named[] = {
      "storage/" + entry + "photos/front-1.jpg",
      "storage/" + entry + "photos/back-2.jpg",
      "storage/" + entry + "attachments/1-gate pass.pdf",
      "storage/" + entry + "movements/m-1/front-1.jpg",
      "storage/orgs/42/weighments/w-1/gross-front.jpg",
      "storage/orgs/42/weighments/w-2/gross-front.jpg",
      "storage/orgs/42/weighments/w-2/tare-front.jpg",
      "photos/older-front.jpg",  // an older version's bare name
      // A record whose list cannot be read keeps its folders whole.
      "storage/orgs/42/vehicle_entries/e-odd/photos/front-1.jpg",
      "storage/orgs/42/weighments/w-odd/gross-front.jpg",
  };
  const std::string strays[] = {
      "storage/" + entry + "photos/side-3.jpg",             // beside named ones
      "storage/" + entry + "movements/m-cut/front-1.jpg",   // a movement whose row never came
      "storage/" + entry + "movements/m-cut/back-2.jpg",
      "storage/orgs/42/vehicle_entries/e-cut/photos/front-1.jpg",  // an entry whose row never came
      "storage/orgs/42/vehicle_entries/e-cut/attachments/1-a.pdf",
      "storage/orgs/42/weighments/w-1/tare-front.jpg",      // a tare whose update never came
      "storage/orgs/42/weighments/w-cut/gross-front.jpg",   // a gross whose row never came
      "storage/orgs/unknown/vehicle_entries/e-2/photos/front-1.jpg",  // named under another organisation
  };
  const std::string outside[] = {
      "storage/orgs/42/notes.txt",
      "storage/orgs/42/other/front-1.jpg",
      "storage/readme.txt",
      "photos/not-named.jpg",
  };
  start([&](vehicle::Store& store) {
    run(store, R"sql(
      INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos, documents) VALUES
        ('e-1', 't', '{}',
         '[{"slot":"front","file":"orgs/42/vehicle_entries/e-1/photos/front-1.jpg"},["back","orgs/42/vehicle_entries/e-1/photos/back-2.jpg"]]',
         '[{"name":"gate pass.pdf","file":"orgs/42/vehicle_entries/e-1/attachments/1-gate pass.pdf","size":5}]'),
        ('e-2', 't', '{}', '[{"slot":"front","file":"orgs/7/vehicle_entries/e-2/photos/front-1.jpg"}]', '[]'),
        ('e-old', 't', '{}', '[{"slot":"front","file":"older-front.jpg"}]', '[]'),
        ('e-odd', 't', '{}', 'not a list', '[]');
      INSERT INTO vehicle_movements (client_ref, entry_ref, recorded_at, fields, photos) VALUES
        ('m-1', 'e-1', 't', '{}', '[{"slot":"front","file":"orgs/42/vehicle_entries/e-1/movements/m-1/front-1.jpg"}]');
      INSERT INTO weighments (client_ref, vehicle_number, details, weight_unit, gross, gross_at, gross_photos,
                              tare_photos) VALUES
        ('w-1', 'KA01', '{}', 'kg', 1500, 't', '[{"position":"front","file":"orgs/42/weighments/w-1/gross-front.jpg"}]',
         NULL),
        ('w-2', 'KA01', '{}', 'kg', 1500, 't', '[["front","orgs/42/weighments/w-2/gross-front.jpg"]]',
         '[{"position":"front","file":"orgs/42/weighments/w-2/tare-front.jpg"}]'),
        ('w-odd', 'KA01', '{}', 'kg', 1500, 't', '[{"position":"front"}]', NULL);
    )sql");
  });
  for (const auto& name : named) file(name, "named " + name);
  for (const auto& name : strays) file(name);
  for (const auto& name : outside) file(name, "outside " + name);
  // A link in a folder no record names points at a file outside: neither is touched.
  fs::create_directories(data() / "storage/orgs/42/vehicle_entries/e-link");
  fs::create_symlink(data() / "storage/orgs/42/notes.txt", data() / "storage/orgs/42/vehicle_entries/e-link/link.jpg");

  start([](vehicle::Store&) {});

  std::vector<std::string> expected(std::begin(named), std::end(named));
  expected.insert(expected.end(), std::begin(outside), std::end(outside));
  expected.push_back("storage/orgs/42/vehicle_entries/e-link/link.jpg");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files(), expected);
  for (const auto& name : named) EXPECT_EQ(core_test::read_bytes(data() / name), "named " + name);
  for (const auto& name : outside) EXPECT_EQ(core_test::read_bytes(data() / name), "outside " + name);
  for (const char* emptied : {"storage/orgs/42/vehicle_entries/e-cut", "storage/orgs/42/weighments/w-cut",
                              "storage/orgs/42/vehicle_entries/e-1/movements/m-cut",
                              "storage/orgs/unknown/vehicle_entries/e-2"})
    EXPECT_FALSE(fs::exists(data() / emptied)) << emptied;
  EXPECT_TRUE(fs::is_directory(data() / "storage/orgs/42/vehicle_entries")) << "the record folders' own folders stay";
  EXPECT_TRUE(fs::is_directory(data() / "storage/orgs/unknown/vehicle_entries"));

  // A second start finds nothing more to take.
  start([](vehicle::Store&) {});
  EXPECT_EQ(files(), expected);
}

// The sweep is paid only after a run that did not stop cleanly: a run that began with every file
// named and stopped cleanly leaves the mark, the next start takes it and skips the sweep, and a
// start after a run cut off (no mark) sweeps. A run on the in-memory fallback, whose saves' rows
// are lost, never leaves the mark.
TEST_F(StartSweep, OnlyAStartAfterARunThatDidNotStopCleanlySweeps) {
  const std::string stray = "storage/orgs/42/vehicle_entries/e-cut/photos/front-1.jpg";
  const fs::path mark = data() / core::kCleanStopMark;
  struct Step {
    const char* name;
    bool stops_cleanly;
    bool stray_after;  // the stray file planted before the start is still there once it is done
    bool mark_after;   // the mark once the run has ended
  } steps[] = {
      {"a first start sweeps, and its clean stop leaves the mark", true, false, true},
      {"after a clean stop the start does not look; this run is cut off", false, true, false},
      {"a start after a run cut off sweeps", true, false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    file(stray);
    start([](vehicle::Store&) {}, step.stops_cleanly);
    EXPECT_EQ(fs::exists(data() / stray), step.stray_after);
    EXPECT_EQ(fs::exists(mark), step.mark_after);
  }

  // The saved data not opening: the in-memory run takes the mark and leaves none, so a start that
  // opens the saved data again sweeps.
  file(stray);
  credentials_ = std::make_shared<core_test::FakeCredentialStore>();  // the database key gone
  {
    kernel::States states;
    auto app = std::make_shared<kernel::App>(states, root_.path() / "config", data());
    states.manage(std::make_shared<serial::Reader>());
    states.manage(std::make_shared<scale::driver::ProfileRegistry>());
    fs::remove_all(data() / "keys");
    ASSERT_TRUE(setup_console(*app, {credentials_, platform::KeyFileSeal::for_identity("test-machine", 1000)}));
    ASSERT_TRUE(states.get<kernel::StorageProblem>().sentence.has_value());
    stop_cleanly(states);
  }
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_TRUE(fs::exists(data() / stray));
}

}  // namespace
}  // namespace app
