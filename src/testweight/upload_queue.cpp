/*
 * Turns pending rows of test_checks into upload requests and writes the server's answer back to
 * the same rows. The queue reads rows into records; a record then builds its request and, once the
 * answer is known, marks its row. The state column drives the cycle: a row marked synced or failed
 * no longer matches the query, while one left unmarked stays pending and is selected again.
 * client_ref ties a record to its row throughout.
 */
#include "testweight/upload_queue.h"

#include <cmath>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace testweight {
namespace {

using json = nlohmann::json;

// TestCheckRecord::read addresses these columns by position, so a change in their order or number
// must be made there too.
constexpr std::string_view kPendingChecks =
    "SELECT client_ref, test_weight_id, test_weight_name, expected, read, allowed, operator_id, operator_name, checked_at\n"
    "FROM test_checks WHERE state = 'pending' ORDER BY checked_at";

bool is_text(const core::Statement& row, int column) { return row.column_type(column) == core::ValueType::text; }
bool is_text_or_null(const core::Statement& row, int column) { return is_text(row, column) || row.column_is_null(column); }
bool is_number(const core::Statement& row, int column) {
  return row.column_type(column) == core::ValueType::real || row.column_type(column) == core::ValueType::integer;
}

// Both branches are wrapped in json because the conditional operator needs one common type.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }
// JSON has no form for NaN or infinity, so such a figure is sent as null.
json kg(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

class TestCheckRecord final : public station::UploadRecord {
 public:
  // Checks every column type before copying anything and gives nullptr on a mismatch, so no
  // half-filled record exists. The id of the weight and both operator columns may be null.
  static std::unique_ptr<TestCheckRecord> read(const core::Statement& row) {
    if (!is_text(row, 0) || !is_text_or_null(row, 1) || !is_text(row, 2) || !is_number(row, 3) || !is_number(row, 4) ||
        !is_number(row, 5) || !is_text_or_null(row, 6) || !is_text_or_null(row, 7) || !is_text(row, 8)) {
      return nullptr;
    }
    auto record = std::make_unique<TestCheckRecord>();
    record->client_ref_ = row.column_text(0);
    record->test_weight_id_ = row.column_optional_text(1);
    record->test_weight_name_ = row.column_text(2);
    record->expected_ = row.column_double(3);
    record->read_ = row.column_double(4);
    record->allowed_ = row.column_double(5);
    record->operator_id_ = row.column_optional_text(6);
    record->operator_name_ = row.column_optional_text(7);
    record->checked_at_ = row.column_text(8);
    return record;
  }

  util::Result<station::UploadRequest> request(const core::AppHandle&) const override {
    // A map: written with its members in name order.
    const json body = {
        {"client_ref", client_ref_},
        {"test_weight_id", optional_text(test_weight_id_)},
        {"test_weight_name", test_weight_name_},
        {"expected_kg", kg(expected_)},
        {"read_kg", kg(read_)},
        {"allowed_error_kg", kg(allowed_)},
        {"operator_id", optional_text(operator_id_)},
        {"operator_name", optional_text(operator_name_)},
        {"checked_at", checked_at_},
    };
    return station::UploadRequest{.path = std::string(TEST_CHECKS_PATH), .json = body};
  }

  // Clears the message as well, so no earlier refusal text stays on a synced row. The server's
  // answer itself is not used.
  util::Status mark_accepted(core::Connection& db, const json&, const std::string&) const override {
    return db.execute("UPDATE test_checks SET state = 'synced', message = NULL WHERE client_ref = ?1", client_ref_);
  }

  // Moves the row out of the pending selection, so this queue does not offer a refused check again
  // while it stays failed.
  util::Status mark_refused(core::Connection& db, const std::string& message) const override {
    return db.execute("UPDATE test_checks SET state = 'failed', message = ?2 WHERE client_ref = ?1", client_ref_, message);
  }

 private:
  // Owned copies of the row's values, so the record stays valid after the statement moves on or
  // ends.
  std::string client_ref_;
  std::optional<std::string> test_weight_id_;
  std::string test_weight_name_;
  double expected_ = 0, read_ = 0, allowed_ = 0;
  std::optional<std::string> operator_id_, operator_name_;
  std::string checked_at_;
};

}  // namespace

std::vector<std::unique_ptr<station::UploadRecord>> TestCheckQueue::pending(core::Connection& db) const {
  return station::read_queue<TestCheckRecord>(db, kPendingChecks);
}

void add_upload_queue(station::Uploader& uploader) { uploader.add_queue(std::make_shared<TestCheckQueue>()); }

}  // namespace testweight
