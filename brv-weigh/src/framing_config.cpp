// The framing section's rules and names; the framer itself is in framer.cpp.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "brv_weigh/framing.h"

#include "internal/overloaded.h"

namespace brv_weigh::framing {
namespace {

using brv_weigh::internal::Overloaded;

using Rule = std::expected<void, std::string>;

// The test runs before the addition, and max - b cannot wrap, so an overflowing sum becomes the
// largest value instead of a small one. In validate() that makes a huge max_frame_len fail the
// buffer check rather than slip past it.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool marker_length_ok(const Bytes& marker) { return !marker.empty() && marker.size() <= kMaxMarkerLen; }

Rule marker_length_failure(std::string_view key) {
  return std::unexpected(fmt::format("{} must be 1..={} bytes", key, kMaxMarkerLen));
}

Rule fail(std::string message) { return std::unexpected(std::move(message)); }

// Without keep_delimiter the delimiter's length is not held against max_frame_len. With it, at
// least one other byte must fit: a kept 2-byte delimiter is refused at max_frame_len 2 and
// accepted at 3.
Rule method_rules(const FramingMethod::Delimiter& m, std::uint64_t max_frame_len) {
  if (!marker_length_ok(m.delimiter)) return marker_length_failure("delimiter");
  if (m.keep_delimiter && m.delimiter.size() >= max_frame_len) {
    return fail("max_frame_len must be longer than the kept delimiter");
  }
  return {};
}

Rule method_rules(const FramingMethod::StxEtx& m, std::uint64_t max_frame_len) {
  if (m.stx == m.etx) return fail("stx and etx must differ");
  if (m.trailer_len > kMaxTrailerLen) return fail(fmt::format("trailer_len must be at most {}", kMaxTrailerLen));
  // The 2 is one byte each for STX and ETX, so an empty payload still passes: trailer_len 1 needs
  // a max_frame_len of 3 or more.
  if (max_frame_len < m.trailer_len + 2) return fail("max_frame_len is too small for STX, ETX and the trailer");
  return {};
}

Rule method_rules(const FramingMethod::FixedLength& m, std::uint64_t max_frame_len) {
  if (m.length == 0 || m.length > max_frame_len) return fail("length must be 1..=max_frame_len");
  if (m.start && !marker_length_ok(*m.start)) return marker_length_failure("start");
  if (m.start && m.start->size() > m.length) return fail("start marker is longer than the frame length");
  return {};
}

Rule method_rules(const FramingMethod::LengthPrefixed& m, std::uint64_t max_frame_len) {
  if (m.length_size != 1 && m.length_size != 2) return fail("length_size must be 1 or 2");
  if (m.start && !marker_length_ok(*m.start)) return marker_length_failure("start");
  // Offsets count from the first byte of the start marker: after a 2-byte marker, offset 2 is the
  // earliest allowed.
  if (m.start && m.length_offset < m.start->size()) return fail("the length field must not overlap the start marker");
  // length_offset has no upper bound before this point, hence the saturating sum. At least one
  // more byte must fit after the field: offset 2 with size 2 ends at 4, so max_frame_len 4 fails
  // and 5 passes.
  if (saturating_add(m.length_offset, m.length_size) >= max_frame_len) {
    return fail("the length field must end before max_frame_len");
  }
  if (m.length_adjust < -kMaxLengthAdjust || m.length_adjust > kMaxLengthAdjust) {
    return fail(fmt::format("length_adjust must be within \u00B1{}", kMaxLengthAdjust));
  }
  return {};
}

Rule method_rules(const FramingMethod::StartEnd& m, std::uint64_t max_frame_len) {
  if (!marker_length_ok(m.start)) return marker_length_failure("start");
  if (!marker_length_ok(m.end)) return marker_length_failure("end");
  if (m.start == m.end) return fail("start and end markers must differ");
  // Both markers count toward the frame length, and equality leaves room for an empty payload.
  if (max_frame_len < m.start.size() + m.end.size()) return fail("max_frame_len is too small for the start and end markers");
  return {};
}

Rule method_rules(const FramingMethod::SilenceGap& m, std::uint64_t) {
  if (m.gap_ms < 1 || m.gap_ms > kMaxTimeMs) return fail(fmt::format("gap_ms must be 1..={}", kMaxTimeMs));
  return {};
}

// The visit in validate() needs an overload for each alternative of the variant, so a method
// without rules still has one.
Rule method_rules(const FramingMethod::Raw&, std::uint64_t) { return {}; }

}  // namespace

// STX and ETX are single bytes, and an absent start marker counts as 0. The trailer of StxEtx is
// not part of the result.
std::uint64_t FramingMethod::longest_marker() const noexcept {
  return std::visit(Overloaded{
                        [](const Delimiter& m) -> std::uint64_t { return m.delimiter.size(); },
                        [](const StxEtx&) -> std::uint64_t { return 1; },
                        [](const FixedLength& m) -> std::uint64_t { return m.start ? m.start->size() : 0; },
                        [](const LengthPrefixed& m) -> std::uint64_t { return m.start ? m.start->size() : 0; },
                        [](const StartEnd& m) -> std::uint64_t { return std::max(m.start.size(), m.end.size()); },
                        [](const SilenceGap&) -> std::uint64_t { return 0; },
                        [](const Raw&) -> std::uint64_t { return 0; },
                    },
                    value_);
}

std::expected<void, std::string> FramingConfig::validate() const {
  if (max_frame_len == 0) return fail("max_frame_len must be at least 1");
  if (max_buffer_len > kMaxBufferLen) return fail(fmt::format("max_buffer_len must be at most {}", kMaxBufferLen));
  // The comparison is strict: with max_frame_len 100 and a 2-byte delimiter, least is 102, so a
  // buffer of 102 is refused and 103 accepted.
  if (const std::uint64_t least = saturating_add(max_frame_len, method.longest_marker()); max_buffer_len <= least) {
    return fail(fmt::format("max_buffer_len ({}) must be larger than max_frame_len plus the longest marker ({})",
                            max_buffer_len, least));
  }
  if (frame_timeout_ms && (*frame_timeout_ms < 1 || *frame_timeout_ms > kMaxTimeMs)) {
    return fail(fmt::format("frame_timeout_ms must be 1..={}", kMaxTimeMs));
  }
  // Runs last, so the overloads can rely on a max_frame_len that is non-zero and below
  // max_buffer_len.
  return std::visit([this](const auto& m) { return method_rules(m, max_frame_len); }, method.value());
}

std::string_view text(DiscardReason reason) {
  switch (reason) {
    case DiscardReason::Oversized: return "oversized";
    case DiscardReason::Noise: return "noise";
    case DiscardReason::Incomplete: return "incomplete";
    case DiscardReason::BufferFull: return "buffer full";
    case DiscardReason::InvalidLength: return "invalid length";
  }
  // Reached only by a value that is none of the enumerators above.
  return "unknown";
}

}  // namespace brv_weigh::framing
