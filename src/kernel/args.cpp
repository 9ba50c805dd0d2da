#include "kernel/args.h"

#include <fmt/format.h>

#include <algorithm>

#include "json/read.h"

namespace kernel {

Args::Args(std::string command, std::vector<std::string> declared, nlohmann::json payload)
    : command_(std::move(command)), declared_(std::move(declared)), payload_(std::move(payload)) {}

std::string Args::invalid(std::string_view key, std::string_view cause) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

util::Result<const nlohmann::json*> Args::find(std::string_view key) const {
  if (std::find(declared_.begin(), declared_.end(), key) == declared_.end())
    return util::fail(fmt::format("command {} reads the undeclared key {}", command_, key));
  if (!payload_.is_object())
    return util::fail(invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                               command_, key)));
  auto it = payload_.find(key);
  return it == payload_.end() ? nullptr : &*it;
}

util::Result<const nlohmann::json*> Args::require(std::string_view key) const {
  auto found = find(key);
  if (found && *found == nullptr)
    return util::fail(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  return found;
}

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
  return *v;
}

util::Result<std::optional<nlohmann::json>> Args::optional_value(std::string_view key) const {
  UTIL_ASSIGN_OR_RETURN(auto v, find(key));
  if (v == nullptr || (v)->is_null()) return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>{*v};
}

}  // namespace kernel
