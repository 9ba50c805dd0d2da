#include "app/setup.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "audit/anchor.h"
#include "audit/log.h"
#include "core/data_folders.h"
#include "core/database.h"
#include "core/product_config.h"
#include "core/record_files.h"
#include "core/schema.h"
#include "core/signing_key.h"
#include "core/station_config.h"
#include "core/station_config_damage.h"
#include "core/station_config_kept.h"
#include "databackup/exports_folder.h"
#include "databackup/import.h"
#include "platform/file_io.h"
#include "app/app_version.h"
#include "app/setup_devices.h"
#include "operators/expiry.h"
#include "operators/operators.h"
#include "platform/folder_lock.h"
#include "serial/reader.h"
#include "unitwall/prep_weights.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/random.h"
#include "util/text.h"
#include "util/time_text.h"
#include "vehicle/store.h"

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTamperReason =
    "The saved audit log does not match the copy kept outside the database, or its chain is broken.";

// The key store with its back end, chosen once and saved in the settings.
util::Result<core::KeyStore> fix_key_store(kernel::App& app, const fs::path& data, core::StationConfig& settings,
                                           const SetupEnvironment& environment) {
  const auto credentials = core::credentials_for_this_build(environment.credentials);
  if (settings.keystore) return core::KeyStore(data / "keys", *settings.keystore, credentials, environment.seal);

  const core::KeyStoreKind kind = core::probe_key_store_kind(credentials);
  core::KeyStore store(data / "keys", kind, credentials, environment.seal);
  UTIL_RETURN_IF_ERROR(core::StationConfig::save_key_store_choice(app, settings, store));
  return store;
}

// A key the start could not read. When the key folder was sealed under another person's or home
// folder's secret, that is said after the key file's own sentence, with the folder this start
// keeps its secret in.
std::string key_failure(const core::KeyStore& keys, const fs::path& data, std::string sentence) {
  const auto& secret = keys.seal_secret_file();
  if (!secret || !keys.sealed_under_another_secret()) return sentence;
  return sentence + " " +
         fmt::format(fmt::runtime(kAnotherHomeSentence), data.string(), secret->parent_path().string());
}

// One console per data folder, for the life of the process. A console that cannot take the lock,
// whatever the reason, does not start: two consoles on one folder would overwrite each other.
util::Status lock_data_folder(kernel::App& app, const fs::path& data) {
  auto lock = platform::FolderLock::take(data);
  if (lock) {
    app.states().manage(std::make_shared<platform::FolderLock>(std::move(*lock)));
    return util::ok();
  }
  if (lock.error().refusal == platform::FolderLock::Refusal::held_elsewhere)
    return util::fail(fmt::format("The data folder {} is in use by another console.", data.string()));
  util::log_line("setup: the data folder could not be locked: {}", lock.error().description);
  return util::fail(fmt::format("The data folder {} could not be locked, so the console did not start.", data.string()));
}

struct OpenedDatabase {
  std::optional<core::Connection> connection;  // none: the storage problem below
  std::optional<std::string> problem;
  bool plain_file_kept_aside = false;  // a plain file had taken the encrypted database's place
};

// Moves a file (and its side files) out of the database's place under a name with the time;
// gives that name, or none when it could not be moved.
std::optional<std::string> keep_aside(const fs::path& path) {
  std::string stamp = util::rfc3339_seconds(util::system_clock().now());
  std::erase(stamp, ':');
  fs::path kept = path;
  kept += ".plain-" + stamp;
  std::error_code error;
  for (int attempt = 1; fs::exists(kept, error); ++attempt) {
    kept = path;
    kept += fmt::format(".plain-{}-{}", stamp, attempt);
  }
  fs::rename(path, kept, error);
  if (error) return std::nullopt;
  for (const char* side : {"-wal", "-shm"}) {
    fs::path from = path, to = kept;
    from += side;
    to += side;
    if (fs::exists(from, error)) fs::rename(from, to, error);
  }
  return kept.filename().string();
}

// True when the database file exists and its length is not a whole number of pages: cut short,
// so no key can open it and a key-missing sentence would mislead.
bool is_cut_short(const fs::path& path) {
  constexpr std::uintmax_t kPageBytes = 4096;  // SQLCipher 4's page size, which the console keeps
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return !error && size > 0 && size % kPageBytes != 0;
}

// True unless the file reads as an SQLite database whose tables hold no row: a file that cannot be
// read, has too many tables to look through, or has a write-ahead log or a rollback journal beside
// it with anything in it (records not yet copied into the file, or a transaction cut off that the
// immutable reading below would not roll back), may hold records.
bool may_hold_records(const fs::path& path) {
  constexpr int kMaxTables = 1000;
  for (const char* side : {"-wal", "-journal"}) {
    std::error_code error;
    fs::path log = path;
    log += side;
    const auto log_size = fs::file_size(log, error);
    if (!error && log_size > 0) return true;
    if (error && error != std::errc::no_such_file_or_directory) return true;
  }
  // Opened read-only and immutable through a file name URI: the file is read as it lies, without a
  // lock, a log or a shared-memory file, so that nothing is created or written beside it.
  std::string uri = "file:";
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos)
      uri += static_cast<char>(c);
    else
      uri += fmt::format("%{:02X}", c);
  }
  auto db = core::Connection::open(uri + "?mode=ro&immutable=1");
  if (!db) return true;
  std::vector<std::string> tables;
  {
    auto names = db->prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    if (!names) return true;
    for (;;) {
      auto row = names->step();
      if (!row) return true;
      if (!*row) break;
      if (tables.size() == kMaxTables) return true;
      tables.push_back(names->column_text(0));
    }
  }
  for (const std::string& table : tables) {
    auto any = db->prepare("SELECT 1 FROM " + core::quote_identifier(table) + " LIMIT 1");
    if (!any) return true;
    auto row = any->step();
    if (!row || *row) return true;
  }
  return false;
}

// The names of the databases set aside beside `path` at earlier starts that may still hold
// records: a plain file kept aside ("{path}.plain-…") and the original of an encryption that failed
// after replacing it ("{path}.pre-encryption.kept…"), without their side files. Sorted.
std::vector<std::string> set_aside_databases_with_records(const fs::path& path) {
  const std::string base = path.filename().string();
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(path.parent_path(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(base + ".plain-") && !name.starts_with(base + ".pre-encryption.kept")) continue;
    if (name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal")) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    if (may_hold_records(it->path())) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The key-store entry stored before a new database key is stored for a plain database, and removed
// once the encrypted database has replaced it. A plain file beside the database key is the
// console's own unfinished encryption only while it is there; else it was put in place from outside.
constexpr std::string_view kEncryptionMark = "database-encrypting";

// The encrypted database, or the reason it cannot be used.
OpenedDatabase open_saved_data(kernel::App& app, const core::KeyStore& keys, const SetupTestHooks& hooks) {
  auto data = core::data_folder(app);
  if (!data) return {std::nullopt, data.error()};
  const fs::path path = *data / "console.sqlite";

  auto key = keys.get("database-key");
  if (!key) return {std::nullopt, key_failure(keys, *data, key.error())};
  auto mark = keys.get(kEncryptionMark);
  if (!mark) return {std::nullopt, mark.error()};
  bool encrypting = mark->has_value();
  std::error_code error;
  const bool exists = fs::exists(path, error);
  const bool plain = exists && core::is_plain_sqlite(path);

  // A key was made for an encrypted file; a plain one in its place, without the mark of an
  // encryption the console began, was put there from outside and is not adopted.
  if (*key && plain && !encrypting) {
    const auto kept = keep_aside(path);
    util::log_line("setup: an unencrypted database was found in place of {}; {}", path.string(),
                   kept ? "kept as " + *kept : std::string("it could not be moved"));
    return {std::nullopt, fmt::format(fmt::runtime(kPlainFileSentence), kept.value_or(path.filename().string())), true};
  }
  // Records set aside at an earlier start would be hidden behind new, empty saved data.
  if (const auto kept = set_aside_databases_with_records(path); !kept.empty()) {
    std::string names;
    for (const std::string& name : kept) names += (names.empty() ? "" : ", ") + name;
    util::log_line("setup: saved data set aside at an earlier start still holds records: {}", names);
    return {std::nullopt, fmt::format(fmt::runtime(kKeptDatabaseSentence), names)};
  }

  core::KeyBytes key_bytes;
  if (*key) {
    key_bytes = **key;
  } else {
    if (exists && !plain) return {std::nullopt, is_cut_short(path) ? kDamagedDatabaseSentence : kKeyMissingSentence};
    if (plain && !encrypting) {
      // Stored before the key, so that a start stopped anywhere from here on finishes the
      // encryption instead of taking the plain file for one put in place from outside.
      const std::uint8_t begun = 1;
      if (auto put = keys.put(kEncryptionMark, std::span(&begun, 1)); !put) return {std::nullopt, put.error()};
      encrypting = true;
      if (hooks.after_mark_stored) hooks.after_mark_stored();
    }
    key_bytes.resize(32);
    util::random_bytes(key_bytes.data(), key_bytes.size());
    if (auto put = keys.put("database-key", key_bytes); !put) return {std::nullopt, put.error()};
    if (hooks.after_key_stored) hooks.after_key_stored();
  }

  auto opened = core::open_database_for_test(path, key_bytes, hooks.encryption);
  if (!opened) {
    if (is_cut_short(path)) return {std::nullopt, kDamagedDatabaseSentence};
    if (opened.error().is_key_mismatch()) return {std::nullopt, kKeyMissingSentence};
    return {std::nullopt, opened.error().sentence()};
  }
  // The encrypted file is in place and unlocks: the encryption is finished.
  if (encrypting) {
    if (auto removed = keys.remove(kEncryptionMark); !removed)
      util::log_line("setup: the mark of the finished encryption could not be removed: {}", removed.error());
  }
  if (auto prepared = core::prepare_schema(*opened); !prepared) {
    opened->close();
    if (is_cut_short(path)) return {std::nullopt, kDamagedDatabaseSentence};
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
  if (!util::is_valid_utf8(text)) return std::nullopt;
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string_view number(text.data(), colon);
  const bool plus = !number.empty() && number.front() == '+';
  if (plus) number.remove_prefix(1);
  const bool minus = !plus && !number.empty() && number.front() == '-';
  const std::string_view digits = minus ? number.substr(1) : number;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t seq = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seq);
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return std::pair{seq, text.substr(colon + 1)};
}

// The tamper warning the operator must acknowledge.
void record_tamper(core::Connection& db, const AnchorCheck& anchor, const audit::VerifyResult& chain) {
  nlohmann::json record = {{"anchor", anchor.to_json()}, {"chain", chain.serialize()}};
  audit::append_or_log(db, {.action = "audit.tamper_detected", .reason = kTamperReason, .new_value = record},
                       core::product_config().product_details.version);
}

// The audit anchor check: compare the anchor with the log, check the chain, install the anchor
// hook and record what was found.
void check_audit_anchor(core::Connection& db, const core::KeyStore& keys) {
  const AnchorCheck anchor = check_anchor(db, anchor_text(keys));
  const audit::VerifyResult chain = audit::verify_chain(db);

  audit::set_anchor_hook(db, [keys](std::string_view text) {
    return keys.put(audit::kAnchorKey, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  });

  // The anchor is written with the very first entry, so a log with entries and no anchor had its
  // anchor taken away: as much a sign of tampering as an anchor the log is behind.
  const bool anchor_lost = anchor.result == AnchorCheck::Result::no_anchor && audit::head(db).has_value();
  const bool tampered = anchor.result == AnchorCheck::Result::behind ||
                        anchor.result == AnchorCheck::Result::changed || anchor_lost || !chain.intact;
  if (tampered) record_tamper(db, anchor, chain);
}

}  // namespace

SetupEnvironment SetupEnvironment::for_this_machine() {
  // The key files' per-user secret lives beside the settings folder, never in the data folder. The
  // console and its hardware-test build share it, as they shared the machine-bound seal before it,
  // so a data folder either of them made still opens in the other.
  return {platform::secret_service_credential_store(),
          platform::KeyFileSeal::for_this_machine(platform::seal_secret_file(
              core::credential_service_name(false), platform::process_environment()))};
}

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
  const std::int64_t newest_seq = newest ? newest->seq : 0;
  if (newest_seq < anchor_seq)
    return {.result = AnchorCheck::Result::behind, .expected_seq = anchor_seq, .found_seq = newest_seq};

  std::optional<std::string> hash;
  if (auto query = db.prepare("SELECT hash FROM audit_log WHERE seq = ?1", anchor_seq); query) {
    if (auto row = query->step(); row && *row) hash = query->column_optional_text(0);
  }
  if (hash == anchor_hash) return {.result = AnchorCheck::Result::matches};
  return {.result = AnchorCheck::Result::changed, .seq = anchor_seq};
}

namespace {

// A settings file an older version (or a hand) left readable by others is made its user's alone;
// only a regular file is touched, a damaged one of another kind is set aside later.
void make_settings_file_private(const kernel::App& app) {
  const auto path = core::station_config_path(app);
  if (!path) return;
  struct stat info {};
  if (::lstat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 077) == 0) return;
  if (::chmod(path->c_str(), info.st_mode & 0700) != 0)
    util::log_line("setup: the settings file could not be made private: {}", std::strerror(errno));
}

// Files a save wrote before it was cut off from its row: no record names them. Taken away before
// any command runs, so no save is writing; when the records cannot be read, nothing goes. Only a
// run that did not stop cleanly can have left such files.
// True when the records were read and the folders swept.
bool remove_unnamed_record_files(const fs::path& data, vehicle::Store& store) {
  auto locked = store.lock();
  auto named = core::NamedFiles::read(locked.connection());
  if (!named) return false;
  core::remove_unnamed_record_files(data, *named);
  return true;
}

}  // namespace

util::Status setup_console(kernel::App& app, const SetupEnvironment& environment) {
  platform::make_new_files_private();  // what the console writes is its user's alone
  auto data = core::data_folder(app);  // the data folder
  if (!data) return util::fail(data.error());
  UTIL_RETURN_IF_ERROR(lock_data_folder(app, *data));
  // Taken at every start, whatever follows: only a run that begins with tidy record folders and
  // stops cleanly leaves it again.
  const bool stopped_cleanly = core::take_clean_stop_mark(*data);
  core::StationConfig::remove_leftover_temporaries(app);
  make_settings_file_private(app);
  databackup::remove_export_leftovers();
  auto settings_problem = core::set_aside_damaged_settings(app);  // a damaged file is kept, not read as defaults
  core::StationConfig settings = core::StationConfig::read(app);  // the station settings
  // From here on a file made unusable while the console runs never brings back the built-in settings.
  app.states().manage(std::make_shared<core::KeptSettings>(settings));

  auto keys = fix_key_store(app, *data, settings, environment);
  if (!keys) return util::fail(keys.error());

  // A console that already has saved data had a signing key: one made now replaces a lost one.
  // (A plain database is an older version's, from before the keys existed.)
  const fs::path database_file = *data / "console.sqlite";
  std::error_code no_file;
  const bool had_saved_data = keys->get("database-key").value_or(std::nullopt).has_value() ||
                              (fs::exists(database_file, no_file) && !core::is_plain_sqlite(database_file));
  auto signing_seed = keys->get_or_create("signing-key");  // the console signing key
  if (!signing_seed) return util::fail(key_failure(*keys, *data, signing_seed.error()));
  const bool signing_key_replaced = signing_seed->created && had_saved_data;
  UTIL_ASSIGN_OR_RETURN(auto signing_key, core::ConsoleSigningKey::from_seed(signing_seed->value));

  auto pin_seal_key = keys->get_or_create("pin-seal-key");  // the PIN seal key
  if (!pin_seal_key) return util::fail(key_failure(*keys, *data, pin_seal_key.error()));

  OpenedDatabase database = open_saved_data(app, *keys, environment.test_hooks);
  if (database.problem) {
    UTIL_ASSIGN_OR_RETURN(auto memory, core::Connection::open(":memory:"));
    if (auto prepared = core::prepare_schema(memory); !prepared) return util::fail(prepared.error());
    database.connection = std::move(memory);
    util::log_line("{}", *database.problem);
    // Recorded on the in-memory log (the anchor is not moved): the warning shows for this run.
    if (database.plain_file_kept_aside)
      record_tamper(*database.connection, check_anchor(*database.connection, anchor_text(*keys)),
                    audit::verify_chain(*database.connection));
  } else {
    check_audit_anchor(*database.connection, *keys);
    if (signing_key_replaced)
      audit::append_or_log(*database.connection,
                           {.action = "audit.tamper_detected", .reason = kSigningKeyReplacedReason,
                            .new_value = nlohmann::json{{"signing_key", "replaced"}}},
                           core::product_config().product_details.version);
  }
  if (signing_key_replaced) util::log_line("setup: {}", kSigningKeyReplacedReason);
  // The device token is otherwise read only once the console runs: read here too, so that a token
  // file refused is recorded like every other key file.
  (void)keys->get("device-token");
  // Key files refused while they were read above; on the in-memory fallback the warning shows for this run.
  for (const std::string& name : keys->refused_key_files())
    audit::append_or_log(*database.connection,
                         {.action = "audit.tamper_detected",
                          .reason = fmt::format(fmt::runtime(kKeyFileRefusedReason), name),
                          .new_value = nlohmann::json{{"key_file", name}, {"sealed", "without the secret"}}},
                         core::product_config().product_details.version);
  // From now on a key file sealed without the secret is not this console's.
  (void)keys->seal_all_with_secret();

  app.states().manage(std::make_shared<core::KeyStore>(*keys));  // the keys as application states
  app.states().manage(std::make_shared<core::ConsoleSigningKey>(signing_key));

  const auto& product = core::product_config().product_details;
  auto operators = operators::build_operators(pin_seal_key->value, product.version, product.hardware_test);
  if (!operators) return util::fail(operators.error());

  auto store = std::make_shared<vehicle::Store>(std::move(*database.connection), database.problem);
  bool tidy_record_folders = false;
  if (!database.problem) {  // the version record and the signed-in session
    // Files an import placed before a crash stopped its commit go first; with the saved data not
    // open it cannot be told, so they wait for a start that opens it.
    databackup::remove_import_leftovers(*data, *store);
    tidy_record_folders = stopped_cleanly || remove_unnamed_record_files(*data, *store);
    check_app_version(*store);
    auto locked = store->lock();
    (void)operators::restore_session(**operators, locked.connection());
  }
  app.states().manage(*operators);

  restore_weight_locks(app, *store);
  app.states().manage(unitwall::PrepWeights::restore(*store));

  app.states().manage(std::make_shared<RecordFoldersAtStart>(RecordFoldersAtStart{*data, tidy_record_folders}));
  app.states().manage(store);  // the database and its problem as application states
  app.states().manage(std::make_shared<kernel::StorageProblem>(kernel::StorageProblem{database.problem}));
  app.states().manage(std::make_shared<kernel::SettingsProblem>(kernel::SettingsProblem{std::move(settings_problem)}));

  if (!database.problem) {  // changes the audit log records wait for a start that opens the saved data
    migrate_old_scale_settings(app);
    rename_demo_hardware(app);
  }
  serial::follow_configured_scales(app);
  reload_imported_profiles(app);
  start_enabled_devices(app);
  return util::ok();
}

void stop_cleanly(kernel::States& states) {
  const auto at_start = states.try_get<RecordFoldersAtStart>();
  if (at_start && at_start->tidy) core::leave_clean_stop_mark(at_start->data);
}

}  // namespace app
