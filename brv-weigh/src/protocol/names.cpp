// The public names of the profile's enumerations and tags.
#include "protocol/names.h"

#include <cstddef>

#include "brv_weigh/protocol/comm.h"
#include "brv_weigh/protocol/decoder_config.h"
#include "brv_weigh/protocol/profile.h"

namespace brv_weigh::protocol {
namespace {

// Uses the enumerator's number as the index, so each table must keep the order of its enumeration;
// a value inserted in only one of them shifts the names after it. The array length is deduced, and
// a number past the end gives "?" instead of reading outside the table.
template <class E, std::size_t N>
std::string_view name_of(const std::string_view (&names)[N], E value) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : std::string_view("?");
}

}  // namespace

// The returned views point into constant tables that last as long as the program, so callers may
// keep them.
std::string_view name(ProfileSource::Kind kind) { return name_of(internal::kSourceNames, kind); }
std::string_view name(ProfileStatus status) { return name_of(internal::kStatusNames, status); }
std::string_view name(CommMode::Kind kind) { return name_of(internal::kModeNames, kind); }
std::string_view name(Parity parity) { return name_of(internal::kParityNames, parity); }
std::string_view name(FlowControl flow_control) { return name_of(internal::kFlowControlNames, flow_control); }
std::string_view name(DecoderConfig::Kind kind) { return name_of(internal::kDecoderFormatNames, kind); }
std::string_view name(AsciiLayout::Kind kind) { return name_of(internal::kLayoutNames, kind); }
std::string_view name(AsciiFieldRole role) { return name_of(internal::kAsciiRoleNames, role); }
// The binary decoder puts this text into its range, overflow and bad-number errors to say which
// field failed.
std::string_view name(BinaryFieldRole role) { return name_of(internal::kBinaryRoleNames, role); }
std::string_view name(BinaryFieldKind kind) { return name_of(internal::kBinaryKindNames, kind); }
std::string_view name(NibblePosition position) { return name_of(internal::kNibbleNames, position); }

}  // namespace brv_weigh::protocol
