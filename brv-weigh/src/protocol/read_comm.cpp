// Reading the `mode`, `commands` and `serial` sections.
#include "protocol/names.h"
#include "protocol/sections.h"

namespace brv_weigh::protocol::internal {

// read_tagged finds `kind` and passes its index in kModeNames, then the variant's own keys are
// read from the remaining content.
Status read_mode(Input in, CommMode& out) {
  return read_tagged(in, "internally tagged enum CommMode", Tag{"kind", kModeNames},
                     [&out](std::size_t variant, Input content, std::size_t skip) -> Status {
                       // The cast relies on kModeNames listing the modes in the order of
                       // CommMode::Kind.
                       switch (static_cast<CommMode::Kind>(variant)) {
                         case CommMode::Kind::Continuous:
                           out = CommMode::Continuous{};
                           // No keys are declared, so an array holding more than the tag is
                           // refused for its length.
                           return Fields(content, "unit variant CommMode::Continuous", skip).read();
                         case CommMode::Kind::StableOnly:
                           out = CommMode::StableOnly{};
                           return Fields(content, "unit variant CommMode::StableOnly", skip).read();
                         // `retries` is the last key and defaulted, so an array may stop after the
                         // tag and three values. Poll then keeps its initial number of retries.
                         case CommMode::Kind::Poll: {
                           CommMode::Poll poll;
                           auto status = Fields(content, "struct variant CommMode::Poll", skip)
                                             .required("command", poll.command)
                                             .required("interval_ms", poll.interval_ms)
                                             .required("response_timeout_ms", poll.response_timeout_ms)
                                             .defaulted("retries", poll.retries)
                                             .read();
                           // The move happens even when reading failed, so `out` is meaningful
                           // only with a good status.
                           out = std::move(poll);
                           return status;
                         }
                         case CommMode::Kind::OnDemand: {
                           CommMode::OnDemand on_demand;
                           auto status = Fields(content, "struct variant CommMode::OnDemand", skip)
                                             .required("command", on_demand.command)
                                             .required("response_timeout_ms", on_demand.response_timeout_ms)
                                             .read();
                           out = std::move(on_demand);
                           return status;
                         }
                       }
                       // Reached only for an index that matches none of the cases above. `out`
                       // would then be left as it was.
                       return {};
                     });
}

// `read_only` has no default, so each command has to state it. `description` may be absent or
// null, and in the array form it may be left off the end.
Status read_command(Input in, Command& out) {
  return Fields(in, "struct Command")
      .required("name", out.name)
      .required("bytes", [&out](Input value) { return read_byte_string(value, out.bytes); })
      .required("read_only", out.read_only)
      .optional("description", out.description)
      .read();
}

// Only `baud_rate` is required. The array [9600] is therefore enough: one value is read, and the
// four missing ones keep what `out` already held.
Status read_serial(Input in, SerialSettings& out) {
  return Fields(in, "struct SerialSettings")
      .required("baud_rate", out.baud_rate)
      .defaulted("data_bits", out.data_bits)
      .defaulted("parity",
                 [&out](Input value) {
                   // Under null_only, a name written as a one-key object must have null as its
                   // value, and an empty object is refused.
                   return read_name_as(value, "enum Parity", kParityNames, UnitValue::null_only, out.parity);
                 })
      .defaulted("stop_bits", out.stop_bits)
      .defaulted("flow_control",
                 [&out](Input value) {
                   return read_name_as(value, "enum FlowControl", kFlowControlNames, UnitValue::null_only,
                                       out.flow_control);
                 })
      .read();
}

}  // namespace brv_weigh::protocol::internal
