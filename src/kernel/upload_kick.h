// File: kernel/upload_kick.h
//
// How a command that saved a record starts the upload run: the run's owner registers an
// `UploadKick` state at start-up, and a saving command calls kick_upload() after it has written and
// released the store lock. Without a registered kick (a console whose run is not set up, most
// tests) the call does nothing and the record waits for the next run.
//
// Thread-safety: `start` must be safe to call from any thread and must not block on the run; a kick
// while a run is in progress is the run's to handle.
//
//   states.manage(std::make_shared<kernel::UploadKick>(kernel::UploadKick{[run] { run->start(); }}));
//   kernel::kick_upload(call.states);
#pragma once

#include <functional>

#include "kernel/states.h"

namespace kernel {

struct UploadKick {
  std::function<void()> start;
};

// Starts the upload run when one is registered.
void kick_upload(const States& states);

}  // namespace kernel
