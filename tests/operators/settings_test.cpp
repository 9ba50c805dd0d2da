// The console rules: the reader (values kept, refused, defaults), loading from the database, the
// bounds of rules taken from the server and what accepting them writes and records.
#include "operators/settings.h"

#include <gtest/gtest.h>

#include "operators/fixture.h"

namespace operators {
namespace {

using K = ApprovalKind;

// Follows the console rules from text to database: the strict reader, the text written back, the
// fallback when loading, and apply_console_rules, which alone checks bounds. The cases describe
// their rules as the defaults plus a change, built by this helper, so they name only the fields
// that differ. Reading is all or nothing: one bad value refuses the entire text, and loading then
// gives the plain defaults. The database tests run on the fixture's manual clock, so the stored
// sync time can be compared as exact text.
Settings with(std::function<void(Settings&)> change) {
  Settings s;
  change(s);
  return s;
}

TEST(SettingsReader, ValuesKeptRefusedAndDefaulted) {
  struct Case {
    const char* name;
    const char* text;
    // No expectation means the text is refused as a whole; a good key beside a bad one is not
    // kept.
    std::optional<Settings> expected;
  } cases[] = {
      {"empty object: every default", "{}", Settings{}},
      {"one key, the rest defaults", R"({"idle_minutes":30})", with([](Settings& s) { s.idle_minutes = 30; })},
      {"every key",
       R"({"idle_minutes":5,"shift_ends":["06:00","x"],"max_attempts":3,"lockout_minutes":60,"pin_to_lock":true,)"
       R"("manual_entry":true,"approvals":["settings_change","void","void"]})",
       with([](Settings& s) {
         s.idle_minutes = 5;
         // The reader asks only that shift ends are strings, so "x" is kept here. Whether they are
         // times is checked when rules are applied.
         s.shift_ends = {"06:00", "x"};
         s.max_attempts = 3;
         s.lockout_minutes = 60;
         s.pin_to_lock = s.manual_entry = true;
         // Repeated kinds stay repeated and in the order given, because the reader does not treat
         // the list as a set.
         s.approvals = {K::settings_change, K::void_, K::void_};
       })},
      {"other keys ignored", R"({"colour":"red","max_attempts":7})", with([](Settings& s) { s.max_attempts = 7; })},
      {"zero and the largest 32-bit number kept", R"({"idle_minutes":0,"lockout_minutes":4294967295})",
       with([](Settings& s) {
         s.idle_minutes = 0;
         // This is 2^32 - 1, the largest value kept; 4294967296 is refused in a later row.
         s.lockout_minutes = 4294967295u;
       })},
      {"empty approvals", R"({"approvals":[]})", with([](Settings& s) { s.approvals = {}; })},
      {"approval as {name: null}", R"({"approvals":[{"reprint":null},"reweigh"]})",
       with([](Settings& s) { s.approvals = {K::reprint, K::reweigh}; })},
      {"array in field order", R"([20,["22:00"],4])", with([](Settings& s) {
         // In an array the position names the field: 20 is the idle time, the list holds the shift
         // ends and 4 is the number of attempts. Fields past the end keep their defaults.
         s.idle_minutes = 20;
         s.shift_ends = {"22:00"};
         s.max_attempts = 4;
       })},
      {"array of seven", R"([1,[],3,4,false,true,[]])", with([](Settings& s) {
         s.idle_minutes = 1;
         s.max_attempts = 3;
         s.lockout_minutes = 4;
         s.manual_entry = true;
         // An empty list given explicitly means no approvals at all, unlike a missing one, which
         // leaves the seven default kinds in place.
         s.approvals = {};
       })},
      {"white space after", "{} \n\t", Settings{}},
      // Refused as a whole.
      {"array of eight", R"([1,[],3,4,false,true,[],1])", std::nullopt},
      {"negative", R"({"max_attempts":-1})", std::nullopt},
      {"fraction", R"({"max_attempts":5.0})", std::nullopt},
      {"beyond 32 bits", R"({"idle_minutes":4294967296})", std::nullopt},
      {"number as text", R"({"idle_minutes":"15"})", std::nullopt},
      {"null number", R"({"idle_minutes":null})", std::nullopt},
      {"boolean as number", R"({"pin_to_lock":1})", std::nullopt},
      {"shift end not a string", R"({"shift_ends":[600]})", std::nullopt},
      {"shift ends not an array", R"({"shift_ends":"06:00"})", std::nullopt},
      {"approval in another letter case", R"({"approvals":["Void"]})", std::nullopt},
      {"unknown approval", R"({"approvals":["everything"]})", std::nullopt},
      {"approval object with a value", R"({"approvals":[{"reprint":1}]})", std::nullopt},
      {"approval object with two keys", R"({"approvals":[{"reprint":null,"void":null}]})", std::nullopt},
      {"approval as a number", R"({"approvals":[3]})", std::nullopt},
      {"repeated key", R"({"idle_minutes":1,"idle_minutes":2})", std::nullopt},
      {"text after the value", R"({"idle_minutes":1} {})", std::nullopt},
      {"not an object or array", "15", std::nullopt},
      {"not JSON", "idle=15", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Settings::from_text(c.text), c.expected);
  }
}

TEST(SettingsReader, DefaultsAndStoredText) {
  const Settings defaults;
  // The complete text is compared, so changing a default, a field name or the field order fails
  // here.
  EXPECT_EQ(defaults.to_text(),
            R"({"idle_minutes":15,"shift_ends":[],"max_attempts":5,"lockout_minutes":15,"pin_to_lock":false,)"
            R"("manual_entry":false,"approvals":["manual_entry","tare_override","reweigh","void","correction",)"
            R"("reprint","out_of_range"]})");
  EXPECT_FALSE(defaults.needs_approval(K::settings_change));
  // What is written must be readable by the strict reader, or stored rules would be lost to the
  // defaults on the next load.
  EXPECT_EQ(Settings::from_text(defaults.to_text()), defaults);
  const Settings changed = with([](Settings& s) { s.approvals = {K::settings_change}; });
  // A given list replaces the default kinds and does not add to them.
  EXPECT_EQ(changed.to_text(),
            R"({"idle_minutes":15,"shift_ends":[],"max_attempts":5,"lockout_minutes":15,"pin_to_lock":false,)"
            R"("manual_entry":false,"approvals":["settings_change"]})");
}

TEST(SettingsReader, TimesOfDay) {
  struct Case {
    const char* text;
    // The result counts minutes from midnight: 14:00 is 14 * 60 = 840 and 23:59 is 23 * 60 + 59 =
    // 1439, the largest. The form is exactly two digits, a colon and two digits, so 9:00 is
    // refused, and so is 24:00.
    std::optional<int> minute;
  } cases[] = {{"00:00", 0},           {"14:00", 840},          {"23:59", 1439},        {"06:05", 365},
               {"24:00", std::nullopt}, {"25:00", std::nullopt}, {"12:60", std::nullopt}, {"9:00", std::nullopt},
               {"", std::nullopt},      {"14:00:00", std::nullopt}, {" 14:00", std::nullopt}, {"1400", std::nullopt},
               {"aa:bb", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_time_of_day(c.text), c.minute);
  }
}

TEST(SettingsReader, SyncedAtText) {
  using std::chrono::nanoseconds;
  // This is 2024-06-03 12:00:00 UTC in milliseconds.
  const auto base = util::from_unix_ms(1'717'416'000'000);
  struct Case {
    // The fraction is written in groups of three digits, as few as hold the value exactly: none
    // for 0, .500 for half a second, .000120 for 120,000 ns and nine digits for 1 ns.
    long long nanos;
    const char* text;
  } cases[] = {{0, "2024-06-03T12:00:00+00:00"},
               {500'000'000, "2024-06-03T12:00:00.500+00:00"},
               {123'456'000, "2024-06-03T12:00:00.123456+00:00"},
               {1, "2024-06-03T12:00:00.000000001+00:00"},
               {120'000, "2024-06-03T12:00:00.000120+00:00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rfc3339_utc_offset(base + nanoseconds(c.nanos)), c.text);
  }
}

class ConsoleRules : public operators_test::OperatorsFixture {
 protected:
  // True means the rules differed from those in force and were stored, false that only the sync
  // time was written. An error carries the refusal. The lock is held for the whole call because
  // the function works on the connection.
  util::Result<bool> apply(const Settings& rules) {
    auto locked = store_->lock();
    return apply_console_rules(*ops_, locked.connection(), rules);
  }
  // Takes the lock afresh and gives it back on return, so a test can call it right after apply().
  Settings load() {
    auto locked = store_->lock();
    return Settings::load(locked.connection());
  }
};

TEST_F(ConsoleRules, LoadGivesTheCompleteDefaultsForAnythingUnreadable) {
  // Nothing has been stored yet, and a missing setting counts as the defaults.
  EXPECT_EQ(load(), Settings{});
  set_setting(kSettingsKey, R"({"idle_minutes":0,"max_attempts":25})");
  EXPECT_EQ(load().idle_minutes, 0u) << "stored values are not checked against the bounds";
  EXPECT_EQ(load().max_attempts, 25u);
  // Each text holds a good idle time of 30 beside something unreadable. Getting the default back
  // shows that no part of such a text is used.
  for (const char* text : {R"({"idle_minutes":30,"approvals":["Void"]})", R"({"idle_minutes":30,"max_attempts":-1})",
                           R"({"idle_minutes":30,"max_attempts":5.0})", R"({"idle_minutes":30} trailing)"}) {
    SCOPED_TRACE(text);
    set_setting(kSettingsKey, text);
    EXPECT_EQ(load(), Settings{});
  }
}

TEST_F(ConsoleRules, BoundsOfRulesFromTheServer) {
  const std::string idle = "The idle sign-out must be between 1 minute and 24 hours.";
  const std::string wrong = "Allow between 3 and 20 wrong PINs before the console waits.";
  const std::string wait = "The longest wait must be between 1 and 60 minutes.";
  struct Case {
    const char* name;
    Settings rules;
    // No refusal means the rules are accepted. The limits themselves, such as 1440 minutes for 24
    // hours, stand among the accepted rows and their neighbours among the refused.
    std::optional<std::string> refusal;
  } cases[] = {
      {"idle 0, 25 PINs, shift end 25:00", with([](Settings& s) {
         s.idle_minutes = 0;
         s.max_attempts = 25;
         // With three faults at once, the sentences are joined by spaces in a fixed order: idle
         // time, wrong PINs, then the shift end.
         s.shift_ends = {"25:00"};
       }),
       idle + " " + wrong + " \"25:00\" is not a time like 14:00."},
      {"idle 1441", with([](Settings& s) { s.idle_minutes = 1441; }), idle},
      {"2 wrong PINs", with([](Settings& s) { s.max_attempts = 2; }), wrong},
      {"21 wrong PINs", with([](Settings& s) { s.max_attempts = 21; }), wrong},
      {"wait 0", with([](Settings& s) { s.lockout_minutes = 0; }), wait},
      {"wait 61", with([](Settings& s) { s.lockout_minutes = 61; }), wait},
      {"two bad shift ends in order", with([](Settings& s) { s.shift_ends = {"", "06:00", "6pm"}; }),
       "\"\" is not a time like 14:00. \"6pm\" is not a time like 14:00."},
      {"idle 1440", with([](Settings& s) { s.idle_minutes = 1440; }), std::nullopt},
      {"idle 1", with([](Settings& s) { s.idle_minutes = 1; }), std::nullopt},
      {"3 wrong PINs", with([](Settings& s) { s.max_attempts = 3; }), std::nullopt},
      {"20 wrong PINs", with([](Settings& s) { s.max_attempts = 20; }), std::nullopt},
      {"wait 1", with([](Settings& s) { s.lockout_minutes = 1; }), std::nullopt},
      {"wait 60", with([](Settings& s) { s.lockout_minutes = 60; }), std::nullopt},
  };
  // The rows share one database, and the refused ones must stay ahead of the accepted ones: their
  // checks expect that nothing has been stored yet.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto applied = apply(c.rules);
    if (c.refusal) {
      ASSERT_FALSE(applied.has_value());
      EXPECT_EQ(applied.error(), *c.refusal);
      EXPECT_EQ(load(), Settings{}) << "refused rules write nothing";
      EXPECT_EQ(setting(kSettingsSyncedAtKey), std::nullopt);
    } else {
      ASSERT_TRUE(applied.has_value()) << applied.error();
      EXPECT_EQ(load(), c.rules);
    }
  }
}

TEST_F(ConsoleRules, AcceptingWritesTheSyncTimeAndRecordsOnlyChanges) {
  // Equal to the defaults: only the sync time.
  ASSERT_EQ(apply(Settings{}), util::Result<bool>(false));
  // The rules key stays absent when the rules equal the ones in force, even if those are only the
  // defaults.
  EXPECT_EQ(setting(kSettingsKey), std::nullopt);
  EXPECT_EQ(setting(kSettingsSyncedAtKey), "2024-06-03T12:00:00+00:00");
  EXPECT_TRUE(audit_actions().empty());

  // Moves the clock off the full second, so the next sync time differs from the first and has to
  // show its fraction.
  advance(std::chrono::milliseconds(1500));
  const Settings first = with([](Settings& s) { s.approvals = {K::settings_change, K::reprint}; });
  ASSERT_EQ(apply(first), util::Result<bool>(true));
  EXPECT_EQ(setting(kSettingsKey),
            R"({"idle_minutes":15,"shift_ends":[],"max_attempts":5,"lockout_minutes":15,"pin_to_lock":false,)"
            R"("manual_entry":false,"approvals":["settings_change","reprint"]})");
  EXPECT_EQ(setting(kSettingsSyncedAtKey), "2024-06-03T12:00:01.500+00:00");

  // The same kinds in another order are a change, stored in the server's order.
  const Settings reordered = with([](Settings& s) { s.approvals = {K::reprint, K::settings_change}; });
  ASSERT_EQ(apply(reordered), util::Result<bool>(true));
  // Applying the same list again changes nothing, so it gives false and adds no audit entry.
  ASSERT_EQ(apply(reordered), util::Result<bool>(false));
  EXPECT_EQ(load(), reordered);

  const auto entries = audit_entries();
  // Four calls were accepted, but only the two that returned true left an entry.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].action, "operators.settings_changed");
  EXPECT_EQ(entries[0].reason, "Taken from Dravenley");
  // The old value is the defaults that were in force, although no rules had been stored before.
  EXPECT_EQ(entries[0].old_value, nlohmann::json(Settings{}.to_value()));
  EXPECT_EQ(entries[0].new_value, nlohmann::json(first.to_value()));
  // The change came from the server, so no operator is named as its author.
  EXPECT_EQ(entries[0].actor_id, std::nullopt);
  EXPECT_EQ(entries[0].app_version, "9.9.9");
  EXPECT_EQ(entries[1].new_value, nlohmann::json(reordered.to_value()));
}

}  // namespace
}  // namespace operators
