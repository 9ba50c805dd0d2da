// The command dispatcher: the one entry of every front door (window, bridge, call). It matches a
// command's name exactly, runs inline commands one at a time on its own thread and task commands on
// a worker pool, and answers every request exactly once: the result as JSON text, or one sentence.
//
//   dispatcher.add({"app_info", {}, Mode::Inline, [](Call&) -> CommandResult { return app_facts(); }});
//   if (!dispatcher.dispatch("app_info", nlohmann::json::object(), reply))
//     reply(Answer::failure(not_found("app_info")));
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeinfo>

#include "lib/args.h"
#include "lib/events.h"
#include "lib/executor.h"
#include "lib/states.h"
#include "util/result.h"

namespace lib {

enum class Mode { Inline, Task };

// One answer to one request.
struct Answer {
  bool ok = false;
  std::string json;      // ok: the result as compact JSON text ("null" for no result)
  std::string sentence;  // !ok: the failure sentence, shown unchanged

  static Answer success(std::string json_text) { return {true, std::move(json_text), {}}; }
  static Answer failure(std::string sentence) { return {false, {}, std::move(sentence)}; }
  // The answer as the front end receives it: the result, or the sentence as a JSON string.
  std::string as_json() const;
};

using Reply = std::function<void(Answer)>;
using CommandResult = util::Result<nlohmann::ordered_json>;

// What a command's body gets: its arguments, the application states, the event hub and the pool
// for blocking work (printing, detection, camera list).
class Call {
 public:
  Call(Args args, const States& states, EventHub& events, ThreadPool& blocking)
      : args(std::move(args)), states(states), events(events), blocking(blocking) {}

  // A declared state argument: fails with "state not managed for field `{key}` on command `{name}`. ..."
  template <class T>
  util::Result<std::shared_ptr<T>> state(std::string_view key) const {
    auto found = states.try_get<T>();
    if (!found) return util::fail(state_not_managed(key));
    return found;
  }

  const Args args;
  const States& states;
  EventHub& events;
  ThreadPool& blocking;

 private:
  std::string state_not_managed(std::string_view key) const;
};

struct Command {
  std::string name;
  std::vector<std::string> args;  // the argument keys, in declared order; the body reads only these
  Mode mode = Mode::Inline;
  std::function<CommandResult(Call&)> run;
};

// "Command {} not found"
std::string not_found(std::string_view name);

// `run` for a command whose change the audit log records: while the console runs on the in-memory
// fallback (vehicle::Store::require_saved_data), the command is refused with the storage problem's
// sentence and changes nothing, instead of changing something no saved entry will show.
std::function<CommandResult(Call&)> recorded_change(std::function<CommandResult(Call&)> run);

class Dispatcher {
 public:
  Dispatcher(const States& states, EventHub& events, std::size_t task_threads = 4, std::size_t blocking_threads = 4);
  ~Dispatcher();  // finishes every request already taken

  // Registers a command; the name must be new. Call before the first dispatch.
  void add(Command command);
  bool knows(std::string_view name) const { return commands_.find(name) != commands_.end(); }
  const std::map<std::string, Command, std::less<>>& commands() const { return commands_; }

  // Starts the request and returns true, or returns false for a name no command has (the caller
  // answers not_found). `reply` is called exactly once, on a dispatcher or pool thread.
  bool dispatch(std::string_view name, nlohmann::json payload, Reply reply);

  // Runs a request and waits for its answer (the call door, tests and benchmarks).
  Answer call(std::string_view name, nlohmann::json payload);

 private:
  void run(const Command& command, nlohmann::json payload, const Reply& reply);

  const States& states_;
  EventHub& events_;
  std::map<std::string, Command, std::less<>> commands_;  // fixed after start-up
  // Declared last: destroyed first, so queued requests finish while the members above still exist.
  ThreadPool blocking_;
  ThreadPool tasks_;
  ThreadPool inline_;
};

}  // namespace lib
