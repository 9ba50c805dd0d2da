/*
 * Converts audit entries between their three forms: the struct in memory, the canonical text that
 * is hashed, and a row of the log table. Reading goes through entry_view_from_row, which checks
 * column types and yields views into the row; entry_from_row then copies those views into an entry
 * that owns its data. Hashing goes the other way, from the entry to views over its fields and on
 * to the shared content writer. The same canonical JSON function serves both the hash and the
 * stored columns, so the two agree on the text of a value.
 */
#include "audit/entry.h"

#include <array>

#include "audit/content.h"
#include "json/write.h"

namespace audit {
namespace {

// The view borrows from the string passed in, which must stay alive and unchanged while the view
// is used.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// An absent value and a present JSON null end up as the same null in the hashed content, although
// value_column_text keeps them apart in the table.
std::optional<std::string> canonical_or_none(const std::optional<nlohmann::json>& value) {
  if (!value) return std::nullopt;
  return json::canonical(*value);
}

// Each enumerator is the column's index in the select list, counted from 0 (seq) to 14
// (synced_at). The order must match kEntryColumns, or fields would be read from the wrong columns.
enum class Column : int {
  seq, id, at, actor_id, actor_role, approver_id, action, target, old_value, new_value, reason,
  app_version, prev_hash, hash, synced_at,
};

// Indexed by Column and used for error texts alone. A new column needs its name here at the same
// position; a name too few would leave a null pointer at the end of the array.
constexpr std::array<const char*, 15> kColumnNames = {
    "seq",       "id",     "at",          "actor_id",  "actor_role", "approver_id", "action",   "target",
    "old_value", "new_value", "reason", "app_version", "prev_hash", "hash",       "synced_at",
};

// For example, a number in the at column gives "the audit log column at is not text".
std::unexpected<std::string> unreadable(Column column, const char* expected) {
  return util::fail(std::string("the audit log column ") + kColumnNames[static_cast<int>(column)] + " is not " +
                    expected);
}

// Reads the row's columns one by one, in place; the first column of the wrong type is the failure.
class RowReader {
 public:
  // Keeps a reference, so the statement must outlive the reader and stay on the same row while it
  // reads.
  explicit RowReader(const core::Statement& row) : row_(row) {}

  util::Status text(Column column, std::string_view& out) const {
    const int index = static_cast<int>(column);
    // The type is tested before the read, so a null or a number is reported as a failure instead
    // of being taken for text. On failure out keeps its earlier value.
    if (row_.column_type(index) != core::ValueType::text) return unreadable(column, "text");
    out = row_.column_text_view(index);
    return {};
  }

  util::Status optional_text(Column column, std::optional<std::string_view>& out) const {
    const int index = static_cast<int>(column);
    const core::ValueType type = row_.column_type(index);
    // Null is a valid answer here and clears out, so nothing from an earlier use of the variable
    // remains.
    if (type == core::ValueType::null) {
      out.reset();
      return {};
    }
    if (type != core::ValueType::text) return unreadable(column, "text or null");
    out = row_.column_text_view(index);
    return {};
  }

 private:
  const core::Statement& row_;
};

// Copies the text out of the row, so the entry stays valid after the statement steps on.
std::optional<std::string> owned(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// A JSON column's text as a value; a text that does not parse reads as an absent value. The column
// holds the log's own canonical text, so nlohmann's reader serves, and unlike the strict reader it
// has no nesting limit that could make a stored value unreadable.
std::optional<nlohmann::json> parsed(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text->begin(), text->end(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, the parser marks malformed text as discarded, which is a different state
  // from a parsed JSON null; the latter is returned as a present value.
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

nlohmann::ordered_json AuditEntry::serialize() const {
  // The ordered type keeps members in the order they are assigned below, whereas plain
  // nlohmann::json would sort them by name.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto optional_text = [](const std::optional<std::string>& text) {
    // Both branches name the JSON type because the conditional needs one common type; nullptr
    // becomes JSON null.
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  auto optional_value = [](const std::optional<nlohmann::json>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  out["seq"] = seq;
  out["id"] = id;
  out["at"] = at;
  out["actor_id"] = optional_text(actor_id);
  out["actor_role"] = optional_text(actor_role);
  out["approver_id"] = optional_text(approver_id);
  out["action"] = action;
  out["target"] = optional_text(target);
  out["old_value"] = optional_value(old_value);
  out["new_value"] = optional_value(new_value);
  out["reason"] = optional_text(reason);
  out["app_version"] = app_version;
  out["prev_hash"] = prev_hash;
  out["hash"] = hash;
  out["synced"] = synced;
  return out;
}

std::string canonical_content(const AuditEntry& entry) {
  // These two strings need names of their own: the parts passed below only view them, and must
  // find them alive until the content has been appended.
  const std::optional<std::string> new_value = canonical_or_none(entry.new_value);
  const std::optional<std::string> old_value = canonical_or_none(entry.old_value);
  std::string content;
  // The designated initialisers have to follow the order in which ContentParts declares its
  // fields.
  internal::append_canonical_content(content, {
                                                  .action = entry.action,
                                                  .actor_id = view_of(entry.actor_id),
                                                  .actor_role = view_of(entry.actor_role),
                                                  .app_version = entry.app_version,
                                                  .approver_id = view_of(entry.approver_id),
                                                  .at = entry.at,
                                                  .id = entry.id,
                                                  .new_value_json = view_of(new_value),
                                                  .old_value_json = view_of(old_value),
                                                  .reason = view_of(entry.reason),
                                                  .target = view_of(entry.target),
                                              });
  return content;
}

util::Result<std::string> entry_hash(std::string_view prev_hash, const AuditEntry& entry) {
  // For a first entry the hashed bytes are 64 zero digits, a newline, then text starting
  // {"action":. The previous hash comes from the argument, so a checker can pass the hash it
  // expects instead of the one the entry claims.
  std::string preimage(prev_hash);
  preimage += '\n';
  preimage += canonical_content(entry);
  std::array<char, 64> hex{};
  if (!internal::sha256_hex(preimage, hex)) return util::fail("the SHA-256 digest could not be computed");
  // The array has no terminating zero, so the length is given explicitly.
  return std::string(hex.data(), hex.size());
}

std::optional<std::string> value_column_text(const std::optional<nlohmann::json>& value) {
  // An absent value becomes SQL null, while a present JSON null is stored as the text null and so
  // reads back as present.
  if (!value) return std::nullopt;
  return json::canonical(*value);
}

util::Result<EntryRowView> entry_view_from_row(const core::Statement& row) {
  // seq is the one integer column, so it is checked here and not by RowReader, which handles text.
  if (row.column_type(static_cast<int>(Column::seq)) != core::ValueType::integer)
    return unreadable(Column::seq, "an integer");
  const RowReader read(row);
  EntryRowView view;
  view.seq = row.column_int64(static_cast<int>(Column::seq));
  // Each macro line returns at the first failure. The reads follow column order, so when several
  // columns are wrong the leftmost is the one named.
  UTIL_RETURN_IF_ERROR(read.text(Column::id, view.id));
  UTIL_RETURN_IF_ERROR(read.text(Column::at, view.at));
  UTIL_RETURN_IF_ERROR(read.optional_text(Column::actor_id, view.actor_id));
  UTIL_RETURN_IF_ERROR(read.optional_text(Column::actor_role, view.actor_role));
  UTIL_RETURN_IF_ERROR(read.optional_text(Column::approver_id, view.approver_id));
  UTIL_RETURN_IF_ERROR(read.text(Column::action, view.action));
  UTIL_RETURN_IF_ERROR(read.optional_text(Column::target, view.target));
  UTIL_RETURN_IF_ERROR(read.optional_text(Column::old_value, view.old_value_text));
  UTIL_RETURN_IF_ERROR(read.optional_text(Column::new_value, view.new_value_text));
  UTIL_RETURN_IF_ERROR(read.optional_text(Column::reason, view.reason));
  UTIL_RETURN_IF_ERROR(read.text(Column::app_version, view.app_version));
  UTIL_RETURN_IF_ERROR(read.text(Column::prev_hash, view.prev_hash));
  UTIL_RETURN_IF_ERROR(read.text(Column::hash, view.hash));
  // The time itself is dropped: the text is read to check its type, and its presence alone sets
  // synced.
  std::optional<std::string_view> synced_at;
  UTIL_RETURN_IF_ERROR(read.optional_text(Column::synced_at, synced_at));
  view.synced = synced_at.has_value();
  return view;
}

util::Result<AuditEntry> entry_from_row(const core::Statement& row) {
  // Reading through the view gives both functions the same checks and error texts.
  auto view = entry_view_from_row(row);
  if (!view) return util::fail(std::move(view).error());
  AuditEntry entry;
  entry.seq = view->seq;
  entry.id = view->id;
  entry.at = view->at;
  entry.actor_id = owned(view->actor_id);
  entry.actor_role = owned(view->actor_role);
  entry.approver_id = owned(view->approver_id);
  entry.action = view->action;
  entry.target = owned(view->target);
  // Parsing happens after the type checks have passed, so malformed JSON gives an absent value
  // here and not a failed read.
  entry.old_value = parsed(view->old_value_text);
  entry.new_value = parsed(view->new_value_text);
  entry.reason = owned(view->reason);
  entry.app_version = view->app_version;
  entry.prev_hash = view->prev_hash;
  entry.hash = view->hash;
  entry.synced = view->synced;
  return entry;
}

}  // namespace audit
