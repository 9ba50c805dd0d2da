/*
 * Reads typed arguments out of a command's JSON payload. Each reader goes through find, directly
 * or by way of require, then checks the JSON type and copies the value out. Failures about the
 * payload or a value pass through invalid, which adds the key and command.
 */
#include "lib/args.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "json/writer.h"

namespace lib {
namespace {

// A text as Rust's debug form shows it: quoted, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so bytes of 0x80 and above do not turn negative and pass for control characters;
  // UTF-8 text goes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

// Scalars are shown with their value, arrays and objects only by kind, so a large payload does not
// fill the message.
std::string describe_unexpected(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", json::write_compact(nlohmann::json(value.get<double>())));
    case nlohmann::json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "bytes";
  }
}

// The number 5 where a text is needed gives: invalid type: integer `5`, expected a string.
std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

Args::Args(std::string command, std::vector<std::string> declared, nlohmann::json payload)
    : command_(std::move(command)), declared_(std::move(declared)), payload_(std::move(payload)) {}

std::string Args::invalid(std::string_view key, std::string_view cause) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

// Three outcomes: a failure, a null pointer for a missing key, or a pointer into payload_, which
// is valid only as long as this object.
util::Result<const nlohmann::json*> Args::find(std::string_view key) const {
  // Comes before the payload is looked at, so an undeclared key fails even when the request holds
  // it.
  if (std::find(declared_.begin(), declared_.end(), key) == declared_.end())
    return util::fail(fmt::format("command {} reads the undeclared key {}", command_, key));
  if (!payload_.is_object())
    return util::fail(invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                               command_, key)));
  auto it = payload_.find(key);
  return it == payload_.end() ? nullptr : &*it;
}

// Only a missing key fails here. A JSON null passes, and the typed readers then refuse it as
// "invalid type: null".
util::Result<const nlohmann::json*> Args::require(std::string_view key) const {
  auto found = find(key);
  if (found && *found == nullptr)
    return util::fail(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  return found;
}

util::Result<std::string> Args::text(std::string_view key) const {
  auto v = require(key);
  if (!v) return util::fail(v.error());
  if (!(*v)->is_string()) return util::fail(invalid(key, invalid_type(**v, "a string")));
  return (*v)->get<std::string>();
}

util::Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  auto v = find(key);
  if (!v) return util::fail(v.error());
  // The pointer test must come first, since a missing key leaves nothing to ask is_null() of.
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>{};
  if (!(*v)->is_string()) return util::fail(invalid(key, invalid_type(**v, "a string")));
  return std::optional<std::string>{(*v)->get<std::string>()};
}

util::Result<bool> Args::boolean(std::string_view key) const {
  auto v = require(key);
  if (!v) return util::fail(v.error());
  if (!(*v)->is_boolean()) return util::fail(invalid(key, invalid_type(**v, "a boolean")));
  return (*v)->get<bool>();
}

util::Result<std::vector<std::string>> Args::texts(std::string_view key) const {
  auto v = require(key);
  if (!v) return util::fail(v.error());
  if (!(*v)->is_array()) return util::fail(invalid(key, invalid_type(**v, "a sequence")));
  std::vector<std::string> out;
  for (const auto& item : **v) {
    // One wrong item fails the whole list, and the message describes that item. An empty array
    // gives an empty list.
    if (!item.is_string()) return util::fail(invalid(key, invalid_type(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Shared by the integer readers; type_name is only the wording used in failures.
template <class Int>
util::Result<Int> Args::integer(std::string_view key, std::string_view type_name) const {
  auto v = require(key);
  if (!v) return util::fail(v.error());
  const nlohmann::json& j = **v;
  // Tested first because is_number_integer() is also true for unsigned values, and
  // get<std::int64_t>() would misread those above the signed maximum.
  if (j.is_number_unsigned()) {
    const auto n = j.get<std::uint64_t>();
    // Compared at 64 bits before narrowing: for u32, 4294967295 passes and 4294967296 fails
    // instead of wrapping to 0.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(n);
    return util::fail(invalid(key, fmt::format("invalid value: integer `{}`, expected {}", n, type_name)));
  }
  if (j.is_number_integer()) {
    const auto n = j.get<std::int64_t>();
    // The n < 0 test keeps negatives out of the unsigned comparison, where -1 would become the
    // largest 64-bit value. For i64, -1 passes; for u32 and u64 it already fails against the
    // minimum of 0.
    if (n >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
        (n < 0 || static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())))
      return static_cast<Int>(n);
    return util::fail(invalid(key, fmt::format("invalid value: integer `{}`, expected {}", n, type_name)));
  }
  // Floats end here too, even whole ones such as 3.0.
  return util::fail(invalid(key, invalid_type(j, type_name)));
}

util::Result<std::uint64_t> Args::u64(std::string_view key) const { return integer<std::uint64_t>(key, "u64"); }
util::Result<std::uint32_t> Args::u32(std::string_view key) const { return integer<std::uint32_t>(key, "u32"); }
util::Result<std::int64_t> Args::i64(std::string_view key) const { return integer<std::int64_t>(key, "i64"); }

util::Result<std::optional<std::uint32_t>> Args::optional_u32(std::string_view key) const {
  auto v = find(key);
  if (!v) return util::fail(v.error());
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::uint32_t>{};
  // Missing and null are settled above, so any failure from u32 is about a value that was really
  // given.
  auto n = u32(key);
  if (!n) return util::fail(n.error());
  return std::optional<std::uint32_t>{*n};
}

util::Result<double> Args::f64(std::string_view key) const {
  auto v = require(key);
  if (!v) return util::fail(v.error());
  // Integers are accepted as well and converted; beyond 2^53 they may be rounded.
  if (!(*v)->is_number()) return util::fail(invalid(key, invalid_type(**v, "f64")));
  return (*v)->get<double>();
}

util::Result<nlohmann::json> Args::value(std::string_view key) const {
  auto v = require(key);
  if (!v) return util::fail(v.error());
  // Returns a copy, with null handed back as a value, where optional_value would give none.
  return **v;
}

util::Result<std::optional<nlohmann::json>> Args::optional_value(std::string_view key) const {
  auto v = find(key);
  if (!v) return util::fail(v.error());
  if (*v == nullptr || (*v)->is_null()) return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>{**v};
}

}  // namespace lib
