// The window door: the console's one window, a GTK 3 window with a WebKitGTK 4.1 web view showing
// the compiled-in page from the `dravenley` scheme ("dravenley://app/index.html"), with the page's
// API object injected before any page script. Commands run on the dispatcher's threads, never on
// the GTK thread; their answers and the events come back as idle sources of the GTK loop. A link
// click that leaves the console (host/links.h) goes to the desktop's handler instead of the page,
// and the page's alert and confirm show the window's own message boxes without holding the page:
// alert returns at once, confirm answers a promise of true for OK.
//
// Thread-safety: run() and the on_loaded() callback belong to the thread that called open_display();
// stop() and the events the hub hands over may come from any thread.
//
//   if (host::open_display(&argc, &argv)) { host::Window window; return app::run(window, options); }
#pragma once

#include <functional>
#include <memory>

#include "app/shell.h"

struct _GtkWidget;
struct _WebKitWebView;

namespace host {

// Starts GTK on the display; false when there is none.
bool open_display(int* argc, char*** argv);

class Window final : public app::Shell {
 public:
  Window();
  ~Window() override;

  void set_setup_hook(SetupHook hook) override;
  void set_command_handler(kernel::Dispatcher& dispatcher, kernel::EventHub& events) override;
  util::Result<int> run(const app::AppContext& context) override;

  // Closes the window from any thread; run() then returns 0.
  void stop();

  // Called on the GTK thread each time the page has finished loading (tests take their snapshot here).
  void on_loaded(std::function<void(_GtkWidget* window, _WebKitWebView* view)> loaded);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace host
