// The arguments of one command request: a JSON object whose keys are the arguments' names.
// Each reader takes one key and fails with the sentence the front end shows, naming the key in
// words a person understands ('The console was not given "text", which this needs.').
// Keys a command does not read are ignored.
//
//   auto text = call.args.text("text");
//   if (!text) return util::fail(text.error());
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kernel {

class Args {
 public:
  // `payload` is the request's body: normally a JSON object; anything else counts as a payload of
  // raw bytes, which no argument can be read from.
  // `declared` lists the keys the command declares; reading any other key is a programming error
  // and fails.
  Args(std::string command, std::vector<std::string> declared, nlohmann::json payload);

  const std::string& command() const { return command_; }

  [[nodiscard]] util::Result<std::string> text(std::string_view key) const;
  // Missing or null gives none.
  [[nodiscard]] util::Result<std::optional<std::string>> optional_text(std::string_view key) const;
  [[nodiscard]] util::Result<bool> boolean(std::string_view key) const;
  [[nodiscard]] util::Result<std::vector<std::string>> texts(std::string_view key) const;
  [[nodiscard]] util::Result<std::uint64_t> u64(std::string_view key) const;
  [[nodiscard]] util::Result<std::uint32_t> u32(std::string_view key) const;
  [[nodiscard]] util::Result<std::int64_t> i64(std::string_view key) const;
  [[nodiscard]] util::Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
  [[nodiscard]] util::Result<double> f64(std::string_view key) const;
  // Any JSON value, present (null counts as present).
  [[nodiscard]] util::Result<nlohmann::json> value(std::string_view key) const;
  // Any JSON value; missing or null gives none.
  [[nodiscard]] util::Result<std::optional<nlohmann::json>> optional_value(std::string_view key) const;

  // A structured argument read by its type's own reader; the reader's failure text becomes the
  // cause of the argument failure.
  template <class T>
  [[nodiscard]] util::Result<T> read(std::string_view key,
                                     const std::function<util::Result<T>(const nlohmann::json&)>& reader) const {
    UTIL_ASSIGN_OR_RETURN(const nlohmann::json* raw, require(key));
    auto parsed = reader(*raw);
    if (!parsed) return util::fail(invalid(key, parsed.error()));
    return parsed;
  }
  // As read, for an argument that may be missing or null: none then.
  template <class T>
  [[nodiscard]] util::Result<std::optional<T>> optional_read(
      std::string_view key, const std::function<util::Result<T>(const nlohmann::json&)>& reader) const {
    UTIL_ASSIGN_OR_RETURN(const nlohmann::json* raw, find(key));
    if (raw == nullptr || raw->is_null()) return std::optional<T>();
    auto parsed = reader(*raw);
    if (!parsed) return util::fail(invalid(key, parsed.error()));
    return std::optional<T>(*std::move(parsed));
  }

  // The sentence for an argument the command cannot use, from the reader's `cause`, in words a
  // person at the console understands: 'The console was given "{key}" as the text "ten", but it
  // needs a whole number.', 'The console was not given "{key}", which this needs.', or
  // 'The console could not use the "{key}" it was given: {cause}.' for any other cause.
  std::string invalid(std::string_view key, std::string_view cause) const;

 private:
  // The value under `key`: null pointer when missing; fails for a raw-bytes payload.
  util::Result<const nlohmann::json*> find(std::string_view key) const;
  util::Result<const nlohmann::json*> require(std::string_view key) const;
  template <class T>
  util::Result<T> typed(std::string_view key) const;
  template <class T>
  util::Result<std::optional<T>> optional(std::string_view key) const;

  std::string command_;
  std::vector<std::string> declared_;
  nlohmann::json payload_;
};

}  // namespace kernel
