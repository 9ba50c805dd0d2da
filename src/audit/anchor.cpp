/*
 * Turns an audit entry's position into text and passes it to a store through a hook held by the
 * connection, so write_anchor needs nothing but that connection.
 */
#include "audit/anchor.h"
#include "util/log.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

namespace audit {

// Entry 12 with the hash "ab" gives "12:ab".
std::string anchor_text(std::int64_t seq, std::string_view hash) {
  std::string text = std::to_string(seq);
  text += ':';
  text += hash;
  return text;
}

void set_anchor_hook(core::Connection& db, AnchorStore store) {
  // An empty callable is turned away here, since calling it from the hook would throw.
  if (!store || anchor_hook_installed(db)) return;
  db.set_anchor_hook([store = std::move(store)](std::int64_t seq, std::string_view hash) {
    // The entry is stored either way; the next start compares against the last anchor kept.
    if (auto stored = store(anchor_text(seq, hash)); !stored)
      util::log_line("audit: the anchor of entry {} was not kept: {}", seq, stored.error());
  });
}

bool anchor_hook_installed(const core::Connection& db) { return static_cast<bool>(db.anchor_hook()); }

void write_anchor(const core::Connection& db, std::int64_t seq, std::string_view hash) {
  if (const auto& hook = db.anchor_hook()) hook(seq, hash);
}

}  // namespace audit
