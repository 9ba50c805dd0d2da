/*
 * Converts roles and sessions between their in-memory and text forms; the saved copy goes out
 * through `to_text` and comes back through `from_text`, which accepts it whole or not at all.
 */
#include "operators/session.h"

#include "json/read.h"
#include "json/write.h"

namespace operators {

std::string_view role_text(OperatorRole role) {
  return role == OperatorRole::console_admin ? "console_admin" : "operator";
}

// Unknown text falls to the lesser role: "Console_Admin" reads as an operator.
OperatorRole role_from_text(std::string_view text) {
  return text == "console_admin" ? OperatorRole::console_admin : OperatorRole::operator_;
}

nlohmann::ordered_json Session::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["operator_id"] = operator_id;
  out["name"] = name;
  out["role"] = role_text(role);
  out["started_at"] = started_at;
  return out;
}

// Name and role are not copied, so restoring a session needs them from another source.
SavedSession SavedSession::of(const Session& session) {
  return {session.operator_id, session.started_at, session.last_active_at};
}

std::string SavedSession::to_text() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["operator_id"] = operator_id;
  out["started_at"] = started_at;
  out["last_active_at"] = last_active_at;
  return json::compact(out);
}

std::optional<SavedSession> SavedSession::from_text(std::string_view text) {
  SavedSession saved;
  auto read = json::read_text(text, {}, [&saved](json::Input in) {
    return json::Record(in, "struct SavedSession", json::UnknownKeys::skip)
        .required("operator_id", saved.operator_id)
        .required("started_at", saved.started_at)
        .required("last_active_at", saved.last_active_at)
        .read();
  });
  // `saved` may be partly filled when the read fails, so it is dropped.
  if (!read) return std::nullopt;
  return saved;
}

}  // namespace operators
