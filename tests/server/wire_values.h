// Small readings of uploaded JSON values that the server's record keepers share.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace test_server::wire {

// A text member as text; null as empty; anything else as its JSON text.
inline std::string text_of(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

// A weight rounded to a millionth, so sums of uploaded figures compare as written.
inline double fine(double value) { return std::round(value * 1e6) / 1e6; }

// A server code: the prefix and the number in at least four digits ("L-0101").
inline std::string numbered(const char* prefix, std::uint64_t id) {
  char code[32];
  std::snprintf(code, sizeof code, "%s%04llu", prefix, static_cast<unsigned long long>(id));
  return code;
}

// The array member `key` of `object`, made (or put in place of what is not an array) when missing.
inline nlohmann::json& list_in(nlohmann::json& object, const char* key) {
  if (!object.contains(key) || !object[key].is_array()) object[key] = nlohmann::json::array();
  return object[key];
}

}  // namespace test_server::wire
