// File: runtime/worker.h (private to the library)
//
// `DeviceWorker`: the loop on a started device's own thread. It owns the device's transport while
// it runs: opens it, reads it in slices of at most 100 ms into the device's framer, decodes every
// frame with the device's profile, judges stability in software where the profile asks, polls the
// indicator in a polled mode, writes the commands that reach it, watches for silence, reconnects
// with back-off, and reports through the device's shared state (states, events, counters, the
// raw monitor). When it ends it hands the transport back, closed.
//
// Thread-safety: a worker runs on one thread. It shares with others only the DeviceShared, the
// command channel and the stop signal, and never holds two of their locks at once.
#pragma once

#include <memory>

#include "brv_weigh/transport/transport.h"
#include "runtime/channels.h"
#include "runtime/device_shared.h"
#include "runtime/stop_signal.h"

namespace brv_weigh::runtime::internal {

struct WorkerParts {
  std::shared_ptr<DeviceShared> shared;
  std::unique_ptr<transport::Transport> transport;  // not null
  std::shared_ptr<CommandChannel> commands;
  std::shared_ptr<StopSignal> stop;
};

// The body of a worker thread: names the thread "brv-weigh:{id}" (cut to 15 bytes), runs the
// worker and fills `exit` with the transport it handed back. Nothing thrown inside the worker
// leaves this function: the worker then ends abnormally, its state becomes Error "the device
// thread panicked" and its transport is lost.
void run_worker_thread(WorkerParts parts, const std::shared_ptr<WorkerExit>& exit) noexcept;

// The read slice of a device: the transport's `read_timeout_ms` limited to 10..100 ms, and for
// SilenceGap framing further to the gap (at least 1 ms).
Instant::duration read_slice(const transport::TransportConfig& transport, const framing::FramingConfig& framing);

}  // namespace brv_weigh::runtime::internal
