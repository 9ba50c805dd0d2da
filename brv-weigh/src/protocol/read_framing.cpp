// Reading the `framing` section. Unlike the other records it is read whole into a map first (a
// repeated key keeps its last value); its three common keys are taken out of the map, then the
// rest is read as the method tagged by `method`, so the common keys never count as keys of a
// method.
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "protocol/names.h"
#include "protocol/sections.h"

namespace brv_weigh::protocol::internal {
namespace {

using framing::FramingConfig;
using framing::FramingMethod;

// Takes `key` out of `map` and reads it; a fault is "`{key}`: {reader's text}".
Status take_common(nlohmann::json& map, const std::string& key, const Reader& reader) {
  const auto found = map.find(key);
  if (found == map.end()) return {};
  auto status = json::read_from_value(*found, reader);
  map.erase(found);
  if (!status) return json::fail(Fault{fmt::format("`{}`: {}", key, status.error().message), std::nullopt});
  return {};
}

// "raw" has no keys of its own: anything beside `method` is named, in byte order of the keys.
Status refuse_raw_extras(const nlohmann::json& map) {
  const auto method = map.find("method");
  if (map.size() < 2 || method == map.end() || !method->is_string() || method->get_ref<const std::string&>() != "raw") {
    return {};
  }
  std::string keys;
  for (const auto& [key, value] : map.items()) {
    if (key == "method") continue;
    if (!keys.empty()) keys += ", ";
    keys += key;
  }
  return json::fail(Fault{fmt::format("unknown field(s) for method `raw`: {}", keys), std::nullopt});
}

Reader byte_string(bytes::Bytes& out) {
  return [&out](Input in) { return read_byte_string(in, out); };
}

Reader optional_byte_string(std::optional<bytes::Bytes>& out) {
  return [&out](Input in) { return read_byte_string(in, out.emplace()); };
}

Status read_method(std::size_t variant, Input content, FramingMethod& out) {
  switch (static_cast<FramingMethod::Kind>(variant)) {
    case FramingMethod::Kind::Delimiter: {
      FramingMethod::Delimiter method;
      auto status = json::Record(content, "struct variant FramingMethod::Delimiter")
                        .required("delimiter", byte_string(method.delimiter))
                        .defaulted("keep_delimiter", method.keep_delimiter)
                        .read();
      out = std::move(method);
      return status;
    }
    case FramingMethod::Kind::StxEtx: {
      FramingMethod::StxEtx method;
      auto status = json::Record(content, "struct variant FramingMethod::StxEtx")
                        .defaulted("stx", method.stx)
                        .defaulted("etx", method.etx)
                        .defaulted("trailer_len", method.trailer_len)
                        .read();
      out = method;
      return status;
    }
    case FramingMethod::Kind::FixedLength: {
      FramingMethod::FixedLength method;
      auto status = json::Record(content, "struct variant FramingMethod::FixedLength")
                        .required("length", method.length)
                        .optional("start", optional_byte_string(method.start))
                        .read();
      out = std::move(method);
      return status;
    }
    case FramingMethod::Kind::LengthPrefixed: {
      FramingMethod::LengthPrefixed method;
      auto status = json::Record(content, "struct variant FramingMethod::LengthPrefixed")
                        .optional("start", optional_byte_string(method.start))
                        .required("length_offset", method.length_offset)
                        .required("length_size", method.length_size)
                        .defaulted("big_endian", method.big_endian)
                        .defaulted("length_adjust", method.length_adjust)
                        .read();
      out = std::move(method);
      return status;
    }
    case FramingMethod::Kind::StartEnd: {
      FramingMethod::StartEnd method;
      auto status = json::Record(content, "struct variant FramingMethod::StartEnd")
                        .required("start", byte_string(method.start))
                        .required("end", byte_string(method.end))
                        .read();
      out = std::move(method);
      return status;
    }
    case FramingMethod::Kind::SilenceGap: {
      FramingMethod::SilenceGap method;
      auto status = json::Record(content, "struct variant FramingMethod::SilenceGap").required("gap_ms", method.gap_ms).read();
      out = method;
      return status;
    }
    case FramingMethod::Kind::Raw:
      out = FramingMethod::Raw{};
      return json::Record(content, "unit variant FramingMethod::Raw").read();
  }
  return {};
}

}  // namespace

Status read_framing(Input in, FramingConfig& out) {
  if (auto fault = in.enter(json::Kind::object, "struct FramingConfig")) return json::fail(*std::move(fault));
  nlohmann::json map;
  if (auto status = json::read_any(in, map, json::RepeatedKeys::keep_last); !status) return status;

  if (auto status = take_common(map, "max_frame_len", scalar(out.max_frame_len)); !status) return status;
  if (auto status = take_common(map, "max_buffer_len", scalar(out.max_buffer_len)); !status) return status;
  const Reader timeout = [&out](Input value) -> Status {
    if (value.is_null()) return {};
    return json::read_json(value, out.frame_timeout_ms.emplace());
  };
  if (auto status = take_common(map, "frame_timeout_ms", timeout); !status) return status;
  if (auto status = refuse_raw_extras(map); !status) return status;

  return json::read_from_value(map, [&out](Input section) {
    return json::read_tagged(section, "internally tagged enum FramingMethod", "method", kFramingMethodNames,
                             [&out](std::size_t variant, Input content) { return read_method(variant, content, out.method); });
  });
}

}  // namespace brv_weigh::protocol::internal
