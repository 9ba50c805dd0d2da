#include "audit/entry.h"

#include <openssl/evp.h>

#include <array>

#include "json/write.h"
#include "util/hex.h"

namespace audit {
namespace {

// A copy of an optional text as a JSON value: the text, or null.
nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json value_or_null(const std::optional<nlohmann::json>& value) {
  return value ? *value : nlohmann::json(nullptr);
}

// SHA-256, fetched once: an implicit fetch on every digest costs a lock and a lookup.
const EVP_MD* sha256() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

// SHA-256 of `bytes` in lowercase hex.
util::Result<std::string> sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  const EVP_MD* md = sha256();
  if (md == nullptr || EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, md, nullptr) != 1 || size != 32)
    return util::fail("the SHA-256 digest could not be computed");
  return util::hex_lower(digest.data(), size);
}

enum class Column : int {
  seq, id, at, actor_id, actor_role, approver_id, action, target, old_value, new_value, reason,
  app_version, prev_hash, hash, synced_at,
};

constexpr std::array<const char*, 15> kColumnNames = {
    "seq",       "id",     "at",          "actor_id",  "actor_role", "approver_id", "action",   "target",
    "old_value", "new_value", "reason", "app_version", "prev_hash", "hash",       "synced_at",
};

std::unexpected<std::string> unreadable(Column column, const char* expected) {
  return util::fail(std::string("the audit log column ") + kColumnNames[static_cast<int>(column)] + " is not " +
                    expected);
}

// Reads the row's columns one by one; the first column of the wrong type is the failure.
class RowReader {
 public:
  explicit RowReader(const core::Statement& row) : row_(row) {}

  util::Status text(Column column, std::string& out) const {
    const int index = static_cast<int>(column);
    if (row_.column_type(index) != core::ValueType::text) return unreadable(column, "text");
    out = row_.column_text(index);
    return {};
  }

  util::Status optional_text(Column column, std::optional<std::string>& out) const {
    const int index = static_cast<int>(column);
    const core::ValueType type = row_.column_type(index);
    if (type == core::ValueType::null) {
      out.reset();
      return {};
    }
    if (type != core::ValueType::text) return unreadable(column, "text or null");
    out = row_.column_text(index);
    return {};
  }

  // A JSON column: null or text; a text that does not parse reads as an absent value. The column
  // holds the log's own canonical text, so nlohmann's reader serves, and unlike the strict reader
  // it has no nesting limit that could make a stored value unreadable.
  util::Status optional_json(Column column, std::optional<nlohmann::json>& out) const {
    std::optional<std::string> text;
    UTIL_RETURN_IF_ERROR(optional_text(column, text));
    out.reset();
    if (text) {
      nlohmann::json value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
      if (!value.is_discarded()) out = std::move(value);
    }
    return {};
  }

 private:
  const core::Statement& row_;
};

}  // namespace

nlohmann::ordered_json AuditEntry::serialize() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto optional_text = [](const std::optional<std::string>& text) {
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
  // nlohmann::json keeps its members sorted; the canonical writer sorts them again byte by byte.
  nlohmann::json content = nlohmann::json::object();
  content["id"] = entry.id;
  content["at"] = entry.at;
  content["actor_id"] = text_or_null(entry.actor_id);
  content["actor_role"] = text_or_null(entry.actor_role);
  content["approver_id"] = text_or_null(entry.approver_id);
  content["action"] = entry.action;
  content["target"] = text_or_null(entry.target);
  content["old_value"] = value_or_null(entry.old_value);
  content["new_value"] = value_or_null(entry.new_value);
  content["reason"] = text_or_null(entry.reason);
  content["app_version"] = entry.app_version;
  return json::canonical(content);
}

util::Result<std::string> entry_hash(std::string_view prev_hash, const AuditEntry& entry) {
  std::string preimage;
  const std::string content = canonical_content(entry);
  preimage.reserve(prev_hash.size() + 1 + content.size());
  preimage.append(prev_hash);
  preimage += '\n';
  preimage += content;
  return sha256_hex(preimage);
}

std::optional<std::string> value_column_text(const std::optional<nlohmann::json>& value) {
  if (!value) return std::nullopt;
  return json::canonical(*value);
}

util::Result<AuditEntry> entry_from_row(const core::Statement& row) {
  if (row.column_type(static_cast<int>(Column::seq)) != core::ValueType::integer)
    return unreadable(Column::seq, "an integer");
  const RowReader read(row);
  AuditEntry entry;
  entry.seq = row.column_int64(static_cast<int>(Column::seq));
  UTIL_RETURN_IF_ERROR(read.text(Column::id, entry.id));
  UTIL_RETURN_IF_ERROR(read.text(Column::at, entry.at));
  UTIL_RETURN_IF_ERROR(read.optional_text(Column::actor_id, entry.actor_id));
  UTIL_RETURN_IF_ERROR(read.optional_text(Column::actor_role, entry.actor_role));
  UTIL_RETURN_IF_ERROR(read.optional_text(Column::approver_id, entry.approver_id));
  UTIL_RETURN_IF_ERROR(read.text(Column::action, entry.action));
  UTIL_RETURN_IF_ERROR(read.optional_text(Column::target, entry.target));
  UTIL_RETURN_IF_ERROR(read.optional_json(Column::old_value, entry.old_value));
  UTIL_RETURN_IF_ERROR(read.optional_json(Column::new_value, entry.new_value));
  UTIL_RETURN_IF_ERROR(read.optional_text(Column::reason, entry.reason));
  UTIL_RETURN_IF_ERROR(read.text(Column::app_version, entry.app_version));
  UTIL_RETURN_IF_ERROR(read.text(Column::prev_hash, entry.prev_hash));
  UTIL_RETURN_IF_ERROR(read.text(Column::hash, entry.hash));
  std::optional<std::string> synced_at;
  UTIL_RETURN_IF_ERROR(read.optional_text(Column::synced_at, synced_at));
  entry.synced = synced_at.has_value();
  return entry;
}

}  // namespace audit
