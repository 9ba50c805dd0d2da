/*
 * Signs a person in by PIN, asking the server first and turning to the hashes kept on the console
 * only when the server cannot be reached. An accepted answer refreshes the person's row before the
 * session starts, and a refusal is counted and audited. Both successful paths end in
 * `Operators::sign_in` under the store lock and return the same answer form, with `offline`
 * telling them apart.
 */
#include "operators/sign_in.h"

#include "operators/people.h"
#include "operators/pin_check.h"
#include "operators/remote.h"
#include "operators/sync.h"

namespace operators {
namespace {

constexpr std::string_view kSignInPath = "/api/v1/native/operators/sign-in";

nlohmann::ordered_json answer(const Session& session, bool offline) {
  nlohmann::ordered_json out;
  out["session"] = session.to_json();
  out["offline"] = offline;
  return out;
}

// The server checked the PIN and named the person.
util::Result<nlohmann::ordered_json> accepted(vehicle::Store& store, Operators& operators,
                                              const station::Received& reply) {
  const auto person = read_remote(reply.data);
  // Both checks come before the lock and the write, so an unreadable answer changes no row and is
  // not counted as a wrong PIN.
  if (!person || remote_repeats_a_key(reply.body, /*list=*/false)) return util::fail(std::string(kAnswerUnreadable));
  auto locked = store.lock();
  auto written = upsert_operator(operators, locked.connection(), *person);
  if (!written) return util::fail(written.error());
  operators.clear_pin_lockout();
  // Looked up after the upsert, so the session is built from the stored row with the server's
  // latest details.
  const auto row = find_operator(locked.connection(), person->operator_id, operators.now_seconds());
  if (!row) return util::fail(std::string(kPersonNotFound));
  return answer(operators.sign_in(locked.connection(), *row, CheckedBy::server), false);
}

// The server answered with a refusal: a wrong PIN, whatever the reason.
std::string refused(vehicle::Store& store, Operators& operators, const std::string& message) {
  {
    // The inner block ends the lock before `store.audit` is called.
    auto locked = store.lock();
    (void)count_wrong_pin(operators, locked.connection());
  }
  store.audit({.action = "operator.sign_in_refused", .reason = message});
  return message;
}

}  // namespace

util::Result<nlohmann::ordered_json> operator_sign_in(const core::AppHandle& app, vehicle::Store& store,
                                                      Operators& operators, std::string_view pin) {
  // Admitted before the request and open until the outcome is counted.
  auto attempt = begin_pin_attempt(operators, store);
  if (!attempt) return util::fail(attempt.error());

  auto reply = ask_server(app, operators, "POST", kSignInPath, nlohmann::json{{"pin", std::string(pin)}});
  if (reply) return accepted(store, operators, *reply);
  // A refusal from a reachable server is final. Falling through to the local check could admit
  // someone on an older hash that the server no longer accepts.
  if (!reply.error().unreachable()) return util::fail(refused(store, operators, reply.error().message));

  // Called before this function takes the store lock, which is held only for the sign-in itself.
  auto person = find_by_pin(operators, store, pin, *attempt);
  if (!person) return util::fail(person.error());
  auto locked = store.lock();
  return answer(operators.sign_in(locked.connection(), *person, CheckedBy::console), true);
}

}  // namespace operators
