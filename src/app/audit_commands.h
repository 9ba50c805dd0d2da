// File: app/audit_commands.h
//
// The audit commands of the Hardware & Legal screens, for a signed-in Console Admin (or the
// hardware-test build's built-in session), all run inside the dispatcher:
//
//   audit_list        {prefix?, before?, limit?}: entries newest first (limit 100 when absent)
//   audit_verify      the chain report {"entries", "intact", "broken_at"}
//   audit_ack_tamper  {reason}: closes the open tamper warning; null
//
// Arguments are read before the caller is checked; a refused caller gets require_operator's
// sentence unchanged ("Sign in first.", ...).
#pragma once

#include "kernel/dispatcher.h"

namespace audit {

void register_commands(kernel::Dispatcher& dispatcher);

}  // namespace audit
