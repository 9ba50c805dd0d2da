// File: protocol/read_support.h (internal)
//
// The reading forms every section of a profile document shares, built on the strict JSON reader
// (json/read.h), whose fault texts and positions they keep:
// - `Fields`: a record of fixed keys, written as a JSON object or as a JSON array of its values
//   in declared order (trailing keys that have a default or are optional may be left off);
// - `read_tagged`: a record whose tag key names its variant, written as an object (the tag
//   anywhere) or as an array that begins with the tag's value;
// - `read_choice` / `read_name`: a choice written as its name, or as an object with exactly one
//   key, the name, whose value is what the choice carries (null for a choice that carries
//   nothing, or an empty object where `UnitValue::null_or_empty` says so);
// - byte strings (escaped text or a `hex` object), decimals (JSON strings), lists.
//
// Positions: a fault inside a tagged record's variant is found after the whole tagged value was
// read and has no position of its own; the enclosing record or list places it after the tagged
// value, as the JSON reader does for every tagged record.
//
// Thread-safety: no state beyond the call.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "brv_weigh/bytes.h"
#include "brv_weigh/decimal.h"
#include "json/read.h"

namespace brv_weigh::protocol::internal {

using json::Fault;
using json::Input;
using json::Status;

using Reader = std::function<Status(Input)>;

// A built-in scalar (bool, text, integer of an exact width) read into `out`.
template <class T>
Reader scalar(T& out) {
  return [&out](Input in) { return json::read_json(in, out); };
}

// A record of fixed keys. Declare every key in declared order, then read(). As an object it
// follows json::Record (unknown, repeated and missing keys); as an array its elements are the
// values in declared order, starting at element `skip` (1 after a tag), and a wrong count gives
// "invalid length {n}, expected {expecting} with {k} elements".
class Fields {
 public:
  Fields(Input in, std::string_view expecting, std::size_t skip = 0);

  // Must be present; null is refused by the reader.
  Fields& required(std::string_view key, Reader reader);
  // May be absent (the member keeps its default); null is refused by the reader.
  Fields& defaulted(std::string_view key, Reader reader);
  // May be absent or null; the reader is called only for another value.
  Fields& optional(std::string_view key, Reader reader);

  template <class T>
    requires(!std::is_invocable_v<T&, Input>)
  Fields& required(std::string_view key, T& out) {
    return required(key, scalar(out));
  }
  template <class T>
    requires(!std::is_invocable_v<T&, Input>)
  Fields& defaulted(std::string_view key, T& out) {
    return defaulted(key, scalar(out));
  }
  // An optional scalar, or an optional value read by `read(Input, T&)`.
  template <class T>
  Fields& optional(std::string_view key, std::optional<T>& out) {
    return optional(key, [&out](Input in) { return json::read_json(in, out.emplace()); });
  }
  template <class T, class Read>
  Fields& optional(std::string_view key, std::optional<T>& out, Read read) {
    return optional(key, [&out, read](Input in) { return read(in, out.emplace()); });
  }

  [[nodiscard]] Status read();

 private:
  enum class Presence { required, defaulted, optional };
  struct Field {
    std::string_view key;
    Presence presence;
    Reader reader;
  };
  Fields& add(std::string_view key, Presence presence, Reader reader);
  Status read_array();

  Input in_;
  std::string_view expecting_;
  std::size_t skip_;
  std::vector<Field> fields_;
};

// A tag key and the names of its variants in declared order.
struct Tag {
  std::string_view key;
  std::span<const std::string_view> names;
  bool by_index = false;  // the variant's index (0, 1, ...) may stand for its name
};

// Reads the variant `variant` from `content`: the object without the tag key (skip 0), or the
// array whose elements from `skip` (1) are the variant's values. Read it with Fields.
using VariantReader = std::function<Status(std::size_t variant, Input content, std::size_t skip)>;

// A tagged record. A missing tag gives "missing field `{tag}`" (also for an empty array), a
// repeated one "duplicate field `{tag}`", a name that names no variant "unknown variant".
Status read_tagged(Input in, std::string_view expecting, const Tag& tag, const VariantReader& read_variant);

// What the one-key object form of a choice that carries nothing may hold as its value.
enum class UnitValue { null_only, null_or_empty };

// Reads what a choice carries, given the choice's index and its value.
using CarriedReader = std::function<Status(std::size_t choice, Input value)>;

// A choice among `names`. `carries[k]` says what choice k carries ("newtype variant",
// "struct variant"), empty when it carries nothing: only such a choice may be written as its bare
// name; a choice that carries a value is written only as a one-key object, read by `read_carried`.
Status read_choice(Input in, std::string_view expecting, std::span<const std::string_view> names,
                   std::span<const std::string_view> carries, UnitValue unit, std::size_t& index,
                   const CarriedReader& read_carried);

// A choice where no name carries anything.
Status read_name(Input in, std::string_view expecting, std::span<const std::string_view> names, UnitValue unit,
                 std::size_t& index);

// The same into an enumeration whose value k is named by names[k].
template <class E>
Status read_name_as(Input in, std::string_view expecting, std::span<const std::string_view> names, UnitValue unit,
                    E& out) {
  std::size_t index = 0;
  if (auto status = read_name(in, expecting, names, unit, index); !status) return status;
  out = static_cast<E>(index);
  return {};
}

// A byte string: escaped text (the escapes of bytes::unescape_bytes) or an object whose only
// key is `hex` (the digits of bytes::parse_hex_bytes). Their refusals are the texts of those
// functions, "unexpected key `{}`; only `hex` is allowed" and "missing field `hex`".
Status read_byte_string(Input in, bytes::Bytes& out);

// A decimal written as a JSON string (Decimal::parse); a JSON number is a type fault.
Status read_decimal(Input in, Decimal& out);

// A JSON list, each element read by `read(Input, T&)`.
template <class T, class Read>
Status read_list(Input in, std::vector<T>& out, Read read) {
  out.clear();
  return json::read_sequence(in, "a sequence", [&out, &read](Input element) -> Status {
    T value{};
    if (auto status = read(element, value); !status) return status;
    out.push_back(std::move(value));
    return {};
  });
}

}  // namespace brv_weigh::protocol::internal
