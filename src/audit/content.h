// File: audit/content.h (internal to src/audit)
//
// The bytes an entry hash is made of, written from plain texts so that the chain check can build
// them straight from a row's columns: the canonical content (the eleven members in byte order of
// their names, absent values as null), the text of a stored JSON column, and SHA-256 in hex.
// audit::canonical_content and audit::entry_hash (audit/entry.h) are built on these, so an entry
// held in memory and the same entry read from its row hash alike.
//
// Thread-safety: pure functions. Nothing here allocates beyond growing `out`, except the slow way
// of canonical_stored_value (a stored text that is not canonical JSON).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace audit::internal {

// The eleven members of the canonical content: texts as held, JSON values as their canonical
// text. None writes null.
struct ContentParts {
  std::string_view action;
  std::optional<std::string_view> actor_id;
  std::optional<std::string_view> actor_role;
  std::string_view app_version;
  std::optional<std::string_view> approver_id;
  std::string_view at;
  std::string_view id;
  std::optional<std::string_view> new_value_json;
  std::optional<std::string_view> old_value_json;
  std::optional<std::string_view> reason;
  std::optional<std::string_view> target;
};

// Appends the canonical content's compact text to `out`.
void append_canonical_content(std::string& out, const ContentParts& parts);

// The canonical text of the value stored in an old_value or new_value column: `stored` itself when
// it is canonical already (as the log writes it), else the value read and rewritten into `scratch`;
// "null" for a text that is not valid JSON, which reads as an absent value. The answer views
// `stored`, `scratch` or a literal.
std::string_view canonical_stored_value(std::string_view stored, std::string& scratch);

// SHA-256 of `bytes` as 64 lowercase hex digits; false when libcrypto cannot compute it.
[[nodiscard]] bool sha256_hex(std::string_view bytes, std::array<char, 64>& hex);

// The same digest for many texts in a row, on one digest context made once (a one-shot digest
// allocates a context every time). One thread at a time.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  [[nodiscard]] bool hex(std::string_view bytes, std::array<char, 64>& hex);

 private:
  struct Context;
  Context* context_;
};

}  // namespace audit::internal
