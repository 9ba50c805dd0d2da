// Reading the `framing` section. Unlike the other records it is read whole first into a map from
// key to value (a repeated key of the section keeps its last value; nested objects keep the
// usual rules); its three common keys are taken out of the map, then the rest is read as the
// method named by `method`, in byte order of the keys, so the common keys never count as keys of
// a method. Every fault but those of the syntax, nesting and number ranges (met while the section
// is first read) is found after the section and has no position of its own.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "protocol/names.h"
#include "protocol/sections.h"

namespace brv_weigh::protocol::internal {
namespace {

using framing::FramingConfig;
using framing::FramingMethod;

// The section's members in byte order of the keys, each without a position of its own.
using Members = std::map<std::string, Input, std::less<>>;

Status read_members(Input in, Members& out) {
  return json::read_map(in, "struct FramingConfig", [&out](std::string_view key, Input value) -> Status {
    if (value.positioned()) {
      nlohmann::json scratch;
      if (auto status = json::read_any(value, scratch); !status) return status;
    }
    out.insert_or_assign(std::string(key), value.content_without({}));
    return {};
  });
}

Fault unpositioned(std::string message) { return Fault{std::move(message), std::nullopt}; }

// Takes `key` out of `members` and reads it; a fault is "`{key}`: {reader's text}".
Status take_common(Members& members, std::string_view key, const Reader& reader) {
  const auto found = members.find(key);
  if (found == members.end()) return {};
  const Input value = found->second;
  members.erase(found);
  if (auto status = reader(value); !status) {
    return json::fail(unpositioned(fmt::format("`{}`: {}", key, status.error().message)));
  }
  return {};
}

bool is_text(Input value, std::string_view text) {
  return value.sound() && value.kind() == json::Kind::string && value.node().string() == text;
}

// "raw" has no keys of its own: anything beside `method` is named, in byte order of the keys.
Status refuse_raw_extras(const Members& members) {
  const auto method = members.find("method");
  if (members.size() < 2 || method == members.end() || !is_text(method->second, "raw")) return {};
  std::string keys;
  for (const auto& [key, value] : members) {
    if (key == "method") continue;
    if (!keys.empty()) keys += ", ";
    keys += key;
  }
  return json::fail(unpositioned(fmt::format("unknown field(s) for method `raw`: {}", keys)));
}

// The keys of one method, read from the members other than `method` with the record rules:
// an unknown key, then a refused value, in key order; then the first missing required key.
class MethodKeys {
 public:
  MethodKeys& required(std::string_view key, Reader reader) { return add(key, Presence::required, std::move(reader)); }
  MethodKeys& defaulted(std::string_view key, Reader reader) { return add(key, Presence::defaulted, std::move(reader)); }
  template <class T>
  MethodKeys& required(std::string_view key, T& out) {
    return required(key, scalar(out));
  }
  template <class T>
  MethodKeys& defaulted(std::string_view key, T& out) {
    return defaulted(key, scalar(out));
  }
  // May be absent or null.
  MethodKeys& optional(std::string_view key, Reader reader) { return add(key, Presence::optional, std::move(reader)); }

  Status read(const Members& members) const {
    std::vector<bool> seen(keys_.size(), false);
    for (const auto& [key, value] : members) {
      if (key == "method") continue;
      std::size_t index = 0;
      while (index < keys_.size() && keys_[index].name != key) ++index;
      if (index == keys_.size()) return json::fail(json::unknown_field(key, names_));
      seen[index] = true;
      if (keys_[index].presence == Presence::optional && value.is_null()) continue;
      if (auto status = keys_[index].reader(value); !status) return status;
    }
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      if (keys_[k].presence == Presence::required && !seen[k]) return json::fail(json::missing_field(keys_[k].name));
    }
    return {};
  }

 private:
  enum class Presence { required, defaulted, optional };
  struct Key {
    std::string_view name;
    Presence presence;
    Reader reader;
  };
  MethodKeys& add(std::string_view name, Presence presence, Reader reader) {
    keys_.push_back(Key{name, presence, std::move(reader)});
    names_.push_back(name);
    return *this;
  }
  std::vector<Key> keys_;
  std::vector<std::string_view> names_;
};

Reader byte_string(bytes::Bytes& out) {
  return [&out](Input in) { return read_byte_string(in, out); };
}

Reader optional_byte_string(std::optional<bytes::Bytes>& out) {
  return [&out](Input in) { return read_byte_string(in, out.emplace()); };
}

Status read_method(std::size_t variant, const Members& members, FramingMethod& out) {
  switch (static_cast<FramingMethod::Kind>(variant)) {
    case FramingMethod::Kind::Delimiter: {
      FramingMethod::Delimiter method;
      auto status = MethodKeys()
                        .required("delimiter", byte_string(method.delimiter))
                        .defaulted("keep_delimiter", method.keep_delimiter)
                        .read(members);
      out = std::move(method);
      return status;
    }
    case FramingMethod::Kind::StxEtx: {
      FramingMethod::StxEtx method;
      auto status = MethodKeys()
                        .defaulted("stx", method.stx)
                        .defaulted("etx", method.etx)
                        .defaulted("trailer_len", method.trailer_len)
                        .read(members);
      out = method;
      return status;
    }
    case FramingMethod::Kind::FixedLength: {
      FramingMethod::FixedLength method;
      auto status = MethodKeys()
                        .required("length", method.length)
                        .optional("start", optional_byte_string(method.start))
                        .read(members);
      out = std::move(method);
      return status;
    }
    case FramingMethod::Kind::LengthPrefixed: {
      FramingMethod::LengthPrefixed method;
      auto status = MethodKeys()
                        .optional("start", optional_byte_string(method.start))
                        .required("length_offset", method.length_offset)
                        .required("length_size", method.length_size)
                        .defaulted("big_endian", method.big_endian)
                        .defaulted("length_adjust", method.length_adjust)
                        .read(members);
      out = std::move(method);
      return status;
    }
    case FramingMethod::Kind::StartEnd: {
      FramingMethod::StartEnd method;
      auto status = MethodKeys()
                        .required("start", byte_string(method.start))
                        .required("end", byte_string(method.end))
                        .read(members);
      out = std::move(method);
      return status;
    }
    case FramingMethod::Kind::SilenceGap: {
      FramingMethod::SilenceGap method;
      auto status = MethodKeys().required("gap_ms", method.gap_ms).read(members);
      out = method;
      return status;
    }
    case FramingMethod::Kind::Raw:
      out = FramingMethod::Raw{};
      return MethodKeys().read(members);
  }
  return {};
}

// The method `method` names.
Status read_method_name(const Members& members, std::size_t& variant) {
  const auto method = members.find("method");
  if (method == members.end()) return json::fail(json::missing_field("method"));
  const Input value = method->second;
  if (!value.sound() || value.kind() != json::Kind::string) return json::fail(value.invalid_type("variant identifier"));
  const std::string_view name = value.node().string();
  for (variant = 0; variant < std::size(kFramingMethodNames); ++variant) {
    if (kFramingMethodNames[variant] == name) return {};
  }
  return json::fail(json::unknown_variant(name, kFramingMethodNames));
}

}  // namespace

Status read_framing(Input in, FramingConfig& out) {
  Members members;
  if (auto status = read_members(in, members); !status) return status;

  if (auto status = take_common(members, "max_frame_len", scalar(out.max_frame_len)); !status) return status;
  if (auto status = take_common(members, "max_buffer_len", scalar(out.max_buffer_len)); !status) return status;
  const Reader timeout = [&out](Input value) -> Status {
    if (value.is_null()) return {};
    return json::read_json(value, out.frame_timeout_ms.emplace());
  };
  if (auto status = take_common(members, "frame_timeout_ms", timeout); !status) return status;
  if (auto status = refuse_raw_extras(members); !status) return status;

  std::size_t variant = 0;
  if (auto status = read_method_name(members, variant); !status) return status;
  return read_method(variant, members, out.method);
}

}  // namespace brv_weigh::protocol::internal
