/*
 * An unregistered kick and an empty start function both do nothing.
 */
#include "kernel/upload_kick.h"

namespace kernel {

void kick_upload(const States& states) {
  if (auto kick = states.try_get<UploadKick>(); kick && kick->start) kick->start();
}

}  // namespace kernel
