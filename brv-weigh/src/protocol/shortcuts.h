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
// - `FixedPlan`: for a fixed layout whose fields are that tabled status byte and weight fields at
//   byte positions (nothing stripped), where each weight sits and how many decimals it implies.
//   A frame long enough for every field, whose status byte the table accepts and whose weights
//   are plain signed digits (at most 19, no white space, no separator), is read by the plan alone;
//   the general readers give such a frame the same fields. Every other frame (short, a weight
//   with spaces, a point or letters, an overload text, a refused status byte) goes the general
//   way, which decides it. Sections with a weight text of overload or underload written as plain
//   digits, or more than 28 implied decimals, get no plan.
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
  int only_first_byte_ = -1;             // the one byte of first_bytes_, when there is one
};

using StatusOutcome = std::expected<DecodedFields, error::DecodeError>;

struct PlannedWeight {
  AsciiFieldRole role = AsciiFieldRole::Value;
  std::size_t start = 0;
  std::size_t len = 0;
  std::uint32_t scale = 0;  // the implied decimals of the field's number format
};

struct FixedPlan {
  std::size_t shortest_frame = 0;  // the end of the field that ends last
  std::size_t status_at = 0;       // the status byte's position
  std::vector<PlannedWeight> weights;  // in the order the section lists them
};

struct DecoderShortcuts {
  ErrorPrefilter error_prefilter;
  // Which of the section's fields the status table stands for, and the table; none when the
  // section has no such field.
  std::size_t status_field = 0;
  std::optional<std::vector<StatusOutcome>> status_by_byte;
  // Present only with the status table.
  std::optional<FixedPlan> fixed_plan;

  // The fields of `frame` by the fixed plan, written into `out`; false, with `out` holding no
  // meaning, when the section has no plan or the frame must go the general way.
  // REQUIRES: `out` is empty, as a fresh DecodedFields.
  bool read_planned(std::string_view frame, DecodedFields& out) const;

  // The steady frame's short way, taken by the pipeline before any of the decoder's general
  // entry: the fields of a frame that the prefilter rules out as an error report (when the
  // section has an error pattern, `has_error_pattern`) and that the fixed plan reads. False, with
  // `out` holding no meaning, for any other frame, which the ASCII decoder then decides (it
  // asks the same questions in the same order). REQUIRES: `out` is empty.
  bool read_steady(std::string_view frame, bool has_error_pattern, DecodedFields& out) const {
    return fixed_plan && (!has_error_pattern || !error_prefilter.may_match(frame)) && read_planned(frame, out);
  }
};

// The status table of an ASCII section (see above), or none. Defined with the ASCII decoder.
std::optional<std::pair<std::size_t, std::vector<StatusOutcome>>> status_table(const AsciiConfig& ascii);

// The fixed plan of an ASCII section whose field `status_field` has the status table, or none.
std::optional<FixedPlan> fixed_plan(const AsciiConfig& ascii, std::size_t status_field);

}  // namespace brv_weigh::protocol::internal
