// The chain check (declared in audit/log.h). It streams: rows come in seq order and each entry's
// hash is made from its columns in place, so the check holds one row at a time and its memory
// stays the same whatever the length of the log. A stored value that is already canonical JSON,
// as every value the log writes is, enters the hash as it stands; any other is read and rewritten
// as it always was.
#include <array>
#include <string>

#include "audit/content.h"
#include "audit/log.h"

namespace audit {
namespace {

// The walk along the chain: only the previous entry's seq and hash, and buffers reused from row
// to row.
class ChainWalk {
 public:
  // True when the entry in `row` follows the previous one; it then becomes the previous one.
  bool follows(const EntryRowView& row) {
    if (row.seq != previous_seq_ + 1 || row.prev_hash != previous_hash_) return false;
    preimage_.assign(row.prev_hash);
    preimage_ += '\n';
    internal::append_canonical_content(preimage_, {
                                                      .action = row.action,
                                                      .actor_id = row.actor_id,
                                                      .actor_role = row.actor_role,
                                                      .app_version = row.app_version,
                                                      .approver_id = row.approver_id,
                                                      .at = row.at,
                                                      .id = row.id,
                                                      .new_value_json = value(row.new_value_text, new_scratch_),
                                                      .old_value_json = value(row.old_value_text, old_scratch_),
                                                      .reason = row.reason,
                                                      .target = row.target,
                                                  });
    std::array<char, 64> hash{};
    if (!sha256_.hex(preimage_, hash) || std::string_view(hash.data(), hash.size()) != row.hash) return false;
    previous_seq_ = row.seq;
    previous_hash_.assign(row.hash);
    return true;
  }

 private:
  static std::optional<std::string_view> value(const std::optional<std::string_view>& stored, std::string& scratch) {
    if (!stored) return std::nullopt;
    return internal::canonical_stored_value(*stored, scratch);
  }

  std::int64_t previous_seq_ = 0;
  std::string previous_hash_{kGenesisHash};
  std::string preimage_;
  std::string old_scratch_;
  std::string new_scratch_;
  internal::Sha256 sha256_;
};

}  // namespace

nlohmann::ordered_json VerifyResult::serialize() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["entries"] = entries;
  out["intact"] = intact;
  out["broken_at"] = broken_at ? nlohmann::ordered_json(*broken_at) : nlohmann::ordered_json(nullptr);
  return out;
}

VerifyResult verify_chain(core::Connection& db) {
  VerifyResult result;
  auto query = db.prepare("SELECT " + std::string(kEntryColumns) + " FROM audit_log ORDER BY seq");
  if (!query) {
    result.read_error = std::move(query).error();
    return result;
  }

  ChainWalk walk;
  for (;;) {
    auto stepped = query->step();
    if (!stepped) {
      result.read_error = std::move(stepped).error();
      break;
    }
    if (!*stepped) break;
    // Rows after the break are still counted, never examined.
    auto row = entry_view_from_row(*query);
    if (row) ++result.entries;
    if (result.broken_at) continue;
    if (!row || !walk.follows(*row)) result.broken_at = query->column_int64(0);
  }
  result.intact = !result.broken_at && !result.read_error;
  return result;
}

}  // namespace audit
