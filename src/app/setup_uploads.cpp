#include "app/setup_uploads.h"

#include "testweight/upload_queue.h"
#include "vehicle/store.h"
#include "vehicle/upload_queues.h"
#include "weighbridge/upload_queues.h"

namespace app {

util::Result<std::shared_ptr<station::Uploader>> start_uploads(kernel::App& app, kernel::EventHub& events,
                                                                station::Uploader::Options options) {
  auto handle = app.states().try_get<kernel::App>();
  auto store = app.states().try_get<vehicle::Store>();
  if (!handle || !store) return util::fail("The upload run needs the console's saved data, which is not open.");
  auto uploader = std::make_shared<station::Uploader>(handle, store, events, options);
  vehicle::add_upload_queues(*uploader);
  weighbridge::add_upload_queues(*uploader);
  testweight::add_upload_queue(*uploader);
  app.states().manage(uploader);
  return uploader;
}

}  // namespace app
