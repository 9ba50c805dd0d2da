/*
 * Takes a command from its name to one answer. dispatch looks the name up and queues a job on the
 * single-thread pool or the task pool; run then builds the Call, makes the storage check, runs the
 * body and hands the outcome to the reply. Commands have to be added before requests arrive,
 * because the map and the refusal list are used without a lock. call wraps the same path for a
 * caller that wants to wait.
 */
#include "kernel/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <future>

#include "json/write.h"
#include "util/log.h"
#include "vehicle/store.h"

namespace kernel {

std::string Answer::as_json() const { return ok ? json : json::canonical(nlohmann::json(sentence)); }

std::string Call::state_not_managed(std::string_view key) const {
  return fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
                     key, args.command());
}

std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

namespace {

// A record save while the console runs on the in-memory fallback: refused before the command runs,
// so neither a row nor a photo or document file is written for a record that would be lost.
CommandResult refuse_unkept_record(std::string_view name, const Call& call) {
  // With no store registered there is nothing to ask, so the command goes on to its body.
  if (saves_records(name)) {
    if (const auto store = call.states.try_get<vehicle::Store>()) UTIL_RETURN_IF_ERROR(store->require_record_storage());
  }
  // This null value only means "not refused"; run overwrites it with the body's own result.
  return nlohmann::ordered_json();
}

}  // namespace

std::function<CommandResult(Call&)> recorded_change(std::function<CommandResult(Call&)> run) {
  return [run = std::move(run)](Call& call) -> CommandResult {
    // The store is looked up on each call, not when the command is wrapped, so wrapping may come
    // before the store is registered.
    if (const auto store = call.states.try_get<vehicle::Store>()) UTIL_RETURN_IF_ERROR(store->require_saved_data());
    return run(call);
  };
}

// inline_ gets exactly one thread whatever the arguments say; that is what keeps inline commands
// from overlapping.
Dispatcher::Dispatcher(const States& states, EventHub& events, std::size_t task_threads, std::size_t blocking_threads)
    : states_(states),
      events_(events),
      blocking_("blocking", blocking_threads),
      tasks_("task", task_threads),
      inline_("dispatcher", 1) {}

// The pools end in reverse order of declaration: inline_, tasks_, then blocking_. A command still
// finishing can therefore hand work to blocking_ and wait for it.
Dispatcher::~Dispatcher() = default;

void Dispatcher::add(Command command) {
  // A copy, because `command` is moved into the map below while its name is still needed as the
  // key.
  const std::string name = command.name;
  if (commands_.contains(name)) {
    refusals_.push_back(fmt::format("The command {} is registered twice.", name));
    return;
  }
  // Checked only at this moment: commands added before limit_to() are not looked at again.
  if (vocabulary_ != nullptr && std::none_of(vocabulary_->begin(), vocabulary_->end(),
                                             [&name](const CommandSpec& spec) { return spec.name == name; })) {
    refusals_.push_back(fmt::format("The command {} is not in the front end's command vocabulary.", name));
    return;
  }
  commands_.emplace(name, std::move(command));
}

util::Status Dispatcher::registration_status() const {
  if (refusals_.empty()) return util::ok();
  std::string text;
  for (const std::string& refusal : refusals_) {
    if (!text.empty()) text += '\n';
    text += refusal;
  }
  return util::fail(std::move(text));
}

bool Dispatcher::dispatch(std::string_view name, nlohmann::json payload, Reply reply) {
  // The map compares with std::less<>, so a string_view is looked up without building a string.
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  const Command& command = it->second;
  // The job keeps a reference to the map's entry, which stays valid because std::map does not move
  // its entries. It is mutable so that the payload can be moved on to run.
  auto job = [this, &command, payload = std::move(payload), reply = std::move(reply)]() mutable {
    run(command, std::move(payload), reply);
  };
  (command.mode == Mode::Inline ? inline_ : tasks_).submit(std::move(job));
  return true;
}

// Must not be called for an inline command from within an inline command: the one inline thread
// would wait for a job queued behind itself.
Answer Dispatcher::call(std::string_view name, nlohmann::json payload) {
  std::promise<Answer> answer;
  auto done = answer.get_future();
  if (!dispatch(name, std::move(payload), [&answer](Answer a) { answer.set_value(std::move(a)); }))
    return Answer::failure(not_found(name));
  return done.get();
}

void Dispatcher::run(const Command& command, nlohmann::json payload, const Reply& reply) {
  Answer answer;
  try {
    Call call(Args(command.name, command.args, std::move(payload)), states_, events_, blocking_);
    auto result = refuse_unkept_record(command.name, call);
    // The body runs only when the storage check passed; otherwise its refusal is already the
    // result.
    if (result) result = command.run(call);
    answer = result ? Answer::success(json::compact(*result)) : Answer::failure(std::move(result).error());
  } catch (const std::exception& e) {
    // No exception leaves a command: it becomes the command's one failure.
    util::log_line("command {} failed unexpectedly: {}", command.name, e.what());
    answer = Answer::failure(fmt::format("The console could not finish {}: {}", command.name, e.what()));
  } catch (...) {
    // Whatever else a body throws: the caller still gets its one answer.
    util::log_line("command {} failed unexpectedly", command.name);
    answer = Answer::failure(fmt::format("The console could not finish {}.", command.name));
  }
  // Outside the try, so an exception from the reply itself cannot lead to a second answer; the
  // pool's worker logs it.
  reply(std::move(answer));
}

}  // namespace kernel
