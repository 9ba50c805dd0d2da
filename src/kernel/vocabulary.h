// File: kernel/vocabulary.h
//
// The front end's command vocabulary: every command name the page may call, the argument keys it
// reads in declared order, and whether it runs inline (one at a time on the dispatcher's thread)
// or as a task (on the worker pool). The table is complete before the modules that answer the
// commands exist: a module only registers into it, and registering a name that is not in it, or a
// name twice, stops the start (kernel/dispatcher.h).
//
// Thread-safety: a constant table; any thread.
//
//   const kernel::CommandSpec* spec = kernel::find_command("qr_image");   // {"text"}, inline
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kernel {

enum class Mode { Inline, Task };

// Whether a command saves a new record (a weighment step, a test check, a vehicle entry or
// movement, a preparation or refinery action). The dispatcher refuses such a command before it
// runs while the console works on the in-memory fallback (vehicle::Store::require_record_storage).
enum class Saves { nothing, records };

struct CommandSpec {
  std::string name;
  std::vector<std::string> args;  // the argument keys, in declared order
  Mode mode = Mode::Inline;
  Saves saves = Saves::nothing;
};

// Every command of the front end, once each, in the order the front end's table lists them.
const std::vector<CommandSpec>& vocabulary();

// The entry of `name` (exact, case-sensitive), or null.
const CommandSpec* find_command(std::string_view name);

// True when the vocabulary marks `name` as saving records.
bool saves_records(std::string_view name);

}  // namespace kernel
