/*
 * Turns JSON values into records, tagged variants, named choices, byte strings and decimals for
 * the section readers. A Fields collects keys with their readers, and its read() then takes either
 * an object by key or an array by position. read_tagged goes through the whole value to find the
 * tag, then hands the variant reader the content and the number of leading array elements to skip,
 * which that reader passes to its own Fields. Names become indexes into tables given by the
 * caller, so the order of those tables matters. The first fault ends the reading and is returned
 * in the Status.
 */
#include "protocol/read_support.h"

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brv_weigh::protocol::internal {
namespace {

// Serves both an object with a second key and an object with none.
constexpr std::string_view kSingleKey = "invalid value: map, expected map with a single key";
constexpr std::string_view kByteStringExpected = R"(escaped text such as "\r\n" or {"hex": "0D0A"})";

// The fault has no position yet; callers that know the place add it through the Input.
Fault message(std::string text) { return Fault{std::move(text), std::nullopt}; }

// `got` leaves out a skipped tag, so it compares directly with `fields`.
Fault invalid_length(std::size_t got, std::string_view expecting, std::size_t fields) {
  return message(fmt::format("invalid length {}, expected {} with {} element{}", got, expecting, fields,
                             fields == 1 ? "" : "s"));
}

// A value whose text broke off while it was being written as null ("nul").
bool broken_null(Input in) { return !in.sound() && in.first_byte() == 'n'; }

// The position is the result that matters, since callers use it as the variant's index. If a name
// were listed twice, the first entry would win.
std::optional<std::size_t> find(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) return k;
  }
  return std::nullopt;
}

// The tag's value: a name, or with `by_index` the variant's index.
Status read_tag_value(Input value, const Tag& tag, std::optional<std::size_t>& chosen) {
  if (value.sound() && value.kind() == json::Kind::string) {
    const std::string_view name = value.node().string();
    chosen = find(tag.names, name);
    // `chosen` is left empty for an unknown name, and the fault is placed at the tag's value.
    if (!chosen) return json::fail(value.fail(json::unknown_variant(name, tag.names).message));
    return {};
  }
  if (tag.by_index && value.sound() && value.kind() == json::Kind::unsigned_integer) {
    const std::uint64_t index = value.node().unsigned_integer();
    // Compared at 64 bits before the cast to size_t, so a huge number cannot wrap into range. With
    // three names, 0 to 2 pass and 3 is refused.
    if (index >= tag.names.size()) {
      return json::fail(value.fail(
          fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", index, tag.names.size())));
    }
    chosen = static_cast<std::size_t>(index);
    return {};
  }
  return json::fail(value.invalid_type("variant identifier"));
}

// Everything but the tag is read whole first, so that syntax, nesting and value faults come in
// text order before any fault of the variant.
Status check_value(Input value) {
  // Content handed on by read_tagged has already been read whole in the outer pass, so a value
  // without a position is not read again.
  if (!value.positioned()) return {};
  nlohmann::json scratch;
  return json::read_any(value, scratch);
}

// The value of a choice that carries nothing, in the one-key object form.
Status read_unit_value(Input value, UnitValue unit) {
  // Null is accepted under either UnitValue; the setting only decides about the empty object.
  if (value.is_null()) return {};
  if (unit == UnitValue::null_or_empty && value.sound() && value.kind() == json::Kind::object) {
    if (auto fault = value.enter(json::Kind::object, "unit")) return json::fail(*std::move(fault));
    // Must come before the size test: an object that broke off right after its brace also has no
    // members and would pass as empty.
    if (!value.node().complete()) return json::fail(value.syntax_fault());
    if (value.node().size() == 0) return {};
  }
  return json::fail(value.invalid_type("unit"));
}

}  // namespace

// --- Fields ---

Fields::Fields(Input in, std::string_view expecting, std::size_t skip) : in_(in), expecting_(expecting), skip_(skip) {}

// The order of the calls is kept, and read_array uses it as the order of the elements.
Fields& Fields::add(std::string_view key, Presence presence, Reader reader) {
  fields_.push_back(Field{key, presence, std::move(reader)});
  return *this;
}

Fields& Fields::required(std::string_view key, Reader reader) {
  return add(key, Presence::required, std::move(reader));
}
Fields& Fields::defaulted(std::string_view key, Reader reader) {
  return add(key, Presence::defaulted, std::move(reader));
}
Fields& Fields::optional(std::string_view key, Reader reader) {
  return add(key, Presence::optional, std::move(reader));
}

// The object path moves the readers out of fields_, so a Fields can be read only once.
Status Fields::read() {
  if (in_.sound() && in_.kind() == json::Kind::array) return read_array();
  json::Record record(in_, expecting_);
  for (Field& field : fields_) {
    switch (field.presence) {
      case Presence::required: record.required(field.key, std::move(field.reader)); break;
      case Presence::defaulted: record.defaulted(field.key, std::move(field.reader)); break;
      case Presence::optional: record.optional(field.key, std::move(field.reader)); break;
    }
  }
  return record.read();
}

// Matches elements to fields by position after passing over `skip_` of them. With a skip of 1,
// three fields and five elements, the first is passed over, three are read, and the fifth gives
// "invalid length 4" against 3 elements.
Status Fields::read_array() {
  if (auto fault = in_.enter(json::Kind::array, expecting_)) return json::fail(*std::move(fault));
  const json::Node array = in_.node();
  std::size_t position = 0;
  std::size_t count = 0;
  for (json::Node child : array.children()) {
    if (position++ < skip_) continue;
    if (count == fields_.size()) {
      // The size of an array that broke off is not its intended one, so the syntax fault is
      // reported instead of a length.
      if (!array.complete()) return json::fail(in_.syntax_fault());
      return json::fail(in_.placed_at_end(invalid_length(array.size() - skip_, expecting_, fields_.size())));
    }
    const Field& field = fields_[count++];
    const Input element = in_.at(child);
    Status status;
    if (field.presence == Presence::optional && element.is_null()) {
      status = {};
    } else if (field.presence == Presence::optional && broken_null(element)) {
      // Reports the broken text itself; the field's reader would see only a value that is not of
      // its type.
      status = json::fail(*element.value_fault());
    } else {
      status = field.reader(element);
    }
    if (!status) return json::fail(in_.placed_in_array(std::move(status).error(), child.end()));
  }
  // Checked before looking for missing fields, so that text cut short is not reported as too few
  // elements.
  if (!array.complete()) return json::fail(in_.syntax_fault());
  // Fields left off the end matter only if one is required. If the last of four is required and
  // two were given, the fault is "invalid length 2", even when the third is defaulted.
  for (std::size_t k = count; k < fields_.size(); ++k) {
    if (fields_[k].presence == Presence::required) {
      return json::fail(in_.placed_at_end(invalid_length(count, expecting_, fields_.size())));
    }
  }
  return {};
}

// --- tagged records ---

Status read_tagged(Input in, std::string_view expecting, const Tag& tag, const VariantReader& read_variant) {
  // Stays empty until the tag is met, which is how a missing or repeated tag is noticed below.
  std::optional<std::size_t> chosen;
  if (in.sound() && in.kind() == json::Kind::array) {
    bool first = true;
    auto status = json::read_sequence(in, expecting, [&](Input element) -> Status {
      if (!first) return check_value(element);
      first = false;
      return read_tag_value(element, tag, chosen);
    });
    if (!status) return status;
    if (!chosen) return json::fail(in.placed_at_end(json::missing_field(tag.key)));
    // The content still holds the tag as its first element, hence a skip of 1.
    return read_variant(*chosen, in.content_without({}), 1);
  }
  // The tag may stand anywhere in the object, so the variant is read only after the whole object
  // has been gone through.
  auto status = json::read_map(in, expecting, [&](std::string_view key, Input value) -> Status {
    if (key != tag.key) return check_value(value);
    if (chosen) return json::fail(in.placed_in_object(json::duplicate_field(tag.key), value.node().key_end()));
    return read_tag_value(value, tag, chosen);
  });
  if (!status) return status;
  if (!chosen) return json::fail(in.placed_at_end(json::missing_field(tag.key)));
  // The tag is taken out of the content, so the variant's record does not meet it as an unknown
  // key and nothing needs skipping.
  return read_variant(*chosen, in.content_without(tag.key), 0);
}

// --- choices ---

Status read_choice(Input in, std::string_view expecting, std::span<const std::string_view> names,
                   std::span<const std::string_view> carries, UnitValue unit, std::size_t& index,
                   const CarriedReader& read_carried) {
  // In the object form the single key is the name and its value is what the choice carries.
  if (in.sound() && in.kind() == json::Kind::object) {
    bool seen = false;
    auto status = json::read_map(in, expecting, [&](std::string_view key, Input value) -> Status {
      const std::size_t key_end = value.node().key_end();
      if (seen) return json::fail(in.placed_in_object(message(std::string(kSingleKey)), key_end));
      seen = true;
      const auto chosen = find(names, key);
      if (!chosen) return json::fail(in.placed_in_object(json::unknown_variant(key, names), key_end));
      index = *chosen;
      // A non-empty entry in `carries` means the name needs a value and describes it, so `carries`
      // must be as long as `names`. `index` is already set here, even if reading the value then
      // fails.
      if (!carries[*chosen].empty()) return read_carried(*chosen, value);
      return read_unit_value(value, unit);
    });
    if (!status) return status;
    if (!seen) return json::fail(in.fail(std::string(kSingleKey)));
    return {};
  }
  std::size_t chosen = 0;
  if (auto status = json::read_enum(in, expecting, names, chosen); !status) return status;
  // A bare name cannot supply a value, so a choice that carries one is refused in this form.
  if (!carries[chosen].empty()) {
    return json::fail(in.fail(fmt::format("invalid type: unit variant, expected {}", carries[chosen])));
  }
  index = chosen;
  return {};
}

Status read_name(Input in, std::string_view expecting, std::span<const std::string_view> names, UnitValue unit,
                 std::size_t& index) {
  // All entries are empty, so no name carries a value and the empty reader passed below is never
  // called.
  const std::vector<std::string_view> nothing(names.size());
  return read_choice(in, expecting, names, nothing, unit, index, {});
}

// --- byte strings, decimals ---

Status read_byte_string(Input in, bytes::Bytes& out) {
  if (in.sound() && in.kind() == json::Kind::string) {
    auto read = bytes::unescape_bytes(in.node().string());
    if (!read) return json::fail(in.fail(std::move(read).error()));
    out = std::move(*read);
    return {};
  }
  if (in.sound() && in.kind() == json::Kind::object) {
    std::optional<std::string> hex;
    auto status = json::read_map(in, kByteStringExpected, [&hex](std::string_view key, Input value) -> Status {
      // The second test refuses a repeated `hex` with the same message as a foreign key.
      if (key != "hex" || hex) {
        return json::fail(value.placed_at_key(message(fmt::format("unexpected key `{}`; only `hex` is allowed", key))));
      }
      return json::read_json(value, hex.emplace());
    });
    if (!status) return status;
    if (!hex) return json::fail(in.placed_at_end(json::missing_field("hex")));
    // The digits are parsed after the object has been read to its end, so faults in its text come
    // first. `out` changes only on success.
    auto read = bytes::parse_hex_bytes(*hex);
    if (!read) return json::fail(in.fail(std::move(read).error()));
    out = std::move(*read);
    return {};
  }
  return json::fail(in.invalid_type(kByteStringExpected));
}

// A JSON number is refused, so the value is parsed from the digits as written and does not pass
// through floating point.
Status read_decimal(Input in, Decimal& out) {
  if (!in.sound() || in.kind() != json::Kind::string) return json::fail(in.invalid_type("a decimal number in a string"));
  auto read = Decimal::parse(in.node().string());
  if (!read) return json::fail(in.fail(std::move(read).error()));
  out = *read;
  return {};
}

}  // namespace brv_weigh::protocol::internal
