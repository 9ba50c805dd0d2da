/*
 * Reads a command's named arguments out of its JSON payload and turns each failure into a plain
 * sentence. The public readers go through typed() or optional(), or straight to require() or
 * find() when they want raw JSON. find() is the one place that checks the declared keys and the
 * payload's shape, and require() adds that the key must be present. Causes from these checks and
 * from the JSON reader are worded by invalid(), which recognises them by their text, so a change
 * to a cause's wording must be matched there.
 */
#include "kernel/args.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "json/read.h"

namespace kernel {

Args::Args(std::string command, std::vector<std::string> declared, nlohmann::json payload)
    : command_(std::move(command)), declared_(std::move(declared)), payload_(std::move(payload)) {}

namespace {

// The reader's causes that the sentence below words itself; any other cause is kept as it is.
constexpr std::string_view kMissingKey = "missing required key";
constexpr std::string_view kBytesPayload = "bytes payload";

// What the reader expected, in plain words.
std::string expected_words(std::string_view expected) {
  // Matched whole, so a phrase that is not listed here falls through to the rules below.
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"a string", "text"},
      {"u32", "a whole number from 0 to 4294967295"},
      {"u64", "a whole number from 0 to 18446744073709551615"},
      {"i64", "a whole number"},
      {"i32", "a whole number"},
      {"f64", "a number"},
      {"a boolean", "true or false"},
      {"a sequence", "a list"},
      {"a decimal number as a string", "a decimal number written as text"},
  };
  for (const auto& [reader, words] : kWords)
    if (expected == reader) return std::string(words);
  if (expected.starts_with("struct ") || expected.starts_with("a map")) return "a set of named values";
  std::string plain(expected);
  // Backticks around names are dropped: "`a` or `b`" becomes "a or b".
  std::erase(plain, '`');
  return plain;
}

// What was found instead, in plain words: "integer `12`" is the number 12.
std::string found_words(std::string_view found) {
  const auto quoted = [&](std::string_view prefix) -> std::optional<std::string_view> {
    // The size check keeps the subtraction below from wrapping when nothing stands between the
    // marks. For "integer `12`" the prefix is 8 of 12 characters, so 2 characters are taken from
    // position 9: 12.
    if (!found.starts_with(prefix) || found.size() < prefix.size() + 2) return std::nullopt;
    return found.substr(prefix.size() + 1, found.size() - prefix.size() - 2);
  };
  if (auto number = quoted("integer ")) return fmt::format("the number {}", *number);
  if (auto number = quoted("floating point ")) return fmt::format("the number {}", *number);
  if (auto flag = quoted("boolean ")) return std::string(*flag);
  // The text keeps its own quotation marks, since only the 7 characters of the prefix are cut.
  if (found.starts_with("string ")) return fmt::format("the text {}", found.substr(7));
  if (found == "null" || found == "unit value") return "nothing";
  if (found == "sequence") return "a list";
  if (found == "map") return "a set of named values";
  return std::string(found);
}

}  // namespace

std::string Args::invalid(std::string_view key, std::string_view cause) const {
  // Searched for anywhere in the cause, because require() and find() put the command's name in
  // front of these words.
  if (cause.find(kMissingKey) != std::string_view::npos)
    return fmt::format("The console was not given \"{}\", which this needs.", key);
  if (cause.find(kBytesPayload) != std::string_view::npos)
    return fmt::format("The console was given raw bytes instead of named values, so it could not read \"{}\".", key);
  // "invalid type: {found}, expected {expected}" and "invalid value: ..." from the JSON reader.
  for (const std::string_view head : {std::string_view("invalid type: "), std::string_view("invalid value: ")}) {
    if (!cause.starts_with(head)) continue;
    const std::string_view rest = cause.substr(head.size());
    // The last match is the separator, as a text value that was found may itself contain ",
    // expected ". With key "name", "invalid type: integer `12`, expected a string" gives: The
    // console was given "name" as the number 12, but it needs text.
    const auto comma = rest.rfind(", expected ");
    // Without an expectation to word, the cause goes to the general sentence at the end.
    if (comma == std::string_view::npos) break;
    return fmt::format("The console was given \"{}\" as {}, but it needs {}.", key, found_words(rest.substr(0, comma)),
                       expected_words(rest.substr(comma + 11)));
  }
  if (cause.starts_with("unknown variant ")) {
    const std::string_view rest = cause.substr(16);
    const auto comma = rest.find(", expected ");
    // The variant arrives in backticks; it is cut out of them and put in quotes as a "string" so
    // that found_words() words it like other text. For "`x`, expected `a` or `b`" the comma is at
    // 3, one character is taken, and the result reads: the text "x", but it needs a or b.
    if (comma != std::string_view::npos)
      return fmt::format("The console was given \"{}\" as {}, but it needs {}.", key, found_words("string \"" +
                         std::string(rest.substr(1, comma - 2)) + "\""), expected_words(rest.substr(comma + 11)));
  }
  // The prefix is 15 characters and the closing backtick one more, so "missing field `port`"
  // yields port.
  if (cause.starts_with("missing field `") && cause.ends_with("`"))
    return fmt::format("The console was given \"{}\" without its \"{}\".", key, cause.substr(15, cause.size() - 16));
  return fmt::format("The console could not use the \"{}\" it was given: {}{}", key, cause, cause.ends_with('.') ? "" : ".");
}

util::Result<const nlohmann::json*> Args::find(std::string_view key) const {
  // Checked before the payload, so a command that reads a key it did not declare fails on every
  // call, even when the key was sent.
  if (std::find(declared_.begin(), declared_.end(), key) == declared_.end())
    return util::fail(fmt::format("command {} reads the undeclared key {}", command_, key));
  if (!payload_.is_object())
    return util::fail(invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                               command_, key)));
  auto it = payload_.find(key);
  // An absent key is a success holding a null pointer, while a key sent as JSON null gives a
  // pointer to that null. The pointer leads into payload_ and is good only as long as this Args
  // is.
  return it == payload_.end() ? nullptr : &*it;
}

util::Result<const nlohmann::json*> Args::require(std::string_view key) const {
  auto found = find(key);
  // Only absence is turned into an error here; a failure from find() is passed on as it came.
  if (found && *found == nullptr)
    return util::fail(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  return found;
}

// Defined in this file, so a further type needs a named reader beside those below.
template <class T>
util::Result<T> Args::typed(std::string_view key) const {
  UTIL_ASSIGN_OR_RETURN(auto v, require(key));
  auto read = json::read_value<T>(*v);
  if (!read) return util::fail(invalid(key, read.error()));
  return read;
}

util::Result<std::string> Args::text(std::string_view key) const { return typed<std::string>(key); }

util::Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  return optional<std::string>(key);
}

util::Result<bool> Args::boolean(std::string_view key) const { return typed<bool>(key); }

util::Result<std::vector<std::string>> Args::texts(std::string_view key) const {
  return typed<std::vector<std::string>>(key);
}

template <class T>
util::Result<std::optional<T>> Args::optional(std::string_view key) const {
  UTIL_ASSIGN_OR_RETURN(auto v, find(key));
  // An absent key never reaches the JSON reader; a key that is present but of the wrong type is
  // still an error, not an empty result.
  if (v == nullptr) return std::optional<T>{};
  auto read = json::read_value<std::optional<T>>(*v);
  if (!read) return util::fail(invalid(key, read.error()));
  return read;
}

util::Result<std::uint64_t> Args::u64(std::string_view key) const { return typed<std::uint64_t>(key); }
util::Result<std::uint32_t> Args::u32(std::string_view key) const { return typed<std::uint32_t>(key); }
util::Result<std::int64_t> Args::i64(std::string_view key) const { return typed<std::int64_t>(key); }
util::Result<std::optional<std::uint32_t>> Args::optional_u32(std::string_view key) const {
  return optional<std::uint32_t>(key);
}
util::Result<double> Args::f64(std::string_view key) const { return typed<double>(key); }

util::Result<nlohmann::json> Args::value(std::string_view key) const {
  UTIL_ASSIGN_OR_RETURN(auto v, require(key));
  // A JSON null that was sent counts as present and is returned as a value.
  return *v;
}

util::Result<std::optional<nlohmann::json>> Args::optional_value(std::string_view key) const {
  UTIL_ASSIGN_OR_RETURN(auto v, find(key));
  // Here absent and null both come back empty, so the caller cannot tell them apart.
  if (v == nullptr || (v)->is_null()) return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>{*v};
}

}  // namespace kernel
