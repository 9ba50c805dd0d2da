// File: runtime/device_profile.h (private to the library)
//
// `DeviceProfile`: what a device's worker and its diagnostics use of the registered protocol
// profile it runs: the profile's sections (id, version, framing, stability, mode, commands) and
// the decoding of one frame into a reading. Shared read-only; decoding keeps no state and may run
// on any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "brv_weigh/bytes.h"
#include "brv_weigh/error.h"
#include "brv_weigh/instant.h"
#include "brv_weigh/protocol/profile.h"
#include "brv_weigh/reading.h"

namespace brv_weigh::runtime::internal {

class DeviceProfile {
 public:
  // Decodes `frame` for `device`, stamping the reading with `at`.
  using Decode =
      std::function<error::Result<reading::Reading>(bytes::ByteView frame, const std::string& device, WallTime at)>;

  // REQUIRES: `profile` not null, `decode` callable.
  DeviceProfile(std::shared_ptr<const protocol::Profile> profile, Decode decode)
      : profile_(std::move(profile)), decode_(std::move(decode)) {}

  const protocol::Profile& profile() const noexcept { return *profile_; }

  error::Result<reading::Reading> decode(bytes::ByteView frame, const std::string& device, WallTime at) const {
    return decode_(frame, device, at);
  }

 private:
  std::shared_ptr<const protocol::Profile> profile_;
  Decode decode_;
};

}  // namespace brv_weigh::runtime::internal
