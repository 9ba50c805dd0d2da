// The real window under a display (Xvfb in ctest): it opens at 1200 x 760 on the compiled-in page,
// the page's API reaches the dispatcher and the events come back, the window refuses to shrink
// below 900 x 620, and a screenshot of the rendered page is saved (WINDOW_SNAPSHOT).
#include "host/window.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>
#include <string>

#include "core/temp_folder.h"
#include "app/options.h"
#include "app/run.h"
#include "host/program_driver.h"
#include "util/silent_listener.h"

namespace {

// Waits in the page until it has started and a simulated scale reading has come through `listen`,
// then calls one command that answers and one that is refused.
constexpr const char* kProbe = R"JS(
  const until = async (test, ms) => {
    for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 50)))
      if (test()) return true;
    return false;
  };
  const api = window.__DRAVENLEY__;
  const ready = await until(() => document.documentElement.dataset.ready === 'true', 20000);
  const reading = await new Promise((resolve) => {
    api.event.listen('scale-reading', (payload) => resolve(payload));
    setTimeout(() => resolve(null), 20000);
  });
  const info = await api.core.invoke('app_info', {});
  let refused = null;
  try { await api.core.invoke('no_such_command', {}); } catch (sentence) { refused = sentence; }
  // No camera preview runs: the camera scheme answers "no picture" and is never cached.
  const camera = await fetch('camera://localhost/frame').then(
    (r) => `${r.status} ${r.headers.get('cache-control')}`, (e) => String(e));
  // The page draws the reading: a Live Weight card of the weighbridge, as the screens place it,
  // shows its figure.
  const live = await import('/hardware/live-weight.js');
  document.body.insertAdjacentHTML('beforeend', live.liveWeightCardHtml('weighbridge', 'Probe'));
  live.renderScale();
  const shown = await until(() => /\d/.test(
    document.querySelector('[data-scale-card="weighbridge"] [data-scale-value]').textContent), 20000);
  await document.fonts.ready;
  return JSON.stringify({
    ready, shown, info, refused, camera,
    reading_unit: reading && reading.unit,
    devices: (await api.core.invoke('device_list', {})).devices.map((d) => d.config.name),
    sora: document.fonts.check('16px Sora'),
    version: document.querySelector('.version').textContent,
  });
)JS";

struct Probe {
  host::Window* window = nullptr;
  GtkWidget* gtk = nullptr;
  WebKitWebView* view = nullptr;
  bool started = false;
  int opened_width = 0, opened_height = 0;
  bool has_icon = false;
  std::string title;
  int shrunk_width = 0, shrunk_height = 0;
  std::string page;       // the probe's answer, JSON
  std::string error;      // why the probe could not run
  std::string snapshot;   // where the screenshot went
  bool snapshot_saved = false;

  void finish() { window->stop(); }

  static void snapshot_taken(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Probe*>(data);
    GError* failure = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &failure);
    if (surface != nullptr) {
      self->snapshot_saved = cairo_surface_write_to_png(surface, self->snapshot.c_str()) == CAIRO_STATUS_SUCCESS;
      cairo_surface_destroy(surface);
    } else {
      self->error = failure != nullptr ? failure->message : "no snapshot";
      g_clear_error(&failure);
    }
    self->finish();
  }

  static gboolean measure_shrunk(gpointer data) {
    auto* self = static_cast<Probe*>(data);
    gtk_window_get_size(GTK_WINDOW(self->gtk), &self->shrunk_width, &self->shrunk_height);
    // Back to the opening size for the screenshot.
    gtk_window_resize(GTK_WINDOW(self->gtk), 1200, 760);
    g_timeout_add(500, take_snapshot, self);
    return G_SOURCE_REMOVE;
  }

  static gboolean take_snapshot(gpointer data) {
    auto* self = static_cast<Probe*>(data);
    webkit_web_view_get_snapshot(self->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 snapshot_taken, self);
    return G_SOURCE_REMOVE;
  }

  static void page_answered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Probe*>(data);
    GError* failure = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &failure);
    if (value != nullptr) {
      char* text = jsc_value_to_string(value);
      self->page = text != nullptr ? text : "";
      g_free(text);
      g_object_unref(value);
    } else {
      self->error = failure != nullptr ? failure->message : "no answer";
      g_clear_error(&failure);
    }
    gtk_window_resize(GTK_WINDOW(self->gtk), 400, 300);
    g_timeout_add(800, measure_shrunk, self);
  }

  void loaded(GtkWidget* w, WebKitWebView* v) {
    if (started) return;
    started = true;
    gtk = w;
    view = v;
    gtk_window_get_size(GTK_WINDOW(gtk), &opened_width, &opened_height);
    has_icon = gtk_window_get_icon(GTK_WINDOW(gtk)) != nullptr;
    title = gtk_window_get_title(GTK_WINDOW(gtk));
    webkit_web_view_call_async_javascript_function(view, kProbe, -1, nullptr, nullptr, nullptr, nullptr,
                                                   page_answered, this);
  }
};

// A data folder with the demo station's settings. The web view keeps its own data (local storage,
// caches) under the XDG folders: they are kept in the folder too.
void prepare_demo_station(const core_test::TempFolder& data) {
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    std::filesystem::create_directories(data.path() / name);
    setenv(name, (data.path() / name).c_str(), 1);
  }
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  std::filesystem::copy_file(std::filesystem::path(CONSOLE_SOURCE_DIR) / "scripts/simulator-station.json",
                             data.path() / "station.json");
}

TEST(Window, OpensThePageAnswersItAndKeepsItsSmallestSize) {
  core_test::TempFolder data("window-test");
  prepare_demo_station(data);

  int argc = 1;
  char name[] = "window_tests";
  char* args[] = {name, nullptr};
  char** argv = args;
  ASSERT_TRUE(host::open_display(&argc, &argv)) << "this test needs a display (ctest runs it under xvfb-run)";

  host::Window window;
  Probe probe;
  probe.window = &window;
  probe.snapshot = WINDOW_SNAPSHOT;
  window.on_loaded([&probe](GtkWidget* w, WebKitWebView* v) { probe.loaded(w, v); });
  // A window that never loads must not hang the suite.
  g_timeout_add_seconds(90, [](gpointer data) -> gboolean {
    static_cast<Probe*>(data)->error = "the page did not finish in 90 seconds";
    static_cast<Probe*>(data)->finish();
    return G_SOURCE_REMOVE;
  }, &probe);

  app::Options options;
  options.data_dir = data.path().string();
  EXPECT_EQ(app::run(window, options), 0);

  ASSERT_EQ(probe.error, "");
  EXPECT_EQ(probe.opened_width, 1200);
  EXPECT_EQ(probe.opened_height, 760);
  EXPECT_EQ(probe.title, "Dravenley Control Console");
  EXPECT_TRUE(probe.has_icon);
  EXPECT_GE(probe.shrunk_width, 900);
  EXPECT_GE(probe.shrunk_height, 620);
  EXPECT_TRUE(probe.snapshot_saved) << probe.snapshot;

  const auto page = nlohmann::json::parse(probe.page);
  EXPECT_EQ(page["ready"], true);
  EXPECT_EQ(page["info"]["name"], "Dravenley Control Console");
  EXPECT_EQ(page["refused"], "Command no_such_command not found");
  EXPECT_EQ(page["reading_unit"], "kg");
  EXPECT_EQ(page["shown"], true);
  EXPECT_EQ(page["camera"], "204 no-store");
  EXPECT_EQ(page["version"], "v0.0.4");  // the footer writes the letter v before the version
  EXPECT_EQ(page["sora"], true);
  EXPECT_EQ(page["devices"],
            nlohmann::json({"Simulation - Weighbridge", "Simulation - Weigh Scale", "Simulation - Printer"}));
}

// The program itself opens its window through the window module: the module loads with every
// symbol it needs from the program, the web engine comes up, and SIGTERM closes it cleanly.
TEST(Window, ProgramLoadsTheWindowModuleAndStopsOnSigterm) {
  core_test::TempFolder data("window-program");
  prepare_demo_station(data);
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "this test needs a display (ctest runs it under Xvfb)";

  // The window door prints nothing; the driver reads a first line before it returns, so a shell
  // prints an empty one and then becomes the program.
  host_test::SpawnedProgram program(std::vector<std::string>{
      "/bin/sh", "-c", "echo; exec \"$0\" --data-dir \"$1\"", CONSOLE_PROGRAM, data.path().string()});
  const pid_t pid = program.pid();
  ASSERT_GT(pid, 0);

  // The sign that the window door is up: the web engine's library is mapped into the program.
  bool engine_loaded = false;
  for (int i = 0; i < 1200 && !engine_loaded; ++i) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool ended = !maps.is_open();
    while (std::getline(status, line)) {
      if (line.starts_with("State:")) ended = ended || line.find('Z') != std::string::npos;
    }
    if (ended) break;
    std::stringstream text;
    text << maps.rdbuf();
    engine_loaded = text.str().find("libwebkit2gtk") != std::string::npos;
    if (!engine_loaded) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(engine_loaded);

  const auto stopped = program.stop();
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(WIFEXITED(*stopped));
  EXPECT_EQ(WEXITSTATUS(*stopped), 128 + SIGTERM);  // the stopped exit code
}

// The window whose page waits on a server that took the connection and never answers (the page
// asks for the station's state as it starts): SIGTERM closes it and ends the program at once with
// the stopped exit code, not once the request's own time ran out.
TEST(Window, ProgramStopsWhileThePageWaitsOnAServerThatNeverAnswers) {
  core_test::TempFolder data("window-stop");
  prepare_demo_station(data);
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "this test needs a display (ctest runs it under Xvfb)";
  test_util::SilentListener silent;
  ASSERT_TRUE(silent.listening());
  nlohmann::json settings = nlohmann::json::parse(std::ifstream(data.path() / "station.json"));
  settings["server"] = silent.url();
  settings["auth_code"] = "TOKEN-STOP";
  std::ofstream(data.path() / "station.json") << settings.dump();

  host_test::SpawnedProgram program(std::vector<std::string>{
      "/bin/sh", "-c", "echo; exec \"$0\" --data-dir \"$1\"", CONSOLE_PROGRAM, data.path().string()});
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(silent.request_came(test_util::kChildBound)) << "the page asked nothing of the server";
  const std::optional<int> stopped = program.stop();
  ASSERT_TRUE(stopped.has_value()) << "still running after the bound";
  EXPECT_TRUE(WIFEXITED(*stopped) && WEXITSTATUS(*stopped) == 128 + SIGTERM) << *stopped;
}

}  // namespace
