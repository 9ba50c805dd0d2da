/*
 * Loads the window module from the running program's folder and drives its window through three
 * functions looked up by name. open() has three outcomes: an error when the module or one of its
 * functions is not found, a null pointer when the module gives no window, and otherwise a
 * LoadedWindow whose destructor closes the window.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "host/window_module.h"

namespace host {
namespace {

// The folder of the running program, from /proc/self/exe.
std::filesystem::path program_folder() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

}  // namespace

util::Result<std::unique_ptr<LoadedWindow>> LoadedWindow::open(int* argc, char*** argv) {
  const auto path = program_folder() / kWindowModuleName;
  // RTLD_NOW resolves every function symbol here, so a missing library function fails this call
  // and not a later one in mid-run.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Read once and kept, because dlerror clears its message when called.
    const char* why = ::dlerror();
    return util::fail("The console's window could not be loaded (" + path.string() + "): " +
                      (why != nullptr ? why : "unknown reason") + ".");
  }
  std::unique_ptr<LoadedWindow> loaded(new LoadedWindow());
  loaded->handle_ = handle;
  auto* open = reinterpret_cast<app::Shell* (*)(int*, char***)>(::dlsym(handle, "dravenley_window_open"));
  loaded->stop_ = reinterpret_cast<void (*)(app::Shell*)>(::dlsym(handle, "dravenley_window_stop"));
  loaded->close_ = reinterpret_cast<void (*)(app::Shell*)>(::dlsym(handle, "dravenley_window_close"));
  if (open == nullptr || loaded->stop_ == nullptr || loaded->close_ == nullptr) {
    return util::fail("The console's window module " + path.string() + " is not this console's.");
  }
  loaded->window_ = open(argc, argv);
  if (loaded->window_ == nullptr) return std::unique_ptr<LoadedWindow>();
  return loaded;
}

LoadedWindow::~LoadedWindow() {
  if (window_ != nullptr) close_(window_);
  // The module stays mapped: GTK and WebKit keep process-wide state that outlives the window and
  // may still run at exit.
}

void LoadedWindow::stop() { stop_(window_); }

}  // namespace host
