// File: canvas/document.h
//
// A lot canvas as the console keeps it: the flow document (`FlowDoc`: the flow's own object, its
// cards and its connections) and the eight kinds of change the canvas application sends
// ("node.add", "node.move", "node.update", "node.remove", "edge.add", "edge.update",
// "edge.remove", "flow.rename"). `apply_change` checks one change against a document and applies
// it in place, answering what was done (the payload the history keeps) and the changes that undo
// it (the inverse), or a refusal with an HTTP-like status and one sentence.
//
// Every JSON object here is an nlohmann::json: members sorted by key in byte order, so any text
// written from a document, a payload or a change is in key order. Positions, bend points and
// quantities are stored as floating-point numbers; a value that is not finite is written as null.
//
// Thread safety: pure functions over the values they are given; no clock is read (the caller
// passes `now`).
//
//   canvas::FlowDoc doc = *canvas::FlowDoc::from_value(stored);
//   auto applied = canvas::apply_change(doc, change, actor, now);
//   if (!applied) return answer(applied.error());   // doc is unchanged
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace canvas {

using nlohmann::json;

// A refusal: `status` 400 a bad change, 404 the card or connection is gone, 409 a conflict (the lot
// card, a closed canvas, history that needs the server); other statuses come from the server.
struct CanvasError {
  std::uint16_t status = 400;
  std::string message;
  bool operator==(const CanvasError&) const = default;
};

template <class T>
using CanvasResult = std::expected<T, CanvasError>;

inline std::unexpected<CanvasError> refuse(std::uint16_t status, std::string message) {
  return std::unexpected(CanvasError{status, std::move(message)});
}

// {"success": false, "message", "status"}: how a refusal is answered to the canvas application.
json error_json(const CanvasError& error);

// The compact JSON text of `value` (members in key order, no spaces; bad UTF-8 replaced).
std::string compact(const json& value);

// Whether `item` is an object whose member `key` is the JSON string `text`.
bool has_string_member(const json& item, std::string_view key, std::string_view text);

struct FlowDoc {
  json flow = json::object();  // the canvas's own properties
  std::vector<json> nodes;     // the cards, in canvas order
  std::vector<json> edges;     // the connections, in canvas order

  // {"edges", "flow", "nodes"}.
  json to_value() const;
  // A JSON object whose "flow" is an object; "nodes" and "edges" are taken when they are arrays
  // (else empty); other members are dropped. None for anything else.
  static std::optional<FlowDoc> from_value(const json& value);
  // The same from JSON text; none when the text is not JSON.
  static std::optional<FlowDoc> from_text(std::string_view text);
  // The compact text of to_value().
  std::string to_text() const;
  bool operator==(const FlowDoc&) const = default;
};

// What an applied change did: the normalised change as stored, and the changes that undo it when
// applied in order right after it.
struct AppliedChange {
  json payload = json::object();
  std::vector<json> inverse;
};

// The flow object's "version" as a signed 64-bit integer: a JSON integer in range as it is; a
// missing member, a larger integer, a float or any other value count as 0.
std::int64_t flow_version(const json& flow);

// Checks `change` against `doc` and applies it in place. `actor` becomes a new card's
// "created_by", `now` (UTC Unix seconds) its "created_at". On a refusal `doc` is left exactly as it
// was: every check comes before the first change to it.
CanvasResult<AppliedChange> apply_change(FlowDoc& doc, const json& change, const json& actor, std::int64_t now);

// The field readers every kind shares. Each takes the change's member (null pointer: absent).
namespace fields {

// Absent, null, false and numbers equal to zero give ""; a string itself; true "true"; another
// number its JSON text; an array or object its compact JSON text.
std::string field_text(const json* member);
// Trimmed text of 1 to `limit` characters; "Each {what} needs an id of up to 40 characters."
CanvasResult<std::string> required_id(const json* member, std::string_view what, std::size_t limit);
// Trimmed text of at most `limit` characters (empty allowed); "Keep the {what} under {limit} characters."
CanvasResult<std::string> bounded_text(const json* member, std::size_t limit, std::string_view what);
// A JSON number, or a string reading as a decimal floating-point number; "The {what} must be a number."
CanvasResult<double> number_field(const json* member, std::string_view what);
// null when empty, else the text (at most 40 characters).
CanvasResult<json> handle_name(const json* member, std::string_view what);
// None for absent, null or ""; else a finite number not below zero, rounded to three decimals.
CanvasResult<std::optional<double>> quantity_field(const json* member);
// "kg" when empty; else one of kg, g, t, l, pcs after trimming and lower-casing.
CanvasResult<std::string> unit_field(const json* member);
// Reads `text` as a decimal floating-point number (sign, digits, fraction, exponent, or inf,
// infinity, nan in any case); none otherwise.
std::optional<double> read_decimal(std::string_view text);

}  // namespace fields

}  // namespace canvas
