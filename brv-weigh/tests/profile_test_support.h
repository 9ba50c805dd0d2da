// Helpers of the profile reading tests: a small valid document with one section replaced, and a
// table runner that checks each case reads or fails with its exact text and position.
//
// A case's section is written on one line and placed on line 2 of the document, right after
// `  "{key}": `. A `|` in the section marks where the reader must report the fault (it is removed
// from the document): the expected text ends " at line 2 column {bytes before the mark}".
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "brv_weigh/protocol/profile.h"

namespace brv_weigh::protocol::testing {

// The required keys of a minimal profile, with values that read.
inline const std::vector<std::pair<std::string, std::string>>& minimal_keys() {
  static const std::vector<std::pair<std::string, std::string>> keys = {
      {"schema_version", "1"},
      {"id", R"("t")"},
      {"version", "1"},
      {"name", R"("T")"},
      {"source", R"({"kind": "generic"})"},
      {"mode", R"({"kind": "continuous"})"},
      {"framing", R"({"method": "raw"})"},
      {"decoder", R"({"format": "ascii", "layout": {"kind": "fixed"}, "fields": []})"},
  };
  return keys;
}

// The minimal document with `section` as the value of `key` on line 2 (`|` marks removed).
inline std::string document_with(std::string_view key, std::string_view section) {
  std::string clean;
  for (char c : section) {
    if (c != '|') clean += c;
  }
  std::string text = "{\n  \"" + std::string(key) + "\": " + clean;
  for (const auto& [other, value] : minimal_keys()) {
    if (other != key) text += ",\n  \"" + other + "\": " + value;
  }
  return text + "\n}\n";
}

// The expected failure text of a case: the fault, at the mark's column when the section has one.
inline std::string expected_failure(std::string_view key, std::string_view section, std::string_view fault) {
  std::string text = "could not parse profile: " + std::string(fault);
  const auto mark = section.find('|');
  if (mark != std::string_view::npos) {
    const std::size_t column = std::string("  \"").size() + key.size() + std::string("\": ").size() + mark;
    text += " at line 2 column " + std::to_string(column);
  }
  return text;
}

inline std::expected<Profile, std::string> read_with(std::string_view key, std::string_view section) {
  auto read = Profile::from_json(document_with(key, section));
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

struct Case {
  std::string name;
  std::string section;  // one line; `|` marks the fault's position
  std::string fault;    // the reader's text without position; empty: the document reads
};

inline void check_cases(std::string_view key, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_with(key, c.section);
    if (c.fault.empty()) {
      EXPECT_TRUE(read.has_value()) << read.error();
    } else {
      ASSERT_FALSE(read.has_value()) << c.section;
      EXPECT_EQ(read.error(), expected_failure(key, c.section, c.fault));
    }
  }
}

}  // namespace brv_weigh::protocol::testing
