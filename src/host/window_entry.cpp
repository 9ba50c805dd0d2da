// The module's entry points: the window door of host/window.h behind C names.
#include "host/window_module.h"

#include "host/window.h"

extern "C" {

__attribute__((visibility("default"))) app::Shell* dravenley_window_open(int* argc, char*** argv) {
  if (!host::open_display(argc, argv)) return nullptr;
  return new host::Window();
}

__attribute__((visibility("default"))) void dravenley_window_stop(app::Shell* window) {
  static_cast<host::Window*>(window)->stop();
}

__attribute__((visibility("default"))) void dravenley_window_close(app::Shell* window) {
  delete static_cast<host::Window*>(window);
}

}  // extern "C"
