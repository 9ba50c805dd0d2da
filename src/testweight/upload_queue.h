// File: testweight/upload_queue.h
//
// The test-check queue of the upload run (station/upload_run.h), after the weighment queues:
// every `pending` test-weight check, oldest `checked_at` first, posted as JSON to
// /api/v1/native/weighbridge/test-checks with its members in name order: `allowed_error_kg`,
// `checked_at`, `client_ref`, `expected_kg`, `operator_id`, `operator_name`, `read_kg`,
// `test_weight_id`, `test_weight_name` (a missing id or operator as null). Whether the check
// passed and its local date stay on this console: the server judges the weights itself.
//
// Accepted: `synced`; refused: `failed` with the server's message. No time of acceptance is kept.
//
// Thread safety: the queue holds no state; the run calls it under the store lock.
//
//   testweight::add_upload_queue(uploader);   // setup, after the weighment queues
#pragma once

#include <string_view>

#include "station/upload_run.h"

namespace testweight {

inline constexpr std::string_view TEST_CHECKS_PATH = "/api/v1/native/weighbridge/test-checks";

class TestCheckQueue final : public station::UploadQueue {
 public:
  std::vector<std::unique_ptr<station::UploadRecord>> pending(core::Connection& db) const override;
};

void add_upload_queue(station::Uploader& uploader);

}  // namespace testweight
