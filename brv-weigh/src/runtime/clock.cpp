/*
 * Hands out the shared system clock of `util` as the runtime's `Clock`.
 */
#include "brv_weigh/runtime/clock.h"

namespace brv_weigh::runtime {

std::shared_ptr<const Clock> system_clock() { return util::shared_system_clock(); }

}  // namespace brv_weigh::runtime
