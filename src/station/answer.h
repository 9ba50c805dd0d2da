// File: station/answer.h
//
// Reading a body the organization's server sent. Every answer of the server (station requests,
// uploads, setups, people, notifications, the canvas service, refinery and unit wall) is read here
// and nowhere else, in one pass by the bounded reader (json/bounded.h) within the strict reader's
// nesting limit: a body nested deeper, holding far more values than any answer of the server holds
// or than its size allows, or larger than the HTTP client takes (station/http.h: kMaxAnswerBytes)
// reads as no JSON at all. So no value read from an answer is ever deeper than the reader's limit,
// and copying or destroying one never recurses far.
//
// Thread safety: pure functions.
//
//   const nlohmann::json body = station::answer_json(answer.body);   // null: nothing usable
//   if (body.is_object()) ...
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace station {

// The most values and keys (scalars, arrays, objects and member names, each counted once) one
// answer may hold, whatever its size.
inline constexpr std::size_t kMaxAnswerItems = 1'000'000;

// The body as JSON: null when it is absent, empty, not JSON, nested as deep as the reader's limit
// (json::Limits::max_depth) or deeper, or holds more than kMaxAnswerItems values and keys. In an object a
// member given twice counts by its last occurrence.
nlohmann::json answer_json(const std::optional<std::string>& body);
// The same for a text at hand (a stored copy of an answer).
nlohmann::json answer_json_text(std::string_view body);

// The text of the member `data` of an answer's top-level object, exactly as the server wrote it
// (the later one when it is given twice), for a reader that must see what a map of the answer
// hides: a key given twice inside it. None when the body is no object or has no `data`. Read with
// the strict reader (json/document.h), within the same bounds as answer_json.
std::optional<std::string> answer_data_text(const std::optional<std::string>& body);

}  // namespace station
