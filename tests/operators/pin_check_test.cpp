// The PIN check on a real database: who matches, what never matches, the console-wide wait with
// its doubling sequence, and attempts made at the same moment.
#include "operators/pin_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "operators/fixture.h"

namespace operators {
namespace {

using operators_test::phc_of;
using operators_test::start_plus;
using Role = OperatorRole;
using namespace std::chrono_literals;

// Drives find_by_pin against the fixture's database and manual clock, and the attempt counter in
// ops_ that every check of a PIN shares. The tests add people or damaged hashes, try PINs through
// answer(), and read the outcome from the returned sentence, the lockout state and the audit
// entries. Because failures add up across calls, a test that tries many PINs has to clear the
// count with a right one or move the clock past each wait. The last test leaves PINs aside and
// reads the operator rows directly.
class PinCheck : public operators_test::OperatorsFixture {
 protected:
  util::Result<OperatorRow> check(std::string_view pin) {
    return find_by_pin(*ops_, *store_, pin);
  }
  // Folds both outcomes into one text, so a table can hold either "match op-ada" or the exact
  // refusal. A refusal because of a running wait arrives the same way as one for a wrong PIN.
  std::string answer(std::string_view pin) {
    auto found = check(pin);
    return found ? "match " + found->id : found.error();
  }
  // Stores `text` sealed as the PIN hash of a new active operator.
  void add_with_phc(const std::string& id, const std::string& text) {
    // The text is sealed with the box the check itself opens with, so unsealing succeeds and only
    // the content of `text` decides the outcome. The id doubles as the name.
    add_person_sealed(id, id, Role::operator_, ops_->seal_box().seal(text).value());
  }
  std::vector<std::string> pin_failed_values() {
    std::vector<std::string> values;
    for (const auto& e : audit_entries()) {
      // An entry without a new value is listed as "null" rather than left out, so it still counts
      // and shows up in comparisons.
      if (e.action == "operator.pin_failed") values.push_back(e.new_value.value_or(nullptr).dump());
    }
    return values;
  }
};

TEST_F(PinCheck, RightWrongSharedAndInactive) {
  add_person("op-ada", "Ada", Role::console_admin, "111111");
  add_person("op-bo", "Bo", Role::operator_, "222222");
  add_person("op-cy", "Cy", Role::operator_, "333333");
  add_person("op-di", "Di", Role::operator_, "333333");
  // The PIN is unique and right, so only the inactive flag can cause the refusal.
  add_person("op-ex", "Ex", Role::operator_, "444444", /*active=*/false);
  add_person("op-no", "No Pin", Role::operator_, std::nullopt);

  struct Case {
    const char* name;
    const char* pin;
    std::string answer;
  } cases[] = {
      {"right PIN of an admin", "111111", "match op-ada"},
      {"right PIN of an operator", "222222", "match op-bo"},
      {"one PIN, two active people", "333333",
       "This PIN belongs to more than one person. Ask your org admin to reset your PIN."},
      {"an inactive person's right PIN", "444444", "That PIN is not right."},
      {"nobody's PIN", "555555", "That PIN is not right."},
      {"five digits", "11111", "That PIN is not right."},
      {"seven digits", "1111111", "That PIN is not right."},
      {"a letter", "11111a", "That PIN is not right."},
      {"a space", "11111 ", "That PIN is not right."},
      {"full-width digits", "\xef\xbc\x91\xef\xbc\x91\xef\xbc\x91", "That PIN is not right."},
      {"empty", "", "That PIN is not right."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows run in order on one shared count, so moving a row also moves the point at which the
    // count is cleared.
    EXPECT_EQ(answer(c.pin), c.answer);
    // A match clears the count; keep every case below the wait.
    if (ops_->pin_lockout().failures >= 4) {
      // Under the default rules the sixth failure in a row starts a wait. The rows 444444, 555555,
      // 11111 and 1111111 bring the count to 4, and Bo's right PIN then sets it back to 0 before
      // the next row.
      ASSERT_EQ(answer("222222"), "match op-bo");
    }
  }
}

TEST_F(PinCheck, SharedPinNeitherCountsNorClears) {
  add_person("a", "A", Role::operator_, "123123");
  add_person("b", "B", Role::operator_, "123123");
  ASSERT_EQ(answer("000000"), "That PIN is not right.");
  ASSERT_EQ(answer("123123"), "This PIN belongs to more than one person. Ask your org admin to reset your PIN.");
  // The count is still the 1 left by 000000. Had the shared PIN counted it would be 2, and had it
  // cleared the count it would be 0.
  EXPECT_EQ(ops_->pin_lockout().failures, 1u);
  EXPECT_EQ(pin_failed_values().size(), 1u);
}

TEST_F(PinCheck, HashesThatCanNeverMatch) {
  // A healthy operator beside each damaged one shows that a bad row does not end the search, and
  // the match also clears the failure just made.
  add_person("op-ok", "Ok", Role::operator_, "999999");
  const std::string right = phc_of("246810");
  // Everything from the parameters on is kept, so a case can put another algorithm or version in
  // front of an otherwise right salt and hash.
  const std::string tail = right.substr(right.find("$m="));  // "$m=8,t=1,p=1$salt$hash"
  struct Case {
    const char* name;
    std::function<void()> add;
  } cases[] = {
      {"no sealed value", [&] { add_person_sealed("x", "X", Role::operator_, std::nullopt); }},
      {"sealed under another key",
       [&] {
         // The content is the right hash, so the foreign key is the only reason it cannot match.
         auto other = PinSealBox::from_seal_key(operators_test::seal_key(0x99)).value();
         add_person_sealed("x", "X", Role::operator_, other.seal(right).value());
       }},
      {"sealed value cut short", [&] {
         auto sealed = ops_->seal_box().seal(right).value();
         // A sealed value is a 24-byte nonce, a 16-byte tag and the ciphertext. 39 bytes is one
         // short of nonce and tag alone.
         sealed.resize(39);
         add_person_sealed("x", "X", Role::operator_, sealed);
       }},
      {"pin_sealed as text", [&] {
         add_person_sealed("x", "X", Role::operator_, std::nullopt);
         auto locked = store_->lock();
         // Binding a string stores text where sealed bytes belong. Even a correct hash must not
         // match when it sits in the column unsealed.
         ASSERT_TRUE(locked->execute("UPDATE operators SET pin_sealed = ?1 WHERE id = 'x'", right).has_value());
       }},
      {"not a PHC string", [&] { add_with_phc("x", "246810"); }},
      {"outside the Argon2 family", [&] { add_with_phc("x", "$scrypt$v=19" + tail); }},
      {"Argon2 version 18", [&] { add_with_phc("x", "$argon2id$v=18" + tail); }},
      {"memory beyond the cap", [&] { add_with_phc("x", "$argon2id$v=19$m=4000000000,t=1,p=1$c2FsdHNhbHQ$" +
                                                        right.substr(right.rfind('$') + 1)); }},
      {"passes beyond the cap", [&] { add_with_phc("x", "$argon2id$v=19$m=8,t=4000000000,p=1$c2FsdHNhbHQ$" +
                                                        right.substr(right.rfind('$') + 1)); }},
      {"hash altered", [&] {
         std::string altered = right;
         // Ensures a real change whatever the last character was: A becomes B, and anything else
         // becomes A.
         altered.back() = altered.back() == 'A' ? 'B' : 'A';
         add_with_phc("x", altered);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.add();
    EXPECT_EQ(answer("246810"), "That PIN is not right.");
    // This match puts the count back to 0 after each case, so the failures of the whole table
    // never add up to a wait.
    EXPECT_EQ(answer("999999"), "match op-ok") << "the others are still checked";
    auto locked = store_->lock();
    // Every case reuses the id x, so the row has to go before the next one is added.
    ASSERT_TRUE(locked->execute("DELETE FROM operators WHERE id = 'x'").has_value());
  }
  // The unchanged string is the control: it matches.
  add_with_phc("x", right);
  // Shows that the refusals above came from the damage and not from the PIN or from the way the
  // rows were added.
  EXPECT_EQ(answer("246810"), "match x");
}

TEST_F(PinCheck, WaitSequenceForThreeAttemptsAndOneMinute) {
  add_person("op", "Op", Role::operator_, "111111");
  set_setting(kSettingsKey, R"({"max_attempts":3,"lockout_minutes":1})");
  // With three attempts allowed, the first three failures cost nothing. The fourth waits 2 seconds
  // and each further one doubles that; the ninth would reach 64 but is held at the one-minute
  // limit of 60.
  const std::uint64_t expected[] = {0, 0, 0, 2, 4, 8, 16, 32, 60, 60};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i + 1);
    const std::string got = answer("000000");
    EXPECT_EQ(got, expected[i] == 0 ? "That PIN is not right."
                                     : fmt::format("That PIN is not right. Wait {} seconds before trying again.",
                                                   expected[i]));
    // Moves exactly to the end of the wait. Any less and the next attempt would be refused without
    // being counted, which would shift the rest of the sequence.
    advance(std::chrono::seconds(expected[i]));
  }
  const auto values = pin_failed_values();
  ASSERT_EQ(values.size(), std::size(expected));
  // Attempts are numbered from 1, so index 8 holds the ninth, the first one held at the limit.
  EXPECT_EQ(values[0], R"({"attempt":1,"wait_seconds":0})");
  EXPECT_EQ(values[8], R"({"attempt":9,"wait_seconds":60})");
  const auto entry = audit_entries().back();
  // A wrong PIN identifies nobody, so the entry names neither an actor nor a target.
  EXPECT_EQ(entry.actor_id, std::nullopt);
  EXPECT_EQ(entry.target, std::nullopt);
  EXPECT_EQ(entry.reason, std::nullopt);
}

TEST_F(PinCheck, DefaultWaitSequenceCapsAt900Seconds) {
  add_person("op", "Op", Role::operator_, "111111");
  std::vector<std::uint64_t> waits;
  for (int i = 0; i < 17; ++i) {
    (void)answer("000000");
    waits.push_back(0);
    if (auto until = ops_->pin_lockout().locked_until) {
      // The wait is measured as the distance from the monotonic clock to locked_until, not read
      // from the sentence. With the defaults of 5 attempts and 15 minutes, the 14th failure waits
      // 512 seconds and the 15th would wait 1024 but is held at 900.
      waits.back() = std::chrono::duration_cast<std::chrono::seconds>(*until - clock_.monotonic()).count();
      advance(std::chrono::seconds(waits.back()));
    }
  }
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 2, 4, 8, 16, 32, 64, 128, 256, 512, 900, 900, 900}));
}

TEST_F(PinCheck, DuringAWaitEvenTheRightPinIsRefusedUncounted) {
  add_person("op", "Op", Role::operator_, "111111");
  set_setting(kSettingsKey, R"({"max_attempts":3,"lockout_minutes":15})");
  for (int i = 0; i < 4; ++i) (void)answer("000000");  // the 4th starts a 2-second wait
  ASSERT_EQ(ops_->pin_lockout().failures, 4u);
  // Taken after the four counted failures, so any entry written during the wait would show as a
  // difference.
  const auto audited = audit_entries().size();

  struct Case {
    // Each step adds to the ones before it, so the checks happen 0, 300 and 1900 ms into the
    // 2-second wait. The seconds shown are rounded down but not below 1: 1.7 gives 1, and so does
    // 0.1.
    std::chrono::milliseconds after;
    std::string answer;
  } cases[] = {{0ms, "Wait 2 seconds before trying another PIN."},
               {300ms, "Wait 1 seconds before trying another PIN."},   // 1.7 s left
               {1600ms, "Wait 1 seconds before trying another PIN."}};  // 0.1 s left
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    advance(c.after);
    EXPECT_EQ(answer("111111"), c.answer);
    // pin_wait gives the same sentence without trying a PIN.
    EXPECT_EQ(ops_->pin_wait(), c.answer);
  }
  EXPECT_EQ(ops_->pin_lockout().failures, 4u);
  EXPECT_EQ(audit_entries().size(), audited);

  // At exactly the end the wait is over: the right PIN clears the count.
  advance(100ms);
  EXPECT_EQ(ops_->pin_wait(), std::nullopt);
  EXPECT_EQ(answer("111111"), "match op");
  EXPECT_EQ(ops_->pin_lockout().failures, 0u);
  // Shows that the count restarted from 0: as a fifth failure this would have brought a 4-second
  // wait.
  EXPECT_EQ(answer("000000"), "That PIN is not right.");
}

TEST_F(PinCheck, AWaitThatRanOutCountsOnFromWhereItWas) {
  add_person("op", "Op", Role::operator_, "111111");
  set_setting(kSettingsKey, R"({"max_attempts":3,"lockout_minutes":15})");
  for (int i = 0; i < 4; ++i) (void)answer("000000");
  advance(10s);
  // The 8 seconds beyond the 2-second wait forgive nothing: this is the fifth failure, and the
  // wait doubles from 2 to 4.
  EXPECT_EQ(answer("000000"), "That PIN is not right. Wait 4 seconds before trying again.");
}

// Attempts running at the same moment (a server sign-in awaiting its answer while a local check
// runs) are admitted only while their failures could not start a wait before each is counted.
TEST_F(PinCheck, AttemptsInProgressCannotSlipPastAWait) {
  add_person("op", "Op", Role::operator_, "111111");
  set_setting(kSettingsKey, R"({"max_attempts":3,"lockout_minutes":15})");
  {
    // The results are kept in variables because an attempt stays in progress as long as its result
    // lives. All three end with the block, which is why in_flight is 0 right after it.
    auto first = ops_->begin_pin_attempt(3);
    auto second = ops_->begin_pin_attempt(3);
    auto third = ops_->begin_pin_attempt(3);
    ASSERT_TRUE(first && second && third) << "three failures would still start no wait";
    // With none counted and three in progress, this one could become the fourth failure, the first
    // that starts a wait, so it is turned away.
    auto fourth = ops_->begin_pin_attempt(3);
    ASSERT_FALSE(fourth.has_value());
    EXPECT_EQ(fourth.error(), "Wait 1 seconds before trying another PIN.");
    EXPECT_EQ(answer("111111"), "Wait 1 seconds before trying another PIN.") << "the local check waits its turn";
    EXPECT_EQ(ops_->pin_lockout().in_flight, 3u);
    for (int i = 0; i < 3; ++i) (void)ops_->count_wrong_pin(3, 15);
  }
  EXPECT_EQ(ops_->pin_lockout().in_flight, 0u);
  // Three failures counted: one attempt at a time from here on.
  auto alone = ops_->begin_pin_attempt(3);
  ASSERT_TRUE(alone.has_value());
  // `alone` is still in progress, and if it fails a wait begins, so no second attempt may run
  // beside it.
  EXPECT_FALSE(ops_->begin_pin_attempt(3).has_value());
  // This is the fourth failure in all, after the three counted inside the block.
  EXPECT_EQ(ops_->count_wrong_pin(3, 15).wait_seconds, 2u);
}

TEST_F(PinCheck, ListingReadsRowsAndSkipsUnreadableOnes) {
  add_person("c", "carla", Role::operator_, std::nullopt);
  add_person("a", "Anna", Role::console_admin, std::nullopt, /*active=*/false);
  add_person("b", "Bert", Role::operator_, std::nullopt);
  add_person("d", "Dora", Role::operator_, std::nullopt);
  {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("UPDATE operators SET locked_until = ?1 WHERE id = 'b'", start_plus(60)).has_value());
    // A lock that ends at the current second is already over, so Carla is listed without
    // locked_until, while Bert keeps his, 60 seconds ahead.
    ASSERT_TRUE(locked->execute("UPDATE operators SET locked_until = ?1 WHERE id = 'c'", start_plus(0)).has_value());
    // The role is compared with its letter case, so this text does not make an administrator: the
    // row is read as a plain operator.
    ASSERT_TRUE(locked->execute("UPDATE operators SET role = 'Console_Admin', must_change = 1 WHERE id = 'c'")
                    .has_value());
    // Text in the active column makes the row unreadable. Dora is left out of the list, and the
    // other rows are still returned.
    ASSERT_TRUE(locked->execute("UPDATE operators SET active = 'yes' WHERE id = 'd'").has_value());
  }
  auto locked = store_->lock();
  const auto people = list_operators(locked.connection(), ops_->now_seconds());
  // Active people come before inactive ones, so Anna stands last in spite of her name.
  const std::vector<OperatorRow> expected = {
      {.id = "b", .name = "Bert", .active = true, .locked_until = start_plus(60)},
      {.id = "c", .name = "carla", .role = Role::operator_, .active = true, .must_change = true},
      {.id = "a", .name = "Anna", .role = Role::console_admin, .active = false},
  };
  EXPECT_EQ(people, expected);
  EXPECT_EQ(find_operator(locked.connection(), "a", ops_->now_seconds()), expected[2]);
  // Ids are matched with their letter case: "A" does not find "a".
  EXPECT_EQ(find_operator(locked.connection(), "A", ops_->now_seconds()), std::nullopt);
}

}  // namespace
}  // namespace operators
