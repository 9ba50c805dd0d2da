// File: brv_weigh/protocol/registry.h
//
// `Registry`: the store of the protocol profiles that passed validation and their samples'
// self-test, each held as a shared `Pipeline` under its id and version. Entries are only ever
// added; a caller that wants a profile gone builds a new registry without it.
//
// `add_profile` runs, in order: the duplicate check (`ProfileError::Duplicate`), the validation of
// the whole profile with every failure collected (`ProfileError::Invalid`, each message under its
// section's prefix: "framing: ", "checksum: ", "decoder: ", "units: ", "stability: ", "serial: "),
// then the self-test of every sample (`ProfileError::SampleFailed` naming the first failing
// sample): a fresh framer cuts the sample's bytes, the one frame is decoded with the device id
// "self-test" and compared with the sample's expectation. Any failure leaves the registry as it
// was.
//
// Thread-safety: no lock of its own. `add_profile` and `import_json` need exclusive access, the
// lookups shared access (the console keeps its registry behind a read-write lock and replaces it
// whole). Pipelines handed out stay usable after the registry is gone. The self-test reads the
// monotonic clock (for the framer) and the wall clock (for the reading's time).
//
//   brv_weigh::protocol::Registry registry;
//   if (auto added = registry.import_json(builtin_simulator_profile_json()); !added) fail(added.error().text());
//   std::shared_ptr<const Pipeline> pipeline = registry.get("dravenley-simulator");  // highest version
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brv_weigh/error.h"
#include "brv_weigh/protocol/pipeline.h"
#include "brv_weigh/protocol/profile.h"

namespace brv_weigh::protocol {

// The most commands and samples a registered profile has.
inline constexpr std::size_t kMaxCommands = 32;
inline constexpr std::size_t kMaxSamples = 64;

class Registry {
 public:
  // An empty registry.
  Registry() = default;

  // Registers `profile` (taken whole) after the duplicate check, its validation and its samples'
  // self-test. Errors: ProfileError Duplicate, Invalid (the id, or "?" for an empty id, with every
  // validation message in order) or SampleFailed (the id, the first failing sample's position
  // from 0, its message). Finishes the whole self-test before it returns.
  [[nodiscard]] std::expected<void, error::ProfileError> add_profile(Profile profile);

  // `Profile::from_json` of `text`, then `add_profile`; the first failure unchanged.
  [[nodiscard]] std::expected<void, error::ProfileError> import_json(std::string_view text);

  // The pipeline of the highest version registered under exactly `id` (byte for byte); null
  // when there is none.
  std::shared_ptr<const Pipeline> get(std::string_view id) const;
  // The pipeline of exactly `id` and `version`; null when it is not registered.
  std::shared_ptr<const Pipeline> get_version(std::string_view id, std::uint32_t version) const;

  // Every registered pipeline, in ascending byte order of the id and, within one id, ascending
  // version.
  std::vector<std::shared_ptr<const Pipeline>> pipelines() const;

  // The number of registered (id, version) entries; each version counts.
  std::size_t len() const noexcept;

 private:
  std::map<std::string, std::map<std::uint32_t, std::shared_ptr<const Pipeline>>, std::less<>> profiles_;
};

// Every validation message of `profile`, in order; empty when it is valid. The messages that
// `Registry::add_profile` reports in ProfileError::Invalid.
std::vector<std::string> validate_profile(const Profile& profile);

// Runs the sample at `index` of the pipeline's profile through a fresh framer and the pipeline;
// none when it passes, else the message of its failure ("the sample cut into 2 frames, expected
// exactly one", "value: expected 12.5, got 12.50", ...). `now` and `wall_now` are the monotonic
// and the wall-clock time of the test. REQUIRES: index below the number of samples.
std::optional<std::string> test_sample(const Pipeline& pipeline, std::size_t index, Instant now, WallTime wall_now);

}  // namespace brv_weigh::protocol
