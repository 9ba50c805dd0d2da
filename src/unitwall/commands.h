// File: unitwall/commands.h
//
// The Material Preparation commands:
//
//   unit_wall_setup        (task) the server's unit-wall setup with this console's pending actions
//                          and station stage (unitwall/setup.h)
//   save_unit_wall_action  {kind, lot, payload}: saves one action in the outbox; its client_ref.
//                          Needs no sign-in; the action carries the signed-in person's id, or
//                          null when nobody is signed in.
//   keep_prep_weights      {gross, tare, deductions}: uses the bench-scale locks up and keeps their
//                          figures; the weighed_id (unitwall/prep_weights.h)
//   unit_wall_actions      every outbox row, newest first (at most 500)
//   drop_unit_wall_action  {clientRef}: deletes the action when its upload failed; null in every
//                          case. Needs no sign-in and writes no audit entry.
#pragma once

#include "kernel/dispatcher.h"

namespace unitwall {

void register_commands(kernel::Dispatcher& dispatcher);

}  // namespace unitwall
