// Rows of the other upload queues for the status and retry tests, written with plain SQL with
// only the columns those read filled in meaningfully.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vehicle/store.h"

namespace vehicle_test {

// Writes rows straight into the queue tables and reads their upload state back as one string, so a
// test can start from a chosen state without running an upload. Each helper holds the store's lock
// until it returns. The inserts check themselves with ASSERT_TRUE, which on failure leaves the
// helper but not the test that called it.
inline void add_weighment(vehicle::Store& store, const std::string& ref, const std::string& gross_state,
                          const std::optional<std::string>& tare_state = std::nullopt,
                          const std::optional<std::string>& clear_state = std::nullopt,
                          const std::optional<std::string>& synced_at = std::nullopt) {
  auto locked = store.lock();
  ASSERT_TRUE(locked->execute(
      "INSERT INTO weighments (client_ref, vehicle_number, details, weight_unit, gross, gross_at, gross_state, "
      "tare_state, clear_state, synced_at) VALUES (?1, 'KA-01', '{}', 'kg', 12340.0, '2025-03-01T08:00:00Z', ?2, ?3, ?4, ?5)",
      ref, gross_state, tare_state, clear_state, synced_at));
}

// Rows are told apart by flow here, not by a client_ref, and one flow may have several rows.
inline void add_canvas_op(vehicle::Store& store, const std::string& flow, const std::string& state) {
  auto locked = store.lock();
  ASSERT_TRUE(locked->execute(
      "INSERT INTO canvas_ops (flow, ops, state, created_at) VALUES (?1, '[]', ?2, '2025-03-01T08:00:00Z')", flow, state));
}

// A row of `table` (test_checks, unit_wall_ops or refinery_ops) in `state`.
inline void add_queued(vehicle::Store& store, const std::string& table, const std::string& ref, const std::string& state,
                       const std::optional<std::string>& synced_at = std::nullopt) {
  auto locked = store.lock();
  if (table == "test_checks") {
    // This insert has no synced_at column, so that argument has no effect for test_checks.
    ASSERT_TRUE(locked->execute(
        "INSERT INTO test_checks (client_ref, test_weight_name, expected, read, allowed, passed, local_date, checked_at, "
        "state) VALUES (?1, 'T1', 1.0, 1.0, 0.1, 1, '2025-03-01', '2025-03-01T08:00:00Z', ?2)",
        ref, state));
  } else if (table == "unit_wall_ops") {
    ASSERT_TRUE(locked->execute("INSERT INTO unit_wall_ops (client_ref, kind, lot, payload, state, created_at, synced_at) "
                                "VALUES (?1, 'k', 'lot', '{}', ?2, '2025-03-01T08:00:00Z', ?3)",
                                ref, state, synced_at));
  } else {
    ASSERT_TRUE(locked->execute("INSERT INTO refinery_ops (client_ref, kind, lot, path, payload, state, created_at, "
                                "synced_at) VALUES (?1, 'k', 'lot', '/p', '{}', ?2, '2025-03-01T08:00:00Z', ?3)",
                                ref, state, synced_at));
  }
}

// The state column(s) of one row: "gross/tare/clear" for a weighment, the `state` otherwise, and
// its message after "|".
inline std::string state_of(vehicle::Store& store, const std::string& table, const std::string& ref) {
  auto locked = store.lock();
  // In SQL, joining NULL to text gives NULL, so IFNULL puts "-" for a tare or clear that doesn't
  // exist. A weighment with only a pending gross reads "pending/-/-".
  const std::string columns = table == "weighments" ? "gross_state || '/' || IFNULL(tare_state, '-') || '/' || "
                                                      "IFNULL(clear_state, '-')"
                                                    : "state";
  // Table and column names can't be bound as parameters, so they are joined into the text; the
  // reference is bound.
  auto query = locked->prepare("SELECT " + columns + ", IFNULL(message, '') FROM " + table + " WHERE client_ref = ?1", ref);
  // A query that fails and a row that isn't there both read "(missing)".
  if (!query || !query->step().value_or(false)) return "(missing)";
  // The "|" is written even without a message, so a synced row with none reads "synced|".
  return query->column_text(0) + "|" + query->column_text(1);
}

}  // namespace vehicle_test
