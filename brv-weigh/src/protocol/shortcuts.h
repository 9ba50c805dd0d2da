// File: protocol/shortcuts.h (internal)
//
// What the ASCII decoder works out once per decoder section instead of once per frame:
// - `ErrorPrefilter`: the literal pieces (atoms) that any match of the `error_pattern` must
//   contain, so that a frame holding none of them is known not to be an error report without
//   running the pattern. Atoms come from RE2's prefilter, lower-cased; a frame is searched for
//   them ignoring ASCII case. Where the prefilter cannot rule a frame out (no atoms, an atom that
//   is not ASCII, a pattern that may match without any atom), every frame is searched.
// - the status table: for a one-byte status field read by status bits, what each of the 256
//   byte values makes of an empty record, computed by the same code that reads a frame's byte.
//   Used only where that field is the first one read, so the record is still empty.
//
// Thread-safety: read-only after construction. Units: none.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brv_weigh/protocol/fields.h"

namespace re2 {
class RE2;
}

namespace brv_weigh::protocol::internal {

class ErrorPrefilter {
 public:
  // A prefilter that lets every frame through.
  ErrorPrefilter() = default;
  explicit ErrorPrefilter(const re2::RE2& pattern);

  // False only when `frame` cannot match the pattern.
  bool may_match(std::string_view frame) const noexcept;
  bool searches_every_frame() const noexcept { return atoms_.empty(); }

 private:
  std::vector<std::string> atoms_;      // lower-case ASCII, none empty
  std::array<bool, 256> first_bytes_{};  // the bytes an atom can start with, in either case
};

using StatusOutcome = std::expected<DecodedFields, error::DecodeError>;

struct DecoderShortcuts {
  ErrorPrefilter error_prefilter;
  // Which of the section's fields the status table stands for, and the table; none when the
  // section has no such field.
  std::size_t status_field = 0;
  std::optional<std::vector<StatusOutcome>> status_by_byte;
};

// The status table of an ASCII section (see above), or none. Defined with the ASCII decoder.
std::optional<std::pair<std::size_t, std::vector<StatusOutcome>>> status_table(const AsciiConfig& ascii);

}  // namespace brv_weigh::protocol::internal
