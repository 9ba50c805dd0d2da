// Profiles and options for the detection tests: the simulator's profile and variants of it
// (another id, another line end, polled), and options with short listening times.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brv_weigh/detection/options.h"
#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/registry.h"

namespace brv_weigh::detection::testing {

// The simulator's profile document changed by `edit`, with its first sample only.
inline std::string simulator_variant(const std::string& id, const std::function<void(nlohmann::json&)>& edit) {
  auto document = nlohmann::json::parse(protocol::builtin_simulator_profile_json());
  document["id"] = id;
  document["samples"] = nlohmann::json::array({document["samples"][0]});
  edit(document);
  return document.dump();
}

inline protocol::Registry registry_of(const std::vector<std::string>& documents) {
  protocol::Registry registry;
  for (const auto& document : documents) {
    auto added = registry.import_json(document);
    EXPECT_TRUE(added) << (added ? "" : added.error().text());
  }
  return registry;
}

inline protocol::Registry simulator_registry() {
  return registry_of({std::string(protocol::builtin_simulator_profile_json())});
}

// A scale that ends its lines with LF alone and names no serial settings.
inline std::string lf_profile() {
  return simulator_variant("lf-scale", [](nlohmann::json& d) {
    d.erase("serial");
    d["framing"] = {{"method", "delimiter"}, {"delimiter", "\\n"}, {"max_frame_len", 32}};
    d["samples"][0]["frame"] = "P+058870\\n";
  });
}

// The simulator's profile without serial settings, under another id.
inline std::string unplaced_simulator(const std::string& id) {
  return simulator_variant(id, [](nlohmann::json& d) { d.erase("serial"); });
}

// A simulator that answers only when asked with "W\r\n" (command `read`).
inline std::string polled_profile() {
  return simulator_variant("polled-sim", [](nlohmann::json& d) {
    d["commands"] = nlohmann::json::array({{{"name", "read"}, {"bytes", "W\\r\\n"}, {"read_only", true}}});
    d["mode"] = {{"kind", "poll"}, {"command", "read"}, {"interval_ms", 500}, {"response_timeout_ms", 200}};
  });
}

}  // namespace brv_weigh::detection::testing
