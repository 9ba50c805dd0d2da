// File: tests/server/state_file.h
//
// The test server's state kept in a file, so that `./run.sh` started again finds the day's work
// where it was left: everything the organization holds (its people and consoles, the setups with
// the uploads taken into them, the canvas flows, the uploads' ids, ...) as one JSON document.
//
// `save_state` writes a temporary file beside the state file, flushes it to the disk and renames
// it over the state file, so a server killed at any moment leaves either the old state or the new
// one, never a part of one. `load_state` reads a state file back; a file larger than
// `kMaxStateBytes`, one whose JSON passes the bounded reader's budget for its size (nested
// `kMaxStateDepth` deep, or more values than its size allows), or one that is not such a document,
// is refused with the reason. `read_json_file` is that reading alone, for the seed as well.
//
//   std::string why;
//   if (auto kept = test_server::load_state("build/run-data/test-server-state.json", why)) ...
//
// Thread safety: none; the test server calls `save_state` under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "organization.h"

namespace test_server {

inline constexpr std::uintmax_t kMaxStateBytes = 32ull * 1024 * 1024;
// Room for the records the console uploads (kept as sent, inside the state's own few levels).
inline constexpr std::size_t kMaxStateDepth = 256;

// The organization as a state document, and back (throws std::runtime_error when it does not fit).
nlohmann::json state_of(const Organization& organization);
Organization organization_from_state(const nlohmann::json& state);

// Writes the state of `organization` to `path` atomically; false with the reason in `error`.
bool save_state(const Organization& organization, const std::string& path, std::string& error);

// The JSON value of the file `path`, read under the bounds above; none with the reason in `error`.
std::optional<nlohmann::json> read_json_file(const std::string& path, std::string& error);

// The organization kept in `path`; none with the reason in `error` when the file cannot be read or
// used.
std::optional<Organization> load_state(const std::string& path, std::string& error);

}  // namespace test_server
