/*
 * Turns weight locks into JSON and back: alone, as a stored list, and as journal entries replayed
 * over that list. Reading goes through one table of keys and a set of `read` overloads picked by
 * the field's C++ type, so the object and the array form share the same checks. Reading a list or
 * a journal is all or nothing, since one bad element empties the result. The order of `kKeys`, the
 * indexes in `fields` and the order in `to_json` have to agree.
 */
#include "serial/locked_weight.h"

#include <algorithm>
#include <array>
#include <optional>
#include <fmt/format.h>

namespace serial {

namespace {

using Json = nlohmann::json;

// A key's position is its index in `fields` and its place in the array form, so index 3 is
// `offset_ms` in both. The table's size is also the exact length an array must have.
constexpr std::array<std::string_view, 15> kKeys = {
    "weight",     "unit",      "at",  "offset_ms", "lock_id",     "value",           "value_unit",     "mode",
    "raw",        "device_id", "config_hash", "legal_for_trade", "operator_id", "indicator_tare", "indicator_gross"};

util::Status wrong(std::string_view key, std::string_view expected) {
  return util::fail(fmt::format("`{}` must be {}", key, expected));
}

util::Status read(std::string_view key, const Json& in, double& out) {
  if (!in.is_number()) return wrong(key, "a number");
  out = in.get<double>();
  return util::ok();
}

util::Status read(std::string_view key, const Json& in, std::uint64_t& out) {
  // Parsed from text, 5 passes, while -5 and 5.0 are refused rather than converted.
  if (!in.is_number_unsigned()) return wrong(key, "an unsigned integer");
  out = in.get<std::uint64_t>();
  return util::ok();
}

util::Status read(std::string_view key, const Json& in, std::string& out) {
  if (!in.is_string()) return wrong(key, "text");
  out = in.get<std::string>();
  return util::ok();
}

util::Status read(std::string_view key, const Json& in, bool& out) {
  if (!in.is_boolean()) return wrong(key, "true or false");
  out = in.get<bool>();
  return util::ok();
}

// A null clears the field. Any other value goes through the overload for T, so a wrong type is
// still refused, and `out` then keeps what it held.
template <class T>
util::Status read(std::string_view key, const Json& in, std::optional<T>& out) {
  if (in.is_null()) {
    out.reset();
    return util::ok();
  }
  T value{};
  UTIL_RETURN_IF_ERROR(read(key, in, value));
  out = std::move(value);
  return util::ok();
}

// Reads field `index` from `in` (absent: keep the default unless it is required).
template <class Get>
util::Status fields(LockedWeight& lock, Get&& get) {
  // An absent field differs from a JSON null: a missing `mode` keeps its default, while a null
  // `mode` is refused because it is not text.
  auto one = [&](std::size_t index, auto& field, bool required) -> util::Status {
    const Json* value = get(index);
    if (!value) return required ? util::fail(fmt::format("missing field `{}`", kKeys[index])) : util::ok();
    return read(kKeys[index], *value, field);
  };
  // The indexes are tied to `kKeys` by hand. Swapping two of the same type, such as 13 and 14,
  // would compile and read each value into the wrong field.
  UTIL_RETURN_IF_ERROR(one(0, lock.weight, true));
  UTIL_RETURN_IF_ERROR(one(1, lock.unit, true));
  UTIL_RETURN_IF_ERROR(one(2, lock.at, true));
  UTIL_RETURN_IF_ERROR(one(3, lock.offset_ms, false));
  UTIL_RETURN_IF_ERROR(one(4, lock.lock_id, false));
  UTIL_RETURN_IF_ERROR(one(5, lock.value, false));
  UTIL_RETURN_IF_ERROR(one(6, lock.value_unit, false));
  UTIL_RETURN_IF_ERROR(one(7, lock.mode, false));
  UTIL_RETURN_IF_ERROR(one(8, lock.raw, false));
  UTIL_RETURN_IF_ERROR(one(9, lock.device_id, false));
  UTIL_RETURN_IF_ERROR(one(10, lock.config_hash, false));
  UTIL_RETURN_IF_ERROR(one(11, lock.legal_for_trade, false));
  UTIL_RETURN_IF_ERROR(one(12, lock.operator_id, false));
  UTIL_RETURN_IF_ERROR(one(13, lock.indicator_tare, false));
  UTIL_RETURN_IF_ERROR(one(14, lock.indicator_gross, false));
  return util::ok();
}

template <class T>
nlohmann::ordered_json optional_value(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// The ordered JSON type keeps the order of insertion, so the sequence of these lines is the key
// order of the written text.
nlohmann::ordered_json to_json(const LockedWeight& lock) {
  nlohmann::ordered_json out;
  out["weight"] = lock.weight;
  out["unit"] = lock.unit;
  out["at"] = lock.at;
  out["offset_ms"] = lock.offset_ms;
  out["lock_id"] = lock.lock_id;
  out["value"] = lock.value;
  out["value_unit"] = lock.value_unit;
  out["mode"] = lock.mode;
  out["raw"] = lock.raw;
  out["device_id"] = lock.device_id;
  out["config_hash"] = lock.config_hash;
  out["legal_for_trade"] = lock.legal_for_trade;
  out["operator_id"] = optional_value(lock.operator_id);
  out["indicator_tare"] = optional_value(lock.indicator_tare);
  out["indicator_gross"] = optional_value(lock.indicator_gross);
  return out;
}

util::Result<LockedWeight> locked_weight_from_json(const nlohmann::json& value) {
  LockedWeight lock;
  if (value.is_object()) {
    UTIL_RETURN_IF_ERROR(fields(lock, [&](std::size_t index) -> const Json* {
      const auto it = value.find(std::string(kKeys[index]));
      return it == value.end() ? nullptr : &*it;
    }));
    return lock;
  }
  if (value.is_array()) {
    if (value.size() != kKeys.size()) {
      return util::fail(fmt::format("a weight lock needs {} values, got {}", kKeys.size(), value.size()));
    }
    // The size check above makes each index valid, so this getter never answers null and the
    // defaults of the object form do not apply to arrays.
    UTIL_RETURN_IF_ERROR(fields(lock, [&](std::size_t index) -> const Json* { return &value[index]; }));
    return lock;
  }
  return util::fail(std::string("a weight lock must be an object or an array"));
}

std::string issued_locks_text(const std::vector<IssuedLock>& locks) {
  try {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [issued_ms, lock] : locks) list.push_back(nlohmann::ordered_json::array({issued_ms, to_json(lock)}));
    return list.dump();
  } catch (...) {  // text that cannot be written (invalid UTF-8) stores an empty list
    return "[]";
  }
}

namespace {

// The list from its text; none when the text or any element cannot be read.
std::optional<std::vector<IssuedLock>> list_from_text(std::string_view text) {
  // With exceptions turned off, text that does not parse gives a discarded value, which is not an
  // array and so is refused by the next line.
  const Json list = Json::parse(text, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<IssuedLock> locks;
  for (const Json& pair : list) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned()) return std::nullopt;
    auto lock = locked_weight_from_json(pair[1]);
    if (!lock) return std::nullopt;
    locks.emplace_back(pair[0].get<std::uint64_t>(), std::move(*lock));
  }
  return locks;
}

}  // namespace

// A caller cannot tell an unreadable list from an empty one here. `issued_locks_replayed` has to,
// so it calls `list_from_text` itself.
std::vector<IssuedLock> issued_locks_from_text(const std::optional<std::string>& text) {
  if (!text) return {};
  return list_from_text(*text).value_or(std::vector<IssuedLock>{});
}

namespace {

constexpr std::string_view kIssue = "issue";
constexpr std::string_view kTake = "take";

// The fallback has 0 elements where a replay needs 3, so it costs more than this one change: it
// makes the whole replayed list empty.
std::string entry_text(std::string_view kind, const IssuedLock& pair) {
  try {
    return nlohmann::ordered_json::array({kind, pair.first, to_json(pair.second)}).dump();
  } catch (...) {  // a lock that cannot be written: an entry no replay reads, so nothing wrong comes back
    return "[]";
  }
}

}  // namespace

std::string issued_lock_entry(const IssuedLock& issued) { return entry_text(kIssue, issued); }

std::string taken_lock_entry(const IssuedLock& taken) { return entry_text(kTake, taken); }

std::vector<IssuedLock> issued_locks_replayed(const std::optional<std::string>& list,
                                              const std::vector<std::string>& entries) {
  std::vector<IssuedLock> locks;
  // With no stored list the replay starts from nothing and the entries still count. With an
  // unreadable one it stops, because the entries only record changes to that list.
  if (list) {
    auto kept = list_from_text(*list);
    if (!kept) return {};
    locks = std::move(*kept);
  }
  for (const std::string& text : entries) {
    const Json entry = Json::parse(text, nullptr, false);
    if (!entry.is_array() || entry.size() != 3 || !entry[0].is_string() || !entry[1].is_number_unsigned()) return {};
    auto lock = locked_weight_from_json(entry[2]);
    if (!lock) return {};
    IssuedLock pair{entry[1].get<std::uint64_t>(), std::move(*lock)};
    const auto& kind = entry[0].get_ref<const std::string&>();
    if (kind == kIssue) {
      locks.push_back(std::move(pair));
    } else if (kind == kTake) {
      // The match needs the same issue time and an equal lock, and one pair at most is removed.
      // Issue A, issue B, take A leaves B; a take that matches nothing changes nothing.
      if (const auto it = std::ranges::find(locks, pair); it != locks.end()) locks.erase(it);
    } else {
      // An entry of another kind cannot be applied, and skipping it could leave a used lock in the
      // list.
      return {};
    }
  }
  return locks;
}

}  // namespace serial
