#include "json/write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_unsigned(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_signed(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += number_text(value);
}

enum class Order { sorted, as_held };

template <class J>
void append_scalar(std::string& out, const J& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_unsigned:
      append_unsigned(out, value.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_integer:
      append_signed(out, value.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      append_number(out, value.template get<double>());
      break;
    case nlohmann::json::value_t::string:
      append_string(out, value.template get_ref<const typename J::string_t&>());
      break;
    case nlohmann::json::value_t::binary: {
      // Not produced by the console; written as the array of its bytes.
      out += '[';
      bool first = true;
      for (std::uint8_t byte : value.get_binary()) {
        if (!first) out += ',';
        first = false;
        append_unsigned(out, byte);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      break;
  }
}

// The members of an object in the order to write them.
template <class J>
std::vector<std::pair<const std::string*, const J*>> members(const J& object, Order order) {
  std::vector<std::pair<const std::string*, const J*>> list;
  list.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) list.emplace_back(&it.key(), &it.value());
  if (order == Order::sorted) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return std::string_view(*a.first) < std::string_view(*b.first);
    });
  }
  return list;
}

template <class J>
void write_compact(std::string& out, const J& value, Order order) {
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      write_compact(out, element, order);
    }
    out += ']';
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : members(value, order)) {
      if (!first) out += ',';
      first = false;
      append_string(out, *key);
      out += ':';
      write_compact(out, *member, order);
    }
    out += '}';
  } else {
    append_scalar(out, value);
  }
}

void new_line(std::string& out, std::size_t level, std::size_t indent) {
  out += '\n';
  out.append(level * indent, ' ');
}

template <class J>
void write_pretty(std::string& out, const J& value, std::size_t level, std::size_t indent) {
  if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      new_line(out, level + 1, indent);
      write_pretty(out, element, level + 1, indent);
    }
    new_line(out, level, indent);
    out += ']';
  } else if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ',';
      first = false;
      new_line(out, level + 1, indent);
      append_string(out, it.key());
      out += ": ";
      write_pretty(out, it.value(), level + 1, indent);
    }
    new_line(out, level, indent);
    out += '}';
  } else {
    append_scalar(out, value);
  }
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    const char* escape = nullptr;
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\b': escape = "\\b"; break;
      case '\t': escape = "\\t"; break;
      case '\n': escape = "\\n"; break;
      case '\f': escape = "\\f"; break;
      case '\r': escape = "\\r"; break;
      default:
        if (c >= 0x20) continue;
    }
    out.append(text.substr(run, k - run));
    run = k + 1;
    if (escape != nullptr) {
      out += escape;
    } else {
      out += "\\u00";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string out;
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0) return out + "0.0";

  // The shortest digits that read back (to_chars gives the same digits as Ryu) and the decimal
  // exponent of the first one.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent10 = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent10);

  const int length = static_cast<int>(digits.size());
  const int kk = exponent10 + 1;  // 10^(kk-1) <= value < 10^kk
  if (length <= kk && kk <= 16) {
    // 1234e7 -> 12340000000.0
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    // 1234e-2 -> 12.34
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // 1234e-6 -> 0.001234
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // 1234e30 -> 1.234e33; 1e30
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    append_signed(out, kk - 1);
  }
  return out;
}

std::string canonical(const nlohmann::json& value) {
  std::string out;
  write_compact(out, value, Order::sorted);
  return out;
}

std::string canonical(const nlohmann::ordered_json& value) {
  std::string out;
  write_compact(out, value, Order::sorted);
  return out;
}

std::string compact(const nlohmann::ordered_json& value) {
  std::string out;
  write_compact(out, value, Order::as_held);
  return out;
}

std::string pretty(const nlohmann::json& value, std::size_t indent) {
  std::string out;
  write_pretty(out, value, 0, indent);
  return out;
}

std::string pretty(const nlohmann::ordered_json& value, std::size_t indent) {
  std::string out;
  write_pretty(out, value, 0, indent);
  return out;
}

}  // namespace json
