#include "vehicle/store.h"

#include "audit/log.h"
#include "core/product_config.h"

namespace vehicle {

void Store::audit(const audit::NewAuditEntry& entry) {
  Locked locked = lock();
  audit::append_or_log(locked.connection(), entry, core::product_config().product_details.version);
}

}  // namespace vehicle
