/*
 * Puts together who locked the weight and the daily test-weight verdict. The id comes from the
 * lock, and the name is added only when the current session has that same id, so one person's name
 * never stands beside another's id.
 */
#include "weighbridge/test_check_flag.h"

#include "testweight/gate.h"

namespace weighbridge {

TestCheckAnswer test_check_flag(const operators::Operators& people, core::Connection& db,
                                const serial::LockedWeight& lock) {
  TestCheckAnswer answer;
  answer.operator_info["id"] = lock.operator_id ? nlohmann::json(*lock.operator_id) : nullptr;
  if (lock.operator_id) {
    if (const auto session = people.current(); session && session->operator_id == *lock.operator_id) {
      answer.operator_info["name"] = session->name;
    }
  }
  // With no test weights, neither the date nor today's check is looked up and the flag keeps its
  // default.
  const bool has_test_weights = !testweight::test_weights(db).empty();
  if (has_test_weights) {
    const std::string today = testweight::local_today(people.zone(), people.clock().now());
    answer.flag = test_verdict(true, testweight::todays_test_check(db, today));
  }
  return answer;
}

}  // namespace weighbridge
