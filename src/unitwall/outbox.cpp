/*
 * Stores screen actions in unit_wall_ops and reads them back for lists. save_action works on a
 * copy of the payload: it fills in the kept scale weights, stamps the copy, then inserts it and
 * writes the reduced map of kept weights in one transaction. The map in memory changes after the
 * commit, so a refusal leaves memory and database in step. The lock order is the kept weights
 * first, then the store.
 */
#include "unitwall/outbox.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "json/bounded.h"
#include "core/rows.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace unitwall {

using nlohmann::json;

namespace {

// The array size must follow the list. With fewer names than the size, the remaining entries would
// be empty strings and an empty kind would be accepted.
constexpr std::array<std::string_view, 7> kKinds = {"lot", "vehicles", "unit", "quality", "run", "finish",
                                                    "seal_open"};

// Takes in failed rows as well as pending ones. created_at has a resolution of one second, so
// rowid settles the order of actions saved within the same second.
constexpr const char* kPendingView =
    "SELECT client_ref, kind, lot, payload, state, message, created_at FROM unit_wall_ops "
    "WHERE state != 'synced' ORDER BY created_at, rowid LIMIT ?1";
constexpr const char* kHistoryView =
    "SELECT client_ref, kind, lot, payload, state, message, created_at FROM unit_wall_ops "
    "ORDER BY created_at DESC, rowid DESC LIMIT ?1";

bool is_text(const core::Statement& row, int column) { return row.column_type(column) == core::ValueType::text; }

// The row under the statement, or none when a column is not of its type.
std::optional<UnitWallOp> read_op(const core::Statement& row) {
  // Column 5, the message, is left out because it may be null; it is checked on its own below.
  for (const int column : {0, 1, 2, 3, 4, 6})
    if (!is_text(row, column)) return std::nullopt;
  if (!row.column_is_null(5) && !is_text(row, 5)) return std::nullopt;
  UnitWallOp op;
  op.client_ref = row.column_text(0);
  op.kind = row.column_text(1);
  op.lot = row.column_text(2);
  // The leading :: picks the project's json namespace, since plain json in this file is the
  // nlohmann type.
  op.payload = ::json::read_stored(row.column_text_view(3));
  // A payload that does not parse becomes null, so the row still appears in the lists.
  if (op.payload.is_discarded()) op.payload = nullptr;
  op.state = row.column_text(4);
  op.message = row.column_optional_text(5);
  op.created_at = row.column_text(6);
  return op;
}

// The weighed ids a unit or run uses, after writing their weights into `payload`.
util::Result<std::vector<std::string>> fill_weights(std::string_view kind, const KeptMap& kept, json& payload) {
  // Kinds other than unit and run use no weighing and give an empty list, which lets save_action
  // skip rewriting the kept map.
  std::vector<std::string> used;
  if (kind == "unit") {
    UTIL_ASSIGN_OR_RETURN(auto id, take_weights(kept, payload));
    used.push_back(std::move(id));
  } else if (kind == "run") {
    const auto outputs = payload.find("outputs");
    if (outputs == payload.end() || !outputs->is_array() || outputs->empty())
      return util::fail(std::string(kWeighOnScale));
    for (auto& output : *outputs) {
      UTIL_ASSIGN_OR_RETURN(auto id, take_weights(kept, output));
      // take_weights leaves the map unchanged, so it would accept the same id twice. This check
      // stops two outputs of one run from sharing a weighing.
      if (std::ranges::find(used, id) != used.end()) return util::fail(std::string(kWeighOnScale));
      used.push_back(std::move(id));
    }
  }
  return used;
}

}  // namespace

nlohmann::ordered_json to_json(const UnitWallOp& op) {
  nlohmann::ordered_json out;
  out["client_ref"] = op.client_ref;
  out["kind"] = op.kind;
  out["lot"] = op.lot;
  out["payload"] = op.payload;
  out["state"] = op.state;
  out["message"] = op.message ? nlohmann::ordered_json(*op.message) : nlohmann::ordered_json(nullptr);
  out["created_at"] = op.created_at;
  return out;
}

nlohmann::ordered_json to_json(const std::vector<UnitWallOp>& ops) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& op : ops) out.push_back(to_json(op));
  return out;
}

std::vector<UnitWallOp> list_ops(core::Connection& db, bool pending) {
  auto query = db.prepare(pending ? kPendingView : kHistoryView, static_cast<std::int64_t>(kListLimit));
  if (!query) return {};
  return core::collect_rows(*query, read_op);
}

// Looks the weighing up and overwrites the item's figures with the kept ones, so weights typed
// into the payload do not count. A failure can come after gross and tare were written, so the
// caller must pass an item it can throw away.
util::Result<std::string> take_weights(const KeptMap& kept, json& item) {
  const auto fail = [] { return util::fail(std::string(kWeighOnScale)); };
  if (!item.is_object()) return fail();
  const auto named = item.find("weighed_id");
  if (named == item.end() || !named->is_string()) return fail();
  std::string id = named->get<std::string>();
  const auto entry = kept.find(id);
  if (entry == kept.end()) return fail();
  item["gross"] = entry->second.gross;
  item["tare"] = entry->second.tare;
  // Counts the kept deductions used so far. With 2.5 and 1.0 kept and sources scale, manual,
  // scale, the first element gets 2.5, the third gets 1.0 and the second stays as it is.
  std::size_t next = 0;
  if (const auto deductions = item.find("deductions"); deductions != item.end() && deductions->is_array()) {
    for (auto& deduction : *deductions) {
      if (!deduction.is_object()) continue;
      const auto source = deduction.find("source");
      if (source == deduction.end() || *source != "scale") continue;
      if (next == entry->second.deductions.size()) return fail();
      deduction["kg"] = entry->second.deductions[next++];
    }
  }
  // Kept deductions left over also refuse: with two kept and one scale element, next is 1 and not
  // 2, and a weighed deduction would otherwise vanish.
  if (next != entry->second.deductions.size()) return fail();
  return id;
}

util::Result<std::string> save_action(vehicle::Store& store, PrepWeights& prep, std::string_view kind,
                                      std::string_view lot, const json& payload,
                                      const std::optional<std::string>& operator_id, const util::Clock& clock) {
  if (std::ranges::find(kKinds, kind) == kKinds.end()) return util::fail(std::string(kUnknownAction));
  // A new lot may come without a lot name; for the other kinds a name of white space counts as
  // none.
  if (kind != "lot" && util::trim_white_space(lot).empty()) return util::fail(std::string(kChooseLot));
  // A payload of another shape would lose whatever the screen meant by it.
  if (!payload.is_object()) return util::fail(std::string(kPayloadNotObject));
  const std::string client_ref = util::uuid_v7();
  json stored = payload;

  // Held across the insert: a kept weighing is used by one save only.
  auto kept = prep.lock();
  UTIL_ASSIGN_OR_RETURN(const auto used, fill_weights(kind, kept.map(), stored));
  // Set after the payload was copied, so values the screen sent under these two names are
  // replaced.
  stored["client_ref"] = client_ref;
  stored["operator_id"] = operator_id ? json(*operator_id) : json(nullptr);

  // The reduced map is built aside, because the live one must stay whole if the insert fails.
  KeptMap left = kept.map();
  for (const auto& id : used) left.erase(id);
  // Invalid UTF-8 is replaced in the text; with the default handler dump would throw.
  const std::string text = stored.dump(-1, ' ', false, json::error_handler_t::replace);
  const std::string created_at = util::rfc3339_seconds(clock.now());
  auto saved = store.with_connection([&](core::Connection& db) -> util::Status {
    UTIL_ASSIGN_OR_RETURN(auto transaction, core::Transaction::begin(db, core::Transaction::Mode::immediate));
    UTIL_RETURN_IF_ERROR(db.execute(
        "INSERT INTO unit_wall_ops (client_ref, kind, lot, payload, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        client_ref, kind, lot, text, created_at));
    // On the same transaction as the insert: were they apart, a crash between them could leave a
    // used weighing available after a restart.
    if (!used.empty()) UTIL_RETURN_IF_ERROR(write_kept(db, left));
    return transaction.commit();
  });
  // The database error is reduced to one message for the screen. The live map has not been touched
  // yet, so the same weighing can be saved again.
  if (!saved) return util::fail(std::string(kNotSaved));
  kept.map() = std::move(left);
  return client_ref;
}

bool drop_action(core::Connection& db, std::string_view client_ref) {
  // The state condition protects pending and synced rows. The change count is read only after a
  // successful delete, as a failed statement would leave the count of an earlier one.
  auto dropped = db.execute("DELETE FROM unit_wall_ops WHERE client_ref = ?1 AND state = 'failed'", client_ref);
  return dropped && db.changes() > 0;
}

}  // namespace unitwall
