/*
 * Builds the uploader over the console's shared app and store states, fills it with queues and
 * registers it before handing it back. The order of the add calls matters, because records of one
 * queue can depend on those of an earlier one.
 */
#include "app/setup_uploads.h"

#include "canvas/upload_queue.h"
#include "operators/operators.h"
#include "testweight/upload_queue.h"
#include "vehicle/store.h"
#include "vehicle/upload_queues.h"
#include "weighbridge/upload_queues.h"

namespace app {

util::Result<std::shared_ptr<station::Uploader>> start_uploads(kernel::App& app, kernel::EventHub& events,
                                                                station::Uploader::Options options) {
  auto handle = app.states().try_get<kernel::App>();
  auto store = app.states().try_get<vehicle::Store>();
  // Checked before anything is made, so a failure registers no uploader.
  if (!handle || !store) return util::fail("The upload run needs the console's saved data, which is not open.");
  auto uploader = std::make_shared<station::Uploader>(handle, store, events, options);
  vehicle::add_upload_queues(*uploader);
  weighbridge::add_upload_queues(*uploader);
  testweight::add_upload_queue(*uploader);
  // The canvas change sets go last: a lot's refinery actions must reach the server before its canvas.
  uploader->add_queue(std::make_shared<canvas::CanvasQueue>([&states = app.states()] {
    // Asked on each call, so a later sign-in or sign-out counts; no people state or no session
    // gives an empty id.
    const auto people = states.try_get<operators::Operators>();
    const auto session = people ? people->current() : std::nullopt;
    return session ? session->operator_id : std::string();
  }));
  app.states().manage(uploader);
  return uploader;
}

}  // namespace app
