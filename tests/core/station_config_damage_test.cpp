// A damaged `station.json` at start: kept aside whatever its size or kind, never opened when it is
// not a regular file, and told in one sentence.
#include "core/station_config_damage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <functional>
#include <regex>

#include "core/station_config.h"
#include "core/station_config_kept.h"
#include "core/test_app.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using core_test::read_bytes;
using core_test::TestApp;

// The files set aside beside the settings file.
std::vector<fs::path> kept_files(const TestApp& app) {
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(app.settings_file().parent_path()))
    if (entry.path().filename().string().starts_with("station.json.damaged-")) kept.push_back(entry.path());
  return kept;
}

// Every inotify event mask seen on one file since the watch began (the watch follows the file
// through a rename). Opening the file for reading, or reading it, shows as IN_OPEN or IN_ACCESS.
class OpenWatch {
 public:
  explicit OpenWatch(const fs::path& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS | IN_MOVE_SELF);
  }
  ~OpenWatch() { ::close(fd_); }
  bool ready() const { return fd_ >= 0 && watch_ >= 0; }
  std::uint32_t seen() const {
    alignas(inotify_event) char buffer[4096];
    std::uint32_t mask = 0;
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        mask |= event->mask;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return mask;
  }

 private:
  int fd_;
  int watch_ = -1;
};

std::string nested(int depth) { return "{\"devices\": " + std::string(depth, '[') + std::string(depth, ']') + "}"; }

TEST(DamagedSettings, EveryDamagedKindIsKeptAsideAndTold) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> make;  // false: this machine cannot make it (skipped)
    const char* because;
    bool regular;  // a regular file, whose bytes must be kept unchanged
  } cases[] = {
      {"empty", [](const fs::path& p) { return std::ofstream(p).good(); }, "is empty", true},
      {"cut short", [](const fs::path& p) { return bool(std::ofstream(p) << R"({"server": "http://a)"); },
       "is not a valid settings document", true},
      {"not JSON", [](const fs::path& p) { return bool(std::ofstream(p) << "server=http://a"); },
       "is not a valid settings document", true},
      {"invalid UTF-8", [](const fs::path& p) { return bool(std::ofstream(p) << "{\"server\": \"\xff\xfe\"}"); },
       "is not UTF-8 text", true},
      {"nested too deep", [](const fs::path& p) { return bool(std::ofstream(p) << nested(100000)); },
       "is not a valid settings document", true},
      {"duplicate keys", [](const fs::path& p) { return bool(std::ofstream(p) << R"({"server": "a", "server": "b"})"); },
       "is not a valid settings document", true},
      {"20 MB", [](const fs::path& p) {
         std::ofstream(p) << "{}";
         fs::resize_file(p, 20 * 1024 * 1024);
         return true;
       }, "is larger than 16 MB", true},
      {"a FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, "is a named pipe, not a file", false},
      {"a device", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       "is a device, not a file", false},
      {"a folder", [](const fs::path& p) { return fs::create_directory(p); }, "is a folder, not a file", false},
      {"a link to a FIFO", [](const fs::path& p) {
         return ::mkfifo((p.string() + "-fifo").c_str(), 0600) == 0 && ::symlink((p.string() + "-fifo").c_str(), p.c_str()) == 0;
       }, "is a link that does not lead to a file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    const fs::path file = app.settings_file();
    fs::create_directories(file.parent_path());
    if (!c.make(file)) {
      // Only a device node needs a privilege a container may lack.
      std::printf("skipped %s: this machine cannot make one (%s)\n", c.name, std::strerror(errno));
      continue;
    }
    const std::string bytes = c.regular ? read_bytes(file) : std::string();
    std::optional<OpenWatch> watch;
    if (!c.regular) watch.emplace(file);

    const auto sentence = set_aside_damaged_settings(app);

    const auto kept = kept_files(app);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    ASSERT_TRUE(sentence);
    EXPECT_EQ(*sentence, "The station settings file " + file.string() + " could not be used because it " + c.because +
                             ", so the console started with its built-in settings; the file was kept as " +
                             kept[0].string() + ".");
    EXPECT_TRUE(std::regex_match(kept[0].filename().string(),
                                 std::regex(R"(station\.json\.damaged-\d{4}-\d\d-\d\dT\d{6}Z)")));
    if (c.regular) {
      EXPECT_EQ(read_bytes(kept[0]), bytes);
    } else {
      ASSERT_TRUE(watch->ready());
      EXPECT_EQ(watch->seen() & (IN_OPEN | IN_ACCESS), 0u) << "the file was opened or read";
    }
    EXPECT_EQ(StationConfig::read(app), StationConfig{});
    // The next start finds no file and says nothing.
    EXPECT_EQ(set_aside_damaged_settings(app), std::nullopt);
  }
}

TEST(DamagedSettings, AUsableOrMissingFileIsLeftAlone) {
  TestApp app;
  EXPECT_EQ(set_aside_damaged_settings(app), std::nullopt);
  fs::create_directories(app.settings_file().parent_path());
  std::ofstream(app.settings_file()) << R"({"server": "https://d.example", "keystore": "file"})";
  EXPECT_EQ(set_aside_damaged_settings(app), std::nullopt);
  EXPECT_EQ(StationConfig::read(app).server, "https://d.example");
  EXPECT_TRUE(kept_files(app).empty());
}

TEST(DamagedSettings, AKeptNameAlreadyTakenIsNeverReplaced) {
  TestApp app;
  fs::create_directories(app.settings_file().parent_path());
  // Two damaged starts in the same second: the second copy gets a name of its own.
  std::ofstream(app.settings_file()) << "first";
  ASSERT_TRUE(set_aside_damaged_settings(app));
  std::ofstream(app.settings_file()) << "second";
  ASSERT_TRUE(set_aside_damaged_settings(app));
  std::vector<std::string> contents;
  for (const auto& kept : kept_files(app)) contents.push_back(read_bytes(kept));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first", "second"}));
}

// While the console runs, a file made unusable gives the settings read last, never the built-in
// ones; a damaged file is set aside as at the start, and the sentence says what was kept where.
TEST(DamagedSettings, WhileRunningTheSettingsReadLastStay) {
  const std::string good = R"({"server": "https://paired.example", "keystore": "file", "station_stage": "gate"})";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    const char* because;  // none: no file to set aside
  };
  const Case cases[] = {
      {"half overwritten", [&](const fs::path& p) { std::ofstream(p, std::ios::in | std::ios::out) << std::string(good.size() / 2, 'x'); },
       "is not a valid settings document"},
      {"cut short", [&](const fs::path& p) { fs::resize_file(p, good.size() / 2); }, "is not a valid settings document"},
      {"not UTF-8", [](const fs::path& p) { std::ofstream(p) << "{\"server\": \"\xc0\x80\"}"; }, "is not UTF-8 text"},
      {"replaced by a folder", [](const fs::path& p) { fs::remove(p); fs::create_directory(p); }, "is a folder, not a file"},
      {"removed", [](const fs::path& p) { fs::remove(p); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    app.register_key_store(KeyStoreKind::file);
    const fs::path file = app.settings_file();
    fs::create_directories(file.parent_path());
    std::ofstream(file) << good;
    const StationConfig started = StationConfig::read(app);
    ASSERT_EQ(started.server, "https://paired.example");
    const auto kept_settings = std::make_shared<KeptSettings>(started);
    app.keep_settings(kept_settings);

    c.damage(file);
    EXPECT_EQ(StationConfig::read(app), started);
    EXPECT_EQ(StationConfig::load(app).server, "https://paired.example");
    const auto kept = kept_files(app);
    ASSERT_TRUE(kept_settings->problem());
    if (c.because) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(*kept_settings->problem(), "The station settings file " + file.string() + " could not be used because it " +
                                               c.because + ", so the console kept the settings it was using; the file "
                                               "was kept as " + kept[0].string() + ".");
    } else {
      EXPECT_TRUE(kept.empty());
      EXPECT_EQ(*kept_settings->problem(),
                "The station settings file " + file.string() + " is missing, so the console kept the settings it was using.");
    }
    // The next change writes the settings in use back, with the change.
    ASSERT_TRUE(StationConfig::update(app, [](StationConfig& settings) {
      settings.tools = std::vector<std::string>{"weighbridge"};
      return util::ok();
    }));
    StationConfig changed = started;
    changed.tools = std::vector<std::string>{"weighbridge"};
    EXPECT_EQ(parse_station_config(read_bytes(file)), changed);
  }
}

// A console that started without a file and still has none has nothing to tell.
TEST(DamagedSettings, WhileRunningNoFileSinceTheStartIsNoProblem) {
  TestApp app;
  const auto kept_settings = std::make_shared<KeptSettings>(StationConfig::read(app));
  app.keep_settings(kept_settings);
  EXPECT_EQ(StationConfig::read(app), StationConfig{});
  EXPECT_EQ(kept_settings->problem(), std::nullopt);
}

}  // namespace
}  // namespace core
