// Helpers of the decoding, validation and registry tests: profile documents with some top-level
// keys replaced, read into profiles, decoders or pipelines.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <string_view>

#include "brv_weigh/protocol/decoder.h"
#include "brv_weigh/protocol/pipeline.h"
#include "brv_weigh/protocol/profile.h"

namespace brv_weigh::error {
// Failures show as their texts in test output.
inline void PrintTo(const ProfileError& error, std::ostream* out) { *out << error.text(); }
inline void PrintTo(const DecodeError& error, std::ostream* out) { *out << error.text(); }
inline void PrintTo(const Error& error, std::ostream* out) { *out << error.text(); }
}  // namespace brv_weigh::error

namespace brv_weigh::protocol::testing {

inline bytes::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline Decimal decimal(std::string_view text) { return *Decimal::parse(text); }

// A valid profile document (one ASCII value field over a whole CR LF line, one sample) with the
// top-level keys of `replaced` put in (a value "" leaves the key out).
inline std::string document(const std::map<std::string, std::string>& replaced = {}) {
  std::map<std::string, std::string> keys = {
      {"schema_version", "1"},
      {"id", R"("test-profile")"},
      {"version", "1"},
      {"name", R"("Test profile")"},
      {"source", R"({"kind": "generic"})"},
      {"mode", R"({"kind": "continuous"})"},
      {"framing", R"({"method": "delimiter", "delimiter": "\\r\\n"})"},
      {"decoder", R"({"format": "ascii", "layout": {"kind": "tokens", "separator": "whitespace"},
                      "fields": [{"role": "value", "at": {"token": 0}}]})"},
      {"samples", R"([{"frame": "12.5\\r\\n", "expect": {"value": "12.5"}}])"},
  };
  for (const auto& [key, value] : replaced) keys[key] = value;
  std::string text = "{";
  for (const auto& [key, value] : keys) {
    if (value.empty()) continue;
    if (text.size() > 1) text += ",\n";
    text += "\"" + key + "\": " + value;
  }
  return text + "}";
}

inline Profile profile_of(const std::string& text) {
  auto profile = Profile::from_json(text);
  EXPECT_TRUE(profile.has_value()) << profile.error().text() << "\n" << text;
  return profile ? std::move(*profile) : Profile{};
}

inline Profile profile_with(const std::map<std::string, std::string>& replaced) { return profile_of(document(replaced)); }

// The pipeline of a profile whose decoder section is `decoder` (and the other keys replaced).
inline std::shared_ptr<const Pipeline> pipeline_with(const std::string& decoder,
                                                     std::map<std::string, std::string> replaced = {}) {
  replaced["decoder"] = decoder;
  auto pipeline = Pipeline::create(profile_with(replaced));
  EXPECT_TRUE(pipeline.has_value()) << pipeline.error().text();
  return pipeline ? *pipeline : nullptr;
}

// The decoder section's validation: "" when it compiles, else the failure's text.
inline std::string validation_of(const std::string& decoder) {
  auto compiled = profile_with({{"decoder", decoder}}).decoder.validate();
  return compiled ? std::string() : compiled.error().text();
}

}  // namespace brv_weigh::protocol::testing
