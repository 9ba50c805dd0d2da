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
#include <optional>
#include <string_view>
#include <tuple>
#include <typeinfo>

#include "kernel/args.h"
#include "kernel/events.h"
#include "kernel/executor.h"
#include "kernel/states.h"
#include "kernel/vocabulary.h"
#include "util/result.h"

namespace kernel {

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

  // Several declared state arguments at once, in order, as references: fails at the first one not
  // registered, as state() does. The states live as long as the application.
  //
  //   UTIL_ASSIGN_OR_RETURN(auto taken, (call.states_of<vehicle::Store, operators::Operators>("store", "operators")));
  //   auto& [store, people] = taken;
  template <class... T, class... Keys>
  util::Result<std::tuple<T&...>> states_of(Keys... keys) const {
    static_assert(sizeof...(T) == sizeof...(Keys), "one key per state");
    std::optional<std::string> failure;
    // Braced initialisers run left to right: the first missing state is the one reported.
    std::tuple<T*...> found{find_state<T>(keys, failure)...};
    if (failure) return util::fail(*std::move(failure));
    return std::apply([](T*... state) { return std::tuple<T&...>(*state...); }, found);
  }

  const Args args;
  const States& states;
  EventHub& events;
  ThreadPool& blocking;

 private:
  std::string state_not_managed(std::string_view key) const;

  template <class T>
  T* find_state(std::string_view key, std::optional<std::string>& failure) const {
    if (failure) return nullptr;
    T* state = states.try_get<T>().get();
    if (state == nullptr) failure = state_not_managed(key);
    return state;
  }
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

// Every command runs through Dispatcher::run, which refuses a command the vocabulary marks as
// saving records (kernel::Saves::records) while the console works on the in-memory fallback, with
// vehicle::kRecordNotSaved, before its body runs.
class Dispatcher {
 public:
  Dispatcher(const States& states, EventHub& events, std::size_t task_threads = 4, std::size_t blocking_threads = 4);
  ~Dispatcher();  // finishes every request already taken

  // Registers a command. Call before the first dispatch. A name already registered, or one the
  // vocabulary (when given) does not hold, is refused: the first registration stays and the
  // refusal is kept for registration_status().
  void add(Command command);

  // From now on, add() accepts only the names of `table` (the front end's vocabulary at start-up;
  // tests of the dispatcher itself register names of their own and call nothing).
  void limit_to(const std::vector<CommandSpec>& table) { vocabulary_ = &table; }

  // Every refusal of add() so far, one sentence per line, or ok. Start-up stops on a failure.
  [[nodiscard]] util::Status registration_status() const;
  bool knows(std::string_view name) const { return commands_.find(name) != commands_.end(); }
  // The application states the commands run with (the doors read the camera preview from them).
  const States& states() const { return states_; }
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
  const std::vector<CommandSpec>* vocabulary_ = nullptr;  // none: any name
  std::vector<std::string> refusals_;                      // add()'s refusals, in order
  // Declared last: destroyed first, so queued requests finish while the members above still exist.
  ThreadPool blocking_;
  ThreadPool tasks_;
  ThreadPool inline_;
};

}  // namespace kernel
