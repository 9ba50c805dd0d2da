/*
 * Appends audit entries under the store's lock and turns the fallback's problem into refusals;
 * both checks read only `problem_`, constant after construction, so they take no lock.
 */
#include "vehicle/store.h"

#include "audit/log.h"
#include "core/product_config.h"

namespace vehicle {

void Store::audit(const audit::NewAuditEntry& entry) {
  Locked locked = lock();
  audit::append_or_log(locked.connection(), entry, core::product_config().product_details.version);
}

util::Status Store::require_saved_data() const {
  if (problem_) return util::fail(*problem_);
  return util::ok();
}

util::Status Store::require_record_storage() const {
  if (problem_) return util::fail(kRecordNotSaved);
  return util::ok();
}

}  // namespace vehicle
