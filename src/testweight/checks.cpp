/*
 * Judges a locked scale reading against a chosen test weight and stores the verdict as a new row.
 * save_test_check takes the lock from the Reader, builds the check, inserts it and only then keeps
 * the lock and starts the upload. Until that point a TakenLock guard gives the lock back on any
 * exit. test_weight_status is the reading side and changes nothing here.
 */
#include "testweight/checks.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "brv_weigh/decimal.h"
#include "station/upload_sender.h"
#include "util/number_text.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace testweight {
namespace {

using brv_weigh::Decimal;
using json = nlohmann::json;

constexpr std::string_view kInsertCheck =
    "INSERT INTO test_checks (client_ref, test_weight_id, test_weight_name, expected, read, allowed, passed, operator_id,\n"
    "operator_name, local_date, checked_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

// The decimal a double reads as; none when it is not finite or has no decimal within 28 places.
std::optional<Decimal> decimal_of(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  auto parsed = Decimal::parse(util::shortest_decimal(value));
  if (!parsed) return std::nullopt;
  return *parsed;
}

// The member `key` of `object` when it is a JSON number above 0.
std::optional<double> positive_number(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  // Written as a negation so that NaN, for which every comparison is false, is refused along with
  // zero and negatives.
  if (!(value > 0)) return std::nullopt;
  return value;
}

// A weight lock used up for one save: given back to the Reader unless the save kept it.
class TakenLock {
 public:
  TakenLock(serial::Reader& reader, const serial::LockedWeight& lock) : reader_(reader), lock_(lock) {}
  TakenLock(const TakenLock&) = delete;
  TakenLock& operator=(const TakenLock&) = delete;
  ~TakenLock() {
    if (!kept_) reader_.return_lock(lock_);
  }
  void keep() { kept_ = true; }

 private:
  serial::Reader& reader_;
  // A reference, not a copy: the caller's lock must outlive this guard, since the destructor still
  // reads it.
  const serial::LockedWeight& lock_;
  bool kept_ = false;
};

}  // namespace

bool check_passes(double expected, double read, double allowed) {
  const auto e = decimal_of(expected), r = decimal_of(read), a = decimal_of(allowed);
  // The difference is signed, hence the abs below: 999.9 read against 1000 gives -0.1, which
  // passes with 0.1 allowed. If either decimal or the subtraction is missing, the double
  // comparison at the end decides.
  const auto difference = e && r ? r->checked_sub(*e) : std::nullopt;
  if (difference && a) return difference->abs() <= *a;
  return std::fabs(read - expected) <= allowed + std::numeric_limits<double>::epsilon();
}

nlohmann::ordered_json test_weight_status(const TestWeightDesk& desk) {
  const std::string today = local_today(desk.people.zone(), desk.people.clock().now());
  std::optional<TestCheck> check;
  json weights;
  {
    // Both reads share one hold, so they describe the same state of the store; the block ends it
    // before the JSON is built.
    auto locked = desk.store.lock();
    check = todays_test_check(locked.connection(), today);
    weights = test_weights(locked.connection());
  }
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["today"] = check ? to_json(*check) : nlohmann::ordered_json(nullptr);
  answer["test_weights"] = weights;
  return answer;
}

util::Result<nlohmann::ordered_json> save_test_check(const TestWeightDesk& desk, const json& test_weight,
                                                     const serial::LockedWeight& lock) {
  // These two checks come before the lock is taken, so a refusal from them has nothing to give
  // back.
  UTIL_RETURN_IF_ERROR(desk.reader.check_lock(lock));
  UTIL_RETURN_IF_ERROR(desk.reader.check_lock_scale(lock, serial::Role::weighbridge));
  UTIL_RETURN_IF_ERROR(desk.reader.take_lock(lock));
  // Built only after take_lock succeeded, so a lock that this call did not obtain is never
  // returned by it.
  TakenLock taken(desk.reader, lock);

  const std::optional<double> expected =
      test_weight.is_object() ? positive_number(test_weight, "weight_kg") : std::nullopt;
  if (!expected) return util::fail(std::string(CHOOSE_TEST_WEIGHT));

  TestCheck check;
  check.expected = *expected;
  // A missing, zero, negative or non-numeric allowance counts as 0, and then the decimal
  // comparison passes only an exact match.
  check.allowed = positive_number(test_weight, "allowed_error_kg").value_or(0);
  const auto name = test_weight.find("name");
  check.test_weight_name = name != test_weight.end() && name->is_string() ? name->get<std::string>()
                                                                          : std::string(UNNAMED_TEST_WEIGHT);
  check.read = lock.weight;
  check.passed = check_passes(check.expected, check.read, check.allowed);
  const std::optional<operators::Session> session = desk.people.current();
  // With nobody signed in the check is still saved: the name keeps its default and the operator id
  // is stored as null.
  if (session) check.operator_name = session->name;
  const std::optional<std::string> operator_id =
      session ? std::optional<std::string>(session->operator_id) : std::nullopt;
  const auto id = test_weight.find("id");
  const std::optional<std::string> test_weight_id = station::value_text(id == test_weight.end() ? nullptr : &*id);
  // One clock reading serves both checked_at and the local date, so a save around midnight cannot
  // record two different moments.
  const util::WallTime now = desk.people.clock().now();
  check.checked_at = util::rfc3339_seconds(now);
  check.state = "pending";

  {
    // On a failed insert this inner scope is left first, so the store lock is released before the
    // guard calls return_lock.
    auto locked = desk.store.lock();
    const auto stored =
        locked->execute(kInsertCheck, util::uuid_v7(), test_weight_id, check.test_weight_name, check.expected, check.read,
                        check.allowed, static_cast<std::int64_t>(check.passed ? 1 : 0), operator_id,
                        check.operator_name, local_today(desk.people.zone(), now), check.checked_at);
    if (!stored) return util::fail(std::string(CHECK_NOT_SAVED));
  }
  // Must follow the successful insert: from here the lock stays used up, so the same reading
  // cannot be saved twice.
  taken.keep();
  desk.reader.weighing_saved();
  // Calling an empty std::function throws, hence the test; the row is already stored by the time
  // the upload run is started.
  if (desk.kick_upload) desk.kick_upload();
  return to_json(check);
}

}  // namespace testweight
