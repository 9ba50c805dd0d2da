// The registry of protocol profiles.
#include "brv_weigh/protocol/registry.h"

#include <chrono>

namespace brv_weigh::protocol {

// Runs the cheap checks first and the sample tests last, and touches profiles_ only in its final
// step. A profile that fails at any stage therefore leaves the registry as it was. The same id
// with another version is not a duplicate.
std::expected<void, error::ProfileError> Registry::add_profile(Profile profile) {
  using Failure = std::unexpected<error::ProfileError>;
  if (get_version(profile.id, profile.version)) {
    return Failure(error::ProfileError::Duplicate{profile.id, profile.version});
  }
  // Copied here because profile is moved into the pipeline below, while the compile failure still
  // has to name it.
  const std::string shown_id = profile.id.empty() ? "?" : profile.id;
  if (auto messages = validate_profile(profile); !messages.empty()) {
    return Failure(error::ProfileError::Invalid{shown_id, std::move(messages)});
  }
  auto pipeline = Pipeline::create(std::move(profile));
  if (!pipeline) {
    // Validation compiled the same section; kept for a decoder that compiles only once.
    return Failure(error::ProfileError::Invalid{shown_id, {"decoder: " + pipeline.error().text()}});
  }
  // From here on the profile is read through the pipeline that owns it; the parameter has been
  // moved from.
  const Profile& registered = (*pipeline)->profile();
  if (registered.samples.empty()) {
    return Failure(error::ProfileError::SampleFailed{registered.id, 0, "the profile has no samples to test"});
  }
  // One pair of times serves all samples, so no result depends on how long the earlier ones took.
  const Instant now = std::chrono::steady_clock::now();
  const WallTime wall_now = std::chrono::system_clock::now();
  for (std::size_t i = 0; i < registered.samples.size(); ++i) {
    // A returned text means failure; the first failing sample ends the registration and is
    // reported by its index.
    if (auto failure = test_sample(**pipeline, i, now, wall_now)) {
      return Failure(error::ProfileError::SampleFailed{registered.id, i, std::move(*failure)});
    }
  }
  profiles_[registered.id][registered.version] = std::move(*pipeline);
  return {};
}

std::expected<void, error::ProfileError> Registry::import_json(std::string_view text) {
  auto profile = Profile::from_json(text);
  if (!profile) return std::unexpected(std::move(profile).error());
  return add_profile(std::move(*profile));
}

// Takes the last entry in the inner map's key order: with ascending versions 1, 2 and 5 that is 5.
// An unknown id gives null.
std::shared_ptr<const Pipeline> Registry::get(std::string_view id) const {
  const auto found = profiles_.find(id);
  if (found == profiles_.end() || found->second.empty()) return nullptr;
  return found->second.rbegin()->second;
}

// Null for an unknown id as well as an unknown version; add_profile relies on that to tell a new
// profile from a duplicate.
std::shared_ptr<const Pipeline> Registry::get_version(std::string_view id, std::uint32_t version) const {
  const auto found = profiles_.find(id);
  if (found == profiles_.end()) return nullptr;
  const auto entry = found->second.find(version);
  return entry == found->second.end() ? nullptr : entry->second;
}

std::vector<std::shared_ptr<const Pipeline>> Registry::pipelines() const {
  std::vector<std::shared_ptr<const Pipeline>> all;
  for (const auto& [id, versions] : profiles_) {
    for (const auto& [version, pipeline] : versions) all.push_back(pipeline);
  }
  return all;
}

// Counts versions, not ids: one id held in two versions counts as 2.
std::size_t Registry::len() const noexcept {
  std::size_t count = 0;
  for (const auto& [id, versions] : profiles_) count += versions.size();
  return count;
}

}  // namespace brv_weigh::protocol
