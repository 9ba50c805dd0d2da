/*
 * Reads, checks, stores and compares the console rules. JSON from the server or from the stored
 * row passes through `Settings::from_value`, which checks types field by field and starts from the
 * defaults; the numeric bounds and the times of day are checked separately in
 * `apply_console_rules`. That function loads the current rules, notes the time of the sync, and
 * writes and audits only a real difference. Reading by position and reading by name share one
 * field numbering, which `kFieldNames` and `read_field` must both follow.
 */
#include "operators/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "json/read.h"
#include "json/write.h"
#include "operators/operators.h"

namespace operators {
namespace {

// Must equal the number of cases in `read_field`, and it is also the longest array `from_value`
// accepts.
constexpr std::size_t kFieldCount = 7;

// The JSON library keeps signed and unsigned integers as different types, so both are handled and
// each is range-checked before the cast. 4294967296 and -1 give none, and so does 5.0, which is a
// floating-point value.
std::optional<std::uint32_t> read_u32(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
      value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<bool> read_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<std::vector<std::string>> read_texts(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : value) {
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.get<std::string>());
  }
  return out;
}

// A name as a string, or an object with the name as its one key and null as its value.
std::optional<ApprovalKind> read_kind(const nlohmann::json& value) {
  if (value.is_string()) return approval_kind_from_name(value.get_ref<const std::string&>());
  // The size is tested before `begin()` is read, since an empty object has no first member.
  // {"void": null} gives `void_`, while {"void": 1} gives none.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    return approval_kind_from_name(value.begin().key());
  return std::nullopt;
}

// Order and repeats are kept. `Settings` compares this list element by element, so the same kinds
// in another order count as changed rules.
std::optional<std::vector<ApprovalKind>> read_kinds(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<ApprovalKind> out;
  for (const auto& element : value) {
    auto kind = read_kind(element);
    if (!kind) return std::nullopt;
    out.push_back(*kind);
  }
  return out;
}

// Reads field `index` (in field order) from `value` into `rules`.
bool read_field(std::size_t index, const nlohmann::json& value, Settings& rules) {
  // Assigns only when the read succeeded and passes the outcome on, so a failed field leaves its
  // old value in `rules`.
  auto set = [](auto& out, auto read) {
    if (!read) return false;
    out = *std::move(read);
    return true;
  };
  // The case numbers are the positions in `kFieldNames` and in the array form. Moving one without
  // the other would put a value in the wrong setting.
  switch (index) {
    case 0: return set(rules.idle_minutes, read_u32(value));
    case 1: return set(rules.shift_ends, read_texts(value));
    case 2: return set(rules.max_attempts, read_u32(value));
    case 3: return set(rules.lockout_minutes, read_u32(value));
    case 4: return set(rules.pin_to_lock, read_bool(value));
    case 5: return set(rules.manual_entry, read_bool(value));
    case 6: return set(rules.approvals, read_kinds(value));
  }
  return false;
}

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "idle_minutes", "shift_ends", "max_attempts", "lockout_minutes", "pin_to_lock", "manual_entry", "approvals"};

// A failed query, a missing row and a value that is not text all become none, which
// `Settings::load` turns into the defaults.
std::optional<std::string> stored_text(core::Connection& db, std::string_view key) {
  auto query = db.prepare("SELECT value FROM console_settings WHERE key = ?1", key);
  if (!query) return std::nullopt;
  auto row = query->step();
  if (!row || !*row || query->column_type(0) != core::ValueType::text) return std::nullopt;
  return query->column_text(0);
}

constexpr const char* kUpsertSetting = "INSERT OR REPLACE INTO console_settings (key, value) VALUES (?1, ?2)";

// Gathers every failure instead of stopping at the first, so one refusal names them all. The
// limits are inclusive: 1440 idle minutes pass and 1441 do not.
std::vector<std::string> bound_failures(const Settings& rules) {
  std::vector<std::string> failures;
  if (rules.idle_minutes < 1 || rules.idle_minutes > 1440)
    failures.emplace_back("The idle sign-out must be between 1 minute and 24 hours.");
  if (rules.max_attempts < 3 || rules.max_attempts > 20)
    failures.emplace_back("Allow between 3 and 20 wrong PINs before the console waits.");
  if (rules.lockout_minutes < 1 || rules.lockout_minutes > 60)
    failures.emplace_back("The longest wait must be between 1 and 60 minutes.");
  for (const auto& entry : rules.shift_ends) {
    if (!read_time_of_day(entry)) failures.push_back(fmt::format("\"{}\" is not a time like 14:00.", entry));
  }
  return failures;
}

}  // namespace

// The kind is used directly as an index, so `kApprovalKindNames` must stay in the order of the
// enum.
std::string_view as_str(ApprovalKind kind) { return kApprovalKindNames[static_cast<std::size_t>(kind)]; }

std::optional<ApprovalKind> approval_kind_from_name(std::string_view name) {
  for (std::size_t k = 0; k < kApprovalKindNames.size(); ++k) {
    if (kApprovalKindNames[k] == name) return static_cast<ApprovalKind>(k);
  }
  return std::nullopt;
}

std::optional<Settings> Settings::from_value(const nlohmann::json& value) {
  Settings rules;
  if (value.is_array()) {
    // A shorter array is allowed, and the fields past its end keep their defaults: [10, ["14:00"]]
    // sets the idle minutes and shift ends and leaves `max_attempts` at 5.
    if (value.size() > kFieldCount) return std::nullopt;
    for (std::size_t k = 0; k < value.size(); ++k) {
      if (!read_field(k, value[k], rules)) return std::nullopt;
    }
    return rules;
  }
  if (!value.is_object()) return std::nullopt;
  for (std::size_t k = 0; k < kFieldCount; ++k) {
    auto member = value.find(kFieldNames[k]);
    // A missing key keeps the default, but a key that is present with a bad value, null included,
    // refuses the whole object.
    if (member != value.end() && !read_field(k, *member, rules)) return std::nullopt;
  }
  return rules;
}

std::optional<Settings> Settings::from_text(std::string_view text) {
  // parse_value refuses a key repeated in any object and anything but white space after the value.
  auto value = json::parse_value(text);
  if (!value) return std::nullopt;
  return from_value(*value);
}

Settings Settings::load(core::Connection& db) {
  auto text = stored_text(db, kSettingsKey);
  if (!text) return Settings{};
  return from_text(*text).value_or(Settings{});
}

nlohmann::ordered_json Settings::to_value() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["idle_minutes"] = idle_minutes;
  out["shift_ends"] = shift_ends;
  out["max_attempts"] = max_attempts;
  out["lockout_minutes"] = lockout_minutes;
  out["pin_to_lock"] = pin_to_lock;
  out["manual_entry"] = manual_entry;
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  // Written as plain strings, one of the two forms `read_kind` accepts, so the stored text reads
  // back to equal rules.
  for (ApprovalKind kind : approvals) names.push_back(as_str(kind));
  out["approvals"] = std::move(names);
  return out;
}

std::string Settings::to_text() const { return json::compact(to_value()); }

bool Settings::needs_approval(ApprovalKind kind) const {
  return std::find(approvals.begin(), approvals.end(), kind) != approvals.end();
}

std::optional<int> read_time_of_day(std::string_view text) {
  auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  // The length is tested first because `digit` indexes the text without a check. "7:00" fails here
  // for having four characters.
  if (text.size() != 5 || text[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return std::nullopt;
  const int hours = (text[0] - '0') * 10 + (text[1] - '0');
  const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  // "14:30" gives 14 * 60 + 30 = 870; the results run from 0 to 1439.
  return hours * 60 + minutes;
}

std::string rfc3339_utc_offset(util::WallTime t) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(t.time_since_epoch());
  // Rounds down, not toward zero, so the fraction is never negative for times before 1970: half a
  // second before the epoch gives -1 whole seconds and 500000000 nanoseconds.
  auto whole = floor<seconds>(since_epoch);
  auto nanos = (since_epoch - whole).count();
  const auto days = floor<std::chrono::days>(whole);
  const year_month_day date{sys_days{days}};
  const hh_mm_ss<seconds> time{whole - days};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 time.hours().count(), time.minutes().count(), time.seconds().count());
  if (nanos != 0) {
    // Padding to nine digits keeps leading zeros. 120000000 shortens to "120" and 123456000 to
    // "123456", while 1500 becomes "000001500" and stays whole.
    std::string fraction = fmt::format("{:09}", nanos);
    // The fewest of 3, 6 or 9 digits that hold every non-zero digit.
    while (fraction.size() > 3 && fraction.ends_with("000")) fraction.resize(fraction.size() - 3);
    text += "." + fraction;
  }
  return text + "+00:00";
}

util::Result<bool> apply_console_rules(const Operators& operators, core::Connection& db, const Settings& rules) {
  const auto failures = bound_failures(rules);
  if (!failures.empty()) {
    std::string joined;
    for (const auto& failure : failures) joined += (joined.empty() ? "" : " ") + failure;
    return util::fail(std::move(joined));
  }
  // Read before the write below, because it serves both as the comparison and as the old value of
  // the audit entry.
  const Settings current = Settings::load(db);
  (void)db.execute(kUpsertSetting, kSettingsSyncedAtKey, rfc3339_utc_offset(operators.clock().now()));
  // With no stored row `current` holds the defaults, so rules equal to the defaults answer false
  // and no rules row is created.
  if (current == rules) return false;

  // A failed write returns here, before the audit entry, so no change is recorded that was not
  // stored.
  UTIL_RETURN_IF_ERROR(db.execute(kUpsertSetting, kSettingsKey, rules.to_text()));
  operators.audit(db, {.action = "operators.settings_changed",
                       .reason = "Taken from Dravenley",
                       .old_value = nlohmann::json(current.to_value()),
                       .new_value = nlohmann::json(rules.to_value())});
  return true;
}

}  // namespace operators
