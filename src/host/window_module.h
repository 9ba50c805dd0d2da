// The window door lives in a module of its own (dravenley-console-window.so beside the program),
// loaded only when the window is opened: the bridge and the call door never map GTK, WebKit,
// GStreamer or the speech voices the web engine brings. The module uses the program's own kernel,
// front end and host code (the program exports its symbols), so there is one copy of each.
//
//   auto window = host::LoadedWindow::open(&argc, &argv);   // nothing when there is no display
//   if (window) return run_until_signalled(**window, options);
#pragma once

#include <memory>
#include <string>

#include "app/shell.h"
#include "util/result.h"

// What the module offers, by these C names (no C++ name mangling to agree on).
extern "C" {
// Starts GTK on the display and makes the window; null when there is no display.
app::Shell* dravenley_window_open(int* argc, char*** argv);
// Closes the window from any thread; its run() then returns 0.
void dravenley_window_stop(app::Shell* window);
// Frees what open made, after run() has returned.
void dravenley_window_close(app::Shell* window);
}

namespace host {

// The file name of the module, looked for in the program's own folder.
inline constexpr const char* kWindowModuleName = "dravenley-console-window.so";

class LoadedWindow {
 public:
  // Loads the module and opens the window: nothing (no error) when there is no display; an error
  // when the module cannot be loaded.
  [[nodiscard]] static util::Result<std::unique_ptr<LoadedWindow>> open(int* argc, char*** argv);

  ~LoadedWindow();
  LoadedWindow(const LoadedWindow&) = delete;
  LoadedWindow& operator=(const LoadedWindow&) = delete;

  app::Shell& shell() { return *window_; }
  void stop();

 private:
  LoadedWindow() = default;

  void* handle_ = nullptr;
  app::Shell* window_ = nullptr;
  void (*stop_)(app::Shell*) = nullptr;
  void (*close_)(app::Shell*) = nullptr;
};

}  // namespace host
