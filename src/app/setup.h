// Console setup: runs once per start, before the front end is served. It finds the data folder,
// reads the station settings, fixes the key store's back end, gets or makes the console's keys,
// opens the encrypted database (or an empty in-memory one and a storage problem to report), checks
// the audit log against the anchor kept outside the database, and registers the states every
// command takes.
//
// A failing step is fatal (the sentence comes back and the program stops), a storage problem (the
// console goes on with the in-memory database and reports why), or ignored.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/connection.h"
#include "core/database.h"
#include "core/key_store.h"
#include "kernel/app.h"
#include "platform/credential_store.h"
#include "platform/key_file_seal.h"
#include "util/result.h"

namespace app {

// Test-only: calls at the points of a start that encrypts an older plain database, so a test can
// stop the start there (a failure, or the process killed).
struct SetupTestHooks {
  std::function<void()> after_mark_stored;  // the encryption mark is stored, the database key not yet
  std::function<void()> after_key_stored;   // the new database key is stored, the file is still plain
  core::EncryptionTestHooks encryption;     // inside the encryption in place
};

// What setup takes from this PC; tests give a fake credential store and a fixed seal identity.
struct SetupEnvironment {
  std::shared_ptr<platform::CredentialStore> credentials;
  platform::KeyFileSeal seal;
  SetupTestHooks test_hooks{};

  static SetupEnvironment for_this_machine();
};

// The storage problem's sentence when the database key does not fit the file.
inline constexpr const char* kKeyMissingSentence =
    "The key that unlocks this console's saved data is missing or does not match, so the saved data can't be "
    "opened. Records already in Dravenley can be brought back by connecting again; records that were never "
    "uploaded can't be recovered. Before reinstalling the system or replacing this PC, use Prepare for OS change.";

// The storage problem's sentence when an unencrypted database stood where the encrypted one was
// expected (a database key already existed): the file is moved aside, never adopted. {} is the
// name it was kept under.
inline constexpr const char* kPlainFileSentence =
    "The console's saved data was replaced by a file that is not encrypted, so it was not used. The file was "
    "kept as {}.";

// The storage problem's sentence while a database set aside at an earlier start still holds
// records: the console does not start on new, empty saved data beside it. {} names the file (or
// the files, separated by commas).
inline constexpr const char* kKeptDatabaseSentence =
    "The console's saved data set aside as {} still holds records, so the console did not start on new, empty saved "
    "data. Move that file out of the data folder once its records are safe.";

// The storage problem's sentence when console.sqlite is cut short: its length is not a whole number
// of the encrypted database's 4,096-byte pages, so no key could open it. The file is left alone.
inline constexpr const char* kDamagedDatabaseSentence =
    "The console's saved data can't be opened because console.sqlite is damaged (the file is cut short); it was "
    "left as it is, and records already in Dravenley can be brought back by connecting again.";

// Added after a key file's sentence when the key folder was sealed under another person's or home
// folder's secret (core::KeyStore::sealed_under_another_secret): the key files are sealed with a
// secret kept in the configuration folder of whoever made the data folder, never in the data folder
// itself. {} is the data folder, {} the folder this start keeps its secret in.
inline constexpr const char* kAnotherHomeSentence =
    "The data folder {} was made by another person or home folder: its key files open only with the secret kept "
    "in the configuration folder of the one that made it, and this start looked in {}.";

// Why an audit.tamper_detected entry is written when the signing key was missing from a console
// that already had saved data and a new one had to be made.
inline constexpr const char* kSigningKeyReplacedReason =
    "The console's signing key was missing, so a new one was made; exports this console signed before no longer "
    "count as its own.";

// Why an audit.tamper_detected entry is written when a key file sealed without the console's
// secret turned up after every key file had been sealed with it ({} is the key's name).
inline constexpr const char* kKeyFileRefusedReason =
    "The key file for \"{}\" was not sealed with this console's secret, so someone else may have put it there; it "
    "was set aside and not used.";

// Runs every step and registers `KeyStore`, `ConsoleSigningKey`, `vehicle::Store` and
// `StorageProblem` in the app's states. Gives the fatal step's sentence unchanged.
[[nodiscard]] util::Status setup_console(kernel::App& app, const SetupEnvironment& environment);

// What a start registers for its clean stop: the data folder, and whether every file below its
// record folders had its record when the console began to serve (the saved data opened, and the
// last run stopped cleanly or the start swept the folders). On the in-memory fallback a save's
// files outlive its row, so such a run never counts as tidy.
struct RecordFoldersAtStart {
  std::filesystem::path data;
  bool tidy = false;
};

// Called once the console has stopped cleanly (every command finished, nothing more can save) and
// before the data folder's lock goes: leaves the mark that spares the next start the sweep of files
// no record names, when the run began with tidy record folders (core/record_files.h).
void stop_cleanly(kernel::States& states);

// How the audit anchor compares with the log.
struct AnchorCheck {
  enum class Result { matches, no_anchor, behind, changed };
  Result result = Result::no_anchor;
  std::int64_t expected_seq = 0;  // behind: the anchor's seq
  std::int64_t found_seq = 0;     // behind: the newest seq in the log
  std::int64_t seq = 0;           // changed: the anchor's seq

  nlohmann::ordered_json to_json() const;
};

// Compares the anchor text (as the key store holds it, or none) with the log on `db`.
AnchorCheck check_anchor(core::Connection& db, const std::optional<std::string>& anchor_text);

}  // namespace app
