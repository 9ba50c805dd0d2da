#include "station/answer.h"

#include "json/bounded.h"
#include "json/document.h"
#include "station/http.h"

namespace station {
namespace {

// Counts the values and keys of a JSON text and its deepest nesting without building anything; strings
// are skipped with their escapes. False when either bound is passed. Texts that are not JSON
// pass here and are refused by the reader.
bool within_bounds(std::string_view text, std::size_t max_values, std::size_t max_depth) {
  std::size_t values = 0;
  std::size_t depth = 0;
  bool in_value = false;  // inside a scalar that is not a string (a number, true, false, null)
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '"': {
        ++values;  // keys too: counting more is safe
        for (++i; i < text.size() && text[i] != '"'; ++i)
          if (text[i] == '\\') ++i;
        in_value = false;
        break;
      }
      case '[':
      case '{':
        ++values;
        if (++depth >= max_depth) return false;
        in_value = false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        in_value = false;
        break;
      case ',':
      case ':':
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        in_value = false;
        break;
      default:
        if (!in_value) ++values;
        in_value = true;
        break;
    }
    if (values > max_values) return false;
  }
  return true;
}

}  // namespace

nlohmann::json answer_json_text(std::string_view body) {
  const json::Limits limits{.max_bytes = kMaxAnswerBytes};
  if (body.empty() || body.size() > limits.max_bytes) return nullptr;
  if (!within_bounds(body, kMaxAnswerItems, limits.max_depth)) return nullptr;
  // Read in one pass straight into the value, its values bounded by the body's size too.
  auto read = json::read_bounded(
      body, json::ValueBudget{.max_depth = limits.max_depth, .max_values = kMaxAnswerItems, .keep_last_repeated = true});
  if (!read) return nullptr;
  return *std::move(read);
}

std::optional<std::string> answer_data_text(const std::optional<std::string>& body) {
  // The bounds first: a body answer_json would not read is not read here either.
  const json::Limits limits{.max_bytes = kMaxAnswerBytes};
  if (!body || body->empty() || body->size() > limits.max_bytes || !within_bounds(*body, kMaxAnswerItems, limits.max_depth))
    return std::nullopt;
  const json::Document document = json::Document::parse(*body, limits);
  if (document.syntax_fault() || !document.root().is_object()) return std::nullopt;
  std::optional<json::Node> data;
  for (json::Node member : document.root().children())
    if (member.key() == "data") data = member;
  if (!data) return std::nullopt;
  return body->substr(data->start(), data->end() - data->start());
}

nlohmann::json answer_json(const std::optional<std::string>& body) {
  if (!body) return nullptr;
  return answer_json_text(*body);
}

}  // namespace station
