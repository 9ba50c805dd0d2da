// File: json/read.h
//
// Typed reading of JSON with the rules every record of the console follows, and the fixed fault
// texts and positions the front end and the stored files rely on. A record is read by declaring its keys and a reader for each; the members are
// then read in text order, so the first fault in the text wins: an unknown or repeated key, a value
// of the wrong type, or a syntax fault, with nested records included. "missing field" (the first
// missing key in declared order) comes only when nothing else failed.
//
//   struct ServerDefaults { std::string default_url; std::uint64_t heartbeat_seconds = 0; };
//
//   // Beside the type, in its own namespace (found by argument-dependent lookup):
//   json::Status read_json(json::Input in, ServerDefaults& out) {
//     return json::Record(in, "struct ServerDefaults", json::UnknownKeys::skip)
//         .required("default_url", out.default_url)
//         .required("heartbeat_seconds", out.heartbeat_seconds)
//         .read();
//   }
//
//   util::Result<ServerDefaults> parsed = json::read_text<ServerDefaults>(text);
//   // e.g. "invalid type: string \"15\", expected u64 at line 3 column 27"
//
// (read_json may also be a `static` function in a .cpp, as long as it is in the type's namespace;
// or pass a lambda taking json::Input.)
//
// Where faults are placed (the byte index behind "line L column C"):
// - a scalar value of the wrong type or range, or refused by a reader of the caller's own: just
//   after the value;
// - a value that is an array or object where something else belongs: at its opening bracket (the
//   column counts the bytes before the bracket);
// - an unknown or repeated key: after the key's closing quote and the white space that follows;
// - a missing key: just after the object's closing brace;
// - a fault of a tagged record's variant (json::read_tagged) is found only after the whole tagged
//   object is read, and is placed where the enclosing record or list stands after it (after the
//   white space that follows it, and after the enclosing closing bracket when that comes next);
//   at the top level it has no position;
// - a nesting level that reaches Limits::max_depth: at the container's opening bracket, column + 1;
// - syntax faults where the reader meets them.
// Values read from an in-memory JSON value (json::read_value) have no positions.
//
// Built-in readers (read_json overloads): bool, std::string, the unsigned and signed integer widths
// (exact ranges; "5.0" is never an integer), double, std::optional<T> (null is none), std::vector<T>,
// std::map<std::string, T>, nlohmann::json and nlohmann::ordered_json (any value; a repeated key keeps
// the last value). `null` is a type fault everywhere else.
//
// Thread-safety: readers hold no state beyond the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/document.h"
#include "util/result.h"

namespace json {

using Status = std::expected<void, Fault>;

inline std::unexpected<Fault> fail(Fault fault) { return std::unexpected<Fault>(std::move(fault)); }

// The typed-reading texts, without positions.
Fault missing_field(std::string_view key);
Fault duplicate_field(std::string_view key);
// "unknown field `{}`, expected one of `a`, `b`, `c`" / "`a` or `b`" / "`a`", or
// "unknown field `{}`, there are no fields".
Fault unknown_field(std::string_view key, std::span<const std::string_view> expected);
Fault unknown_variant(std::string_view name, std::span<const std::string_view> expected);

// A value being read: its node and how faults about it are placed.
class Input {
 public:
  // The root of a document; positioned when the document has positions.
  static Input root(const Document& doc);

  Node node() const { return node_; }
  Kind kind() const { return node_.kind(); }
  // Neither broken by a syntax fault nor carrying a fault of its own.
  bool sound() const;
  bool is_null() const { return sound() && kind() == Kind::null; }
  bool positioned() const { return positioned_; }

  // A child (element or member) of this value, read the same way.
  Input at(Node child) const { return Input(child, positioned_, {}); }

  // The fault that reading this value meets first, whatever the expected type: the syntax fault
  // when the text broke off in it, or the fault kept on it. None for a sound value.
  std::optional<Fault> value_fault() const;
  // "invalid type: {what this is}, expected {expected}" (the value's own fault first).
  Fault invalid_type(std::string_view expected) const;
  // "invalid value: {what this is}, expected {expected}".
  Fault invalid_value(std::string_view expected) const;
  // A fault of a reader of the caller's own about this whole value, placed after it.
  Fault fail(std::string message) const;
  // What this value is, as the texts above say it: null, boolean `true`, integer `5`,
  // floating point `1.5`, string "x", sequence, map.
  std::string unexpected() const;

  // Checks that this value is a container of `kind` within the nesting limit.
  std::optional<Fault> enter(Kind kind, std::string_view expected) const;
  // Places a fault raised while reading a member (`stand`: the offset reached: the key's end for
  // key faults, the value's end for value faults) or an element, as the enclosing object or array
  // places it. Positioned faults are left as they are.
  Fault placed_in_object(Fault fault, std::size_t stand) const;
  Fault placed_in_array(Fault fault, std::size_t stand) const;
  // The fault met at the object's or array's end ("missing field"): just after its closing bracket.
  Fault placed_at_end(Fault fault) const;
  // For a member's value: a fault about its key ("unexpected key"), placed after the key and the
  // white space that follows it.
  Fault placed_at_key(Fault fault) const;
  // The document's syntax fault (REQUIRES: the document has one).
  Fault syntax_fault() const;
  // When a member's value is skipped: the fault met while skipping it, if the text breaks off there.
  std::optional<Fault> skip_fault(Node member) const;
  // The first byte of the value in the text, or '\0'.
  char first_byte() const;

  // Tagged records: the object without its tag key, read after the whole object (no positions).
  Input content_without(std::string_view tag) const { return Input(node_, false, tag); }
  std::string_view hidden_key() const { return hidden_key_; }

 private:
  Input(Node node, bool positioned, std::string_view hidden_key)
      : node_(node), positioned_(positioned), hidden_key_(hidden_key) {}
  Node node_;
  bool positioned_ = true;
  std::string_view hidden_key_;
};

enum class UnknownKeys { refuse, skip };

// One JSON object read as a record with declared keys. Declare every key, then read(). Keys are
// matched exactly; the order of the declarations is the order of the key list in "unknown field"
// and of the "missing field" check.
class Record {
 public:
  using Reader = std::function<Status(Input)>;

  // `expecting` names the record in type faults, as "struct ProductDetails".
  Record(Input in, std::string_view expecting, UnknownKeys unknown = UnknownKeys::refuse);

  // A key that must be present; null is a type fault (use optional() for std::optional members).
  template <class T>
    requires(!std::is_invocable_v<T&, Input>)
  Record& required(std::string_view key, T& out) {
    return add(key, Presence::required, bind(out));
  }
  Record& required(std::string_view key, Reader reader) { return add(key, Presence::required, std::move(reader)); }

  // A key that may be absent (out keeps its value, the default); null is a type fault.
  template <class T>
    requires(!std::is_invocable_v<T&, Input>)
  Record& defaulted(std::string_view key, T& out) {
    return add(key, Presence::defaulted, bind(out));
  }
  Record& defaulted(std::string_view key, Reader reader) { return add(key, Presence::defaulted, std::move(reader)); }

  // A key that may be absent or null (out stays empty).
  template <class T>
  Record& optional(std::string_view key, std::optional<T>& out) {
    return add(key, Presence::defaulted, bind(out));
  }
  // The reader is called only for a value other than null.
  Record& optional(std::string_view key, Reader reader);

  [[nodiscard]] Status read();

 private:
  enum class Presence { required, defaulted };
  struct Field {
    std::string_view key;
    Presence presence;
    Reader reader;
  };
  template <class T>
  static Reader bind(T& out);
  Record& add(std::string_view key, Presence presence, Reader reader);

  Input in_;
  std::string_view expecting_;
  UnknownKeys unknown_;
  std::vector<Field> fields_;
  std::vector<std::string_view> keys_;
};

// An internally tagged record: the string value of `tag` names the variant among `variants`; the
// variant's own keys stand beside the tag, which may come anywhere in the object. `read_variant`
// gets the variant's index and the object without the tag key (read it with a Record). A missing
// tag gives "missing field", a tag naming no variant "unknown variant".
Status read_tagged(Input in, std::string_view expecting, std::string_view tag,
                   std::span<const std::string_view> variants,
                   const std::function<Status(std::size_t variant, Input content)>& read_variant);

// A unit enumeration written as a string: `index` into `names`. Any other value is refused.
Status read_enum(Input in, std::string_view expecting, std::span<const std::string_view> names,
                 std::size_t& index);

template <class E>
struct EnumName {
  std::string_view name;
  E value;
};

template <class E, std::size_t N>
Status read_enum(Input in, std::string_view expecting, const EnumName<E> (&table)[N], E& out) {
  std::string_view names[N];
  for (std::size_t k = 0; k < N; ++k) names[k] = table[k].name;
  std::size_t index = 0;
  auto status = read_enum(in, expecting, std::span<const std::string_view>(names, N), index);
  if (status) out = table[index].value;
  return status;
}

// An array; `element` reads each element in order.
Status read_sequence(Input in, std::string_view expecting, const std::function<Status(Input)>& element);
// An object of any keys; `member` reads each member in text order (repeated keys included). A fault
// without a position is placed after the member's value; place a fault about the key with
// value.placed_at_key(fault).
Status read_map(Input in, std::string_view expecting,
                const std::function<Status(std::string_view key, Input value)>& member);

enum class RepeatedKeys { keep_last, refuse };
// Any JSON value (depth, faults and syntax checked in text order).
Status read_any(Input in, nlohmann::json& out, RepeatedKeys repeated = RepeatedKeys::keep_last);
Status read_any(Input in, nlohmann::ordered_json& out, RepeatedKeys repeated = RepeatedKeys::keep_last);

// --- built-in readers ---

Status read_json(Input in, bool& out);
Status read_json(Input in, std::string& out);
Status read_json(Input in, std::uint8_t& out);
Status read_json(Input in, std::uint16_t& out);
Status read_json(Input in, std::uint32_t& out);
Status read_json(Input in, std::uint64_t& out);
Status read_json(Input in, std::int8_t& out);
Status read_json(Input in, std::int16_t& out);
Status read_json(Input in, std::int32_t& out);
Status read_json(Input in, std::int64_t& out);
Status read_json(Input in, double& out);
inline Status read_json(Input in, nlohmann::json& out) { return read_any(in, out); }
inline Status read_json(Input in, nlohmann::ordered_json& out) { return read_any(in, out); }

template <class T>
Status read_json(Input in, std::optional<T>& out) {
  if (in.is_null()) {
    out.reset();
    return {};
  }
  if (!in.sound() && in.first_byte() == 'n') return fail(*in.value_fault());
  T value{};
  if (auto status = read_json(in, value); !status) return status;
  out = std::move(value);
  return {};
}

template <class T>
Status read_json(Input in, std::vector<T>& out) {
  out.clear();
  return read_sequence(in, "a sequence", [&out](Input element) -> Status {
    T value{};
    if (auto status = read_json(element, value); !status) return status;
    out.push_back(std::move(value));
    return {};
  });
}

template <class T, class Compare>
Status read_json(Input in, std::map<std::string, T, Compare>& out) {
  out.clear();
  return read_map(in, "a map", [&out](std::string_view key, Input value) -> Status {
    T read{};
    if (auto status = read_json(value, read); !status) return status;
    out.insert_or_assign(std::string(key), std::move(read));
    return {};
  });
}

template <class T>
Record::Reader Record::bind(T& out) {
  return [&out](Input in) { return read_json(in, out); };
}

// --- whole documents ---

// Reads a whole text with `reader`; after the value only white space may follow. The failure is
// the reader's description: "{message} at line {L} column {C}", or the bare message when the fault
// has no position.
[[nodiscard]] util::Status read_text(std::string_view text, const Limits& limits,
                                     const std::function<Status(Input)>& reader);

template <class T>
[[nodiscard]] util::Result<T> read_text(std::string_view text, const Limits& limits = {}) {
  T out{};
  if (auto status = read_text(text, limits, [&out](Input in) { return read_json(in, out); }); !status) {
    return util::fail(std::move(status).error());
  }
  return out;
}

// Reads an in-memory JSON value with `reader` (faults have no position).
[[nodiscard]] util::Status read_value(const nlohmann::json& value, const std::function<Status(Input)>& reader);

template <class T>
[[nodiscard]] util::Result<T> read_value(const nlohmann::json& value) {
  T out{};
  if (auto status = read_value(value, [&out](Input in) { return read_json(in, out); }); !status) {
    return util::fail(std::move(status).error());
  }
  return out;
}

// Reads an in-memory value inside a reader of the caller's own (a section first read as a map, then
// as a record): the faults have no position, so the enclosing record or list places them.
Status read_from_value(const nlohmann::json& value, const std::function<Status(Input)>& reader);

// A whole text as one JSON value; a key repeated in any object is refused ("duplicate field `{}`").
[[nodiscard]] util::Result<nlohmann::json> parse_value(std::string_view text, const Limits& limits = {});
[[nodiscard]] util::Result<nlohmann::ordered_json> parse_ordered_value(std::string_view text,
                                                                       const Limits& limits = {});

// The value of a node. REQUIRES: the node is sound throughout (read it with read_any to check).
nlohmann::json to_value(Node node);

}  // namespace json
