/*
 * Brings the console from its data folder to running devices, in an order where each step needs
 * the earlier ones. The key store comes first because it holds the database key, the signing key,
 * the PIN seal key and the audit anchor. A saved database that cannot be used does not stop the
 * start: an in-memory one takes its place and the reason is kept as StorageProblem. Failures of
 * the key store, the keys, the in-memory database or the operators do end setup.
 */
#include "lib/setup.h"

#include <fmt/format.h>

#include <charconv>

#include "audit/anchor.h"
#include "audit/log.h"
#include "core/data_folders.h"
#include "core/database.h"
#include "core/product_config.h"
#include "core/schema.h"
#include "core/signing_key.h"
#include "core/station_config.h"
#include "lib/app_version.h"
#include "lib/setup_devices.h"
#include "operators/expiry.h"
#include "operators/operators.h"
#include "serial/reader.h"
#include "util/random.h"
#include "util/text.h"
#include "vehicle/store.h"

namespace lib {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTamperReason =
    "The saved audit log does not match the copy kept outside the database, or its chain is broken.";
constexpr const char* kAnchorCreatedReason = "The keystore had no copy of the audit log's position yet.";

// The key store with its back end, chosen once and saved in the settings.
util::Result<core::KeyStore> fix_key_store(App& app, const fs::path& data, core::StationConfig& settings,
                                           const SetupEnvironment& environment) {
  const auto credentials = core::credentials_for_this_build(environment.credentials);
  // A saved choice is used without probing again, so keys are looked for in the back end that was
  // chosen when they were written.
  if (settings.keystore) return core::KeyStore(data / "keys", *settings.keystore, credentials, environment.seal);

  const core::KeyStoreKind kind = core::probe_key_store_kind(credentials);
  core::KeyStore store(data / "keys", kind, credentials, environment.seal);
  // The choice is saved before the caller creates any key. If saving fails, setup ends here, and
  // no key is left in a back end the settings do not name.
  UTIL_RETURN_IF_ERROR(core::StationConfig::save_key_store_choice(app, settings, store));
  return store;
}

// open_saved_data sets exactly one of the two. After the fallback in setup_console both are set,
// so from then on `problem`, not `connection`, tells whether the data is the saved one.
struct OpenedDatabase {
  std::optional<core::Connection> connection;  // none: the storage problem below
  std::optional<std::string> problem;
};

// The encrypted database, or the reason it cannot be used.
OpenedDatabase open_saved_data(App& app, const core::KeyStore& keys) {
  auto data = core::data_folder(app);
  if (!data) return {std::nullopt, data.error()};
  const fs::path path = *data / "console.sqlite";

  auto key = keys.get("database-key");
  if (!key) return {std::nullopt, key.error()};
  core::KeyBytes key_bytes;
  // The outer result tells whether the key store could be read, the inner optional whether it
  // holds a key. Only a successful read that finds no key leads to making a new one.
  if (*key) {
    key_bytes = **key;
  } else {
    std::error_code error;
    // A file that is not plain SQLite was written under a key that is now gone. A fresh key could
    // not open it, so the file is left alone and the problem reported.
    if (fs::exists(path, error) && !core::is_plain_sqlite(path)) return {std::nullopt, kKeyMissingSentence};
    key_bytes.resize(32);
    util::random_bytes(key_bytes.data(), key_bytes.size());
    // The key is stored before the database is opened with it. In the other order, a stop in
    // between could leave a database whose key exists nowhere.
    if (auto put = keys.put("database-key", key_bytes); !put) return {std::nullopt, put.error()};
  }

  auto opened = core::open_database(path, key_bytes);
  if (!opened) {
    if (opened.error().is_key_mismatch()) return {std::nullopt, kKeyMissingSentence};
    return {std::nullopt, opened.error().sentence()};
  }
  if (auto prepared = core::prepare_schema(*opened); !prepared) {
    opened->close();
    return {std::nullopt, fmt::format("The console's saved data could not be prepared: {}", prepared.error())};
  }
  return {std::move(*opened), std::nullopt};
}

std::optional<std::string> anchor_text(const core::KeyStore& keys) {
  auto stored = keys.get(audit::kAnchorKey);
  if (!stored || !*stored) return std::nullopt;
  return std::string((*stored)->begin(), (*stored)->end());
}

// Reads "{seq}:{hash}": a signed decimal before the first colon, the hash after it.
std::optional<std::pair<std::int64_t, std::string>> parse_anchor(const std::string& text) {
  // Only the first colon separates, so "42:ab:c" gives 42 and "ab:c". Text that breaks the format
  // gives no value instead of a partly read one.
  if (!util::is_valid_utf8(text)) return std::nullopt;
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string_view number(text.data(), colon);
  const bool plus = !number.empty() && number.front() == '+';
  // std::from_chars takes a minus but no plus, so a leading plus is removed by hand. Only one sign
  // passes: "+7" reads as 7 and "-3" as -3, while "+-3" fails the digit check below.
  if (plus) number.remove_prefix(1);
  const bool minus = !plus && !number.empty() && number.front() == '-';
  const std::string_view digits = minus ? number.substr(1) : number;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t seq = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seq);
  // Catches numbers made only of digits that do not fit 64 bits, such as 9223372036854775808.
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return std::pair{seq, text.substr(colon + 1)};
}

// The audit anchor check: compare the anchor with the log, check the chain, install the anchor
// hook and record what was found.
void check_audit_anchor(core::Connection& db, const core::KeyStore& keys) {
  // Compare before installing the hook: a call to the hook replaces the very anchor that is being
  // compared here.
  const AnchorCheck anchor = check_anchor(db, anchor_text(keys));
  const audit::VerifyResult chain = audit::verify_chain(db);

  // Captures its own copy of the key store, since the hook stays installed after the `keys`
  // reference has gone. It is set before the appends below so that it is already in place for
  // them.
  audit::set_anchor_hook([keys](std::string_view text) {
    return keys.put(audit::kAnchorKey, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  });

  const std::string& version = core::product_config().product_details.version;
  // A broken chain counts as tampering whatever the anchor says, so a log without an anchor but
  // with a broken chain gets the tamper entry and not "audit.anchor_created". An empty log without
  // an anchor gets neither.
  const bool tampered = anchor.result == AnchorCheck::Result::behind ||
                        anchor.result == AnchorCheck::Result::changed || !chain.intact;
  if (tampered) {
    nlohmann::json record = {{"anchor", anchor.to_json()}, {"chain", chain.serialize()}};
    audit::append_or_log(db, {.action = "audit.tamper_detected", .reason = kTamperReason, .new_value = record},
                         version);
  } else if (anchor.result == AnchorCheck::Result::no_anchor && audit::head(db)) {
    audit::append_or_log(db, {.action = "audit.anchor_created", .reason = kAnchorCreatedReason}, version);
  }
}

}  // namespace

SetupEnvironment SetupEnvironment::for_this_machine() {
  return {platform::secret_service_credential_store(), platform::KeyFileSeal::for_this_machine()};
}

// The sequence numbers appear only for the outcomes that set them.
nlohmann::ordered_json AnchorCheck::to_json() const {
  switch (result) {
    case Result::matches: return {{"result", "matches"}};
    case Result::no_anchor: return {{"result", "no_anchor"}};
    case Result::behind: return {{"result", "behind"}, {"expected_seq", expected_seq}, {"found_seq", found_seq}};
    case Result::changed: return {{"result", "changed"}, {"seq", seq}};
  }
  return nullptr;
}

AnchorCheck check_anchor(core::Connection& db, const std::optional<std::string>& text) {
  const auto anchor = text ? parse_anchor(*text) : std::nullopt;
  if (!anchor) return {};
  const auto& [anchor_seq, anchor_hash] = *anchor;
  const auto newest = audit::head(db);
  // An empty log counts as position 0, so an anchor at 5 gives `behind` with 5 expected and 0
  // found. A log that has grown past its anchor is fine: with the newest entry at 12 and the
  // anchor at 10, entry 10 is compared.
  const std::int64_t newest_seq = newest ? newest->seq : 0;
  if (newest_seq < anchor_seq)
    return {.result = AnchorCheck::Result::behind, .expected_seq = anchor_seq, .found_seq = newest_seq};

  std::optional<std::string> hash;
  if (auto query = db.prepare("SELECT hash FROM audit_log WHERE seq = ?1", anchor_seq); query) {
    if (auto row = query->step(); row && *row) hash = query->column_optional_text(0);
  }
  // `hash` stays empty when the query fails, the row is missing or its column is null. An empty
  // optional equals no string, so each of these ends as `changed`.
  if (hash == anchor_hash) return {.result = AnchorCheck::Result::matches};
  return {.result = AnchorCheck::Result::changed, .seq = anchor_seq};
}

util::Status setup_console(App& app, const SetupEnvironment& environment) {
  auto data = core::data_folder(app);  // the data folder
  if (!data) return util::fail(data.error());
  core::StationConfig settings = core::StationConfig::read(app);  // the station settings

  auto keys = fix_key_store(app, *data, settings, environment);
  if (!keys) return util::fail(keys.error());

  // Created on the first start and read back on later ones. This and the PIN seal key are fetched
  // before the database because their failure is fatal, while a database failure is not.
  auto signing_seed = keys->get_or_create("signing-key");  // the console signing key
  if (!signing_seed) return util::fail(signing_seed.error());
  auto signing_key = core::ConsoleSigningKey::from_seed(signing_seed->value);
  if (!signing_key) return util::fail(signing_key.error());

  auto pin_seal_key = keys->get_or_create("pin-seal-key");  // the PIN seal key
  if (!pin_seal_key) return util::fail(pin_seal_key.error());

  OpenedDatabase database = open_saved_data(app, *keys);
  if (database.problem) {
    auto memory = core::Connection::open(":memory:");
    if (!memory) return util::fail(memory.error());
    if (auto prepared = core::prepare_schema(*memory); !prepared) return util::fail(prepared.error());
    database.connection = std::move(*memory);
    fmt::print(stderr, "{}\n", *database.problem);
  } else {
    // Only for the saved database. A new in-memory log would look `behind` a real anchor and be
    // recorded as tampering, and its hook could overwrite the anchor of the saved log.
    check_audit_anchor(*database.connection, *keys);
  }

  app.states().manage(std::make_shared<core::KeyStore>(*keys));  // the keys as application states
  app.states().manage(std::make_shared<core::ConsoleSigningKey>(*signing_key));

  const auto& product = core::product_config().product_details;
  auto operators = operators::build_operators(pin_seal_key->value, product.version, product.hardware_test);
  if (!operators) return util::fail(operators.error());

  // The store takes the connection over; `database.connection` must not be used after this line,
  // though `database.problem` still is.
  auto store = std::make_shared<vehicle::Store>(std::move(*database.connection));
  if (!database.problem) {  // the version record and the signed-in session
    check_app_version(*store);
    // The lock lasts to the end of this block and is released before restore_weight_locks gets the
    // store. The result is dropped on purpose: a session that cannot be restored does not stop the
    // start.
    auto locked = store->lock();
    (void)operators::restore_session(**operators, locked.connection());
  }
  app.states().manage(*operators);

  restore_weight_locks(app, *store);

  app.states().manage(store);  // the database and its problem as application states
  // Registered on every start, with an empty problem when the saved data is in use, so readers
  // look at its content and not at whether the state exists.
  app.states().manage(std::make_shared<StorageProblem>(StorageProblem{database.problem}));

  // This step and the ones after it get only `app`, so they come after the states are registered.
  migrate_old_scale_settings(app);
  rename_demo_hardware(app);
  serial::follow_configured_scales(app);
  reload_imported_profiles(app);
  start_enabled_devices(app);
  return util::ok();
}

}  // namespace lib
