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

struct CommandSpec {
  std::string name;
  std::vector<std::string> args;  // the argument keys, in declared order
  Mode mode = Mode::Inline;
};

// Every command of the front end, once each, in the order the front end's table lists them.
const std::vector<CommandSpec>& vocabulary();

// The entry of `name` (exact, case-sensitive), or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace kernel
