// File: refinery/commands.h
//
// The Refinery commands:
//
//   refinery_setup          (task) the server's refinery setup, or the person's cached copy, with
//                           the actions not yet accepted (refinery/setup.h)
//   save_refinery_action    {kind, lot, run, stage, payload, weighed}: saves one action in the
//                           outbox and kicks the upload run; its client_ref (refinery/actions.h)
//   refinery_actions        every outbox row, newest first (at most 500)
//   drop_refinery_action    {clientRef}: deletes the action when its upload failed and gives its
//                           weight locks back; null in every case
//   refinery_incoming       (task) the outputs waiting at a warehouse or a vault (refinery/online.h)
//   refinery_incoming_step  (task) {store, output, step, reason}: accepts or sends one back; null
//   refinery_card_signing   (task) {lot, card, label}: sends a lot's card for signing; the answer's data
//
// None of them needs a sign-in: the setup and the online calls name the signed-in person to the
// server, or nobody (the empty text); the drop writes no audit entry.
#pragma once

#include "kernel/dispatcher.h"

namespace refinery {

void register_commands(kernel::Dispatcher& dispatcher);

}  // namespace refinery
