/*
 * Turns a person described by the server into a row of the `operators` table. The readers check
 * the parsed JSON for shape and types and build `Remote` values, while a separate check goes back
 * to the raw answer text to find repeated keys. `upsert_operator` then compares the person with
 * the stored row and with the opened PIN hash, and seals and writes only when something differs.
 * The comparison, the write and the counter reset are separate statements on one connection, so
 * the caller's store lock has to span the whole call.
 */
#include "operators/remote.h"

#include <optional>
#include <set>

#include "json/document.h"
#include "operators/pin_check.h"
#include "operators/session.h"
#include "util/time_text.h"

namespace operators {
namespace {

// On a conflict `source` and `created_at` are left out of the update, so an existing row keeps its
// first values. The sign-in counters are not named either, so they survive this statement.
constexpr const char* kUpsert =
    "INSERT INTO operators (id, name, role, active, pin_sealed, must_change, source, created_at, updated_at, "
    "synced_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?8) ON CONFLICT(id) DO UPDATE SET name = ?2, role = ?3, "
    "active = ?4, pin_sealed = ?5, must_change = ?6, updated_at = ?8, synced_at = ?8";

std::optional<Remote> remote_of(const nlohmann::json& id, const nlohmann::json& name, const nlohmann::json& role,
                                const nlohmann::json& pin_hash, const nlohmann::json& must_change,
                                const nlohmann::json& is_active) {
  // The types are tested first because `get` throws on a value of another type. A null `name`
  // therefore gives none, not an exception.
  if (!id.is_string() || !name.is_string() || !role.is_string() || !pin_hash.is_string() ||
      !must_change.is_boolean() || !is_active.is_boolean())
    return std::nullopt;
  return Remote{id.get<std::string>(),        name.get<std::string>(),   role.get<std::string>(),
                pin_hash.get<std::string>(),  must_change.get<bool>(),   is_active.get<bool>()};
}

// The stored row as it bears on whether a write is needed.
struct StoredRow {
  std::string name, role;
  bool active = false, must_change = false;
};

// Two kinds of nothing stay apart: a failed result is a database error, while a successful empty
// optional means there is no row with this id yet.
util::Result<std::optional<StoredRow>> stored_row(core::Connection& db, const std::string& id) {
  auto query = db.prepare("SELECT name, role, active, must_change FROM operators WHERE id = ?1", id);
  if (!query) return util::fail(query.error());
  auto row = query->step();
  if (!row) return util::fail(row.error());
  if (!*row) return std::optional<StoredRow>();
  return std::optional<StoredRow>(StoredRow{query->column_text(0), query->column_text(1),
                                            query->column_int64(2) != 0, query->column_int64(3) != 0});
}

// Stops at the first key that cannot be inserted a second time, so {"name":"A","name":"B"} answers
// true. Nested objects are not searched.
bool object_repeats_a_key(json::Node object) {
  if (!object.is_object()) return false;
  std::set<std::string_view> seen;
  for (json::Node member : object.children()) {
    if (!seen.insert(member.key()).second) return true;
  }
  return false;
}

}  // namespace

bool remote_repeats_a_key(std::string_view body, bool list) {
  const json::Document document = json::Document::parse(body);
  const json::Node root = document.root();
  // A body or `data` of the wrong shape answers false here, since this check is about repeats
  // only; `read_remote` and `read_remote_list` refuse wrong shapes.
  if (!root.is_object()) return false;
  std::optional<json::Node> data;  // the last `data` member counts
  for (json::Node member : root.children()) {
    if (member.key() == "data") data = member;
  }
  if (!data) return false;
  if (!list) return object_repeats_a_key(*data);
  if (!data->is_array()) return false;
  for (json::Node element : data->children()) {
    if (object_repeats_a_key(element)) return true;
  }
  return false;
}

std::optional<Remote> read_remote(const nlohmann::json& value) {
  static constexpr const char* kKeys[] = {"operator_id", "name", "role", "pin_hash", "must_change", "is_active"};
  if (value.is_array()) {
    if (value.size() != 6) return std::nullopt;
    return remote_of(value[0], value[1], value[2], value[3], value[4], value[5]);
  }
  if (!value.is_object()) return std::nullopt;
  // All six keys must be present before `at` is called, because `at` throws on a missing key.
  for (const char* key : kKeys)
    if (!value.contains(key)) return std::nullopt;
  return remote_of(value.at(kKeys[0]), value.at(kKeys[1]), value.at(kKeys[2]), value.at(kKeys[3]),
                   value.at(kKeys[4]), value.at(kKeys[5]));
}

std::optional<std::vector<Remote>> read_remote_list(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<Remote> people;
  for (const auto& element : value) {
    auto person = read_remote(element);
    // One unreadable element drops the whole list, so a caller never works with a partial list of
    // people.
    if (!person) return std::nullopt;
    people.push_back(*std::move(person));
  }
  return people;
}

util::Result<bool> upsert_operator(const Operators& operators, core::Connection& db, const Remote& person) {
  auto stored = stored_row(db, person.operator_id);
  if (!stored) return util::fail(stored.error());
  const auto kept_hash = open_pin_hash(operators, db, person.operator_id);
  // With no hash to compare, this is false, so the row is written and its counters are reset even
  // when the other fields agree.
  const bool same_hash = kept_hash && *kept_hash == person.pin_hash;
  // The role is reduced to one of two texts before it is compared and stored. A server role
  // "supervisor" is kept as "operator"; comparing the raw text instead would find a difference at
  // every call.
  const std::string role(role_text(role_from_text(person.role)));

  // The hash is compared as opened text because each seal uses a fresh nonce, so sealed bytes
  // would differ even for an equal hash.
  if (*stored && same_hash && (*stored)->name == person.name && (*stored)->role == role &&
      (*stored)->active == person.is_active && (*stored)->must_change == person.must_change)
    return false;

  // Kept exactly as the server sent it, whatever it is: the PIN check passes over a hash it cannot
  // or will not compute (pin_check.h), so one person's odd hash never holds up everyone else.
  auto sealed = operators.seal_box().seal(person.pin_hash);
  if (!sealed) return util::fail(sealed.error());

  const std::string now = util::rfc3339_seconds(operators.clock().now());
  UTIL_RETURN_IF_ERROR(db.execute(kUpsert, person.operator_id, person.name, role, person.is_active, *sealed,
                                  person.must_change, "dravenley", now));
  // Runs after the upsert so that the row exists. A change of name or role alone leaves a running
  // lockout in place.
  if (!same_hash) {
    UTIL_RETURN_IF_ERROR(
        db.execute("UPDATE operators SET failed_attempts = 0, locked_until = NULL WHERE id = ?1", person.operator_id));
  }
  return true;
}

}  // namespace operators
