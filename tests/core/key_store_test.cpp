// The key store over real key files in a temporary folder and the in-memory credential store.
#include "core/key_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "core/fake_credential_store.h"
#include "core/temp_folder.h"
#include "platform/file_io.h"
#include "util/hex.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using core_test::FakeCredentialStore;
using core_test::store_failure;
using core_test::TempFolder;

// The service name that the tests here plant and look up credentials under. The fake keys its map
// by service and name, so an entry set under another service would read as none. It has to equal
// credential_service_name(false).
constexpr std::string_view kService = "com.brevant.dravenley-control-console";

// Takes ints so that a test can write plain literals such as 0xAB without casts. The cast keeps
// the low eight bits, so values must stay within 0 to 255.
KeyBytes bytes(std::initializer_list<int> values) {
  KeyBytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// One comparable text for each outcome of a get: "none", "value 0aff" or the sentence.
std::string got(const util::Result<std::optional<KeyBytes>>& result) {
  // The error is looked at first, then the absent entry. A present but empty value gives "value "
  // with its trailing space, which keeps it apart from "none".
  if (!result) return result.error();
  if (!*result) return "none";
  return "value " + util::hex_lower((*result)->data(), (*result)->size());
}
// The same for reads that stop at the stored text. The "text " prefix shows that the hex was not
// decoded, unlike the "value " that a KeyStore get gives.
std::string got(const util::Result<std::optional<std::string>>& result) {
  if (!result) return result.error();
  if (!*result) return "none";
  return "text " + **result;
}
std::string got(const util::Status& status) { return status ? "ok" : status.error(); }

// GoogleTest builds a new fixture for each test, so no folder or fake is shared between tests.
// Within one test the stores from make() share both, so a store of one kind sees what a store of
// the other kind left.
class KeyStoreTest : public ::testing::Test {
 protected:
  // The default seal is the same identity as the default of write_sealed, so a store made here
  // opens the files planted there. Change both defaults together, or planted files stop opening.
  KeyStore make(KeyStoreKind kind,
                platform::KeyFileSeal seal = platform::KeyFileSeal::for_identity("machine-a", 1000)) {
    return KeyStore(keys(), kind, Credentials{fake_, std::string(kService)}, seal);
  }
  // Only the path: the fixture does not create the folder, so a first put has to. Tests that place
  // something in it by hand create it first.
  fs::path keys() const { return folder_.path() / "keys"; }
  fs::path key_file(std::string_view name) const { return keys() / (std::string(name) + ".key"); }
  // Plants a key file without going through KeyStore, so the text may be malformed or sealed for
  // another identity. The seal must be able to seal, as its result is dereferenced at once. A
  // failed ASSERT_TRUE leaves only this helper; the calling test goes on.
  void write_sealed(std::string_view name, std::string_view text,
                    const platform::KeyFileSeal& seal = platform::KeyFileSeal::for_identity("machine-a", 1000)) {
    fs::create_directories(keys());
    ASSERT_TRUE(platform::write_file_synced(key_file(name), *seal.seal(text), 0600));
  }
  // Looks straight into the fake's map, so it still answers while gets are set to fail.
  std::optional<std::string> credential(const std::string& name) const {
    return fake_->entry(std::string(kService), name);
  }

  TempFolder folder_;
  // make() reads this pointer at each call. A test that puts a new fake in its place has to do so
  // before it makes the store that should use it.
  std::shared_ptr<FakeCredentialStore> fake_ = std::make_shared<FakeCredentialStore>();
};

TEST_F(KeyStoreTest, PutsAndGetsInEitherKindAsLowerCaseHex) {
  for (auto kind : {KeyStoreKind::file, KeyStoreKind::os}) {
    SCOPED_TRACE(key_store_kind_text(kind));
    const auto store = make(kind);
    const KeyBytes value = bytes({0x00, 0xAB, 0x7F, 0xFF});
    ASSERT_TRUE(store.put("signing-key", value));
    EXPECT_EQ(got(store.get("signing-key")), "value 00ab7fff");
    if (kind == KeyStoreKind::os) {
      EXPECT_EQ(credential("signing-key"), "00ab7fff");
      EXPECT_FALSE(fs::exists(key_file("signing-key")));
    } else {
      // Reads the file without the store, with a seal built anew from the same identity. That
      // shows the file itself holds lower-case hex, not just that put and get agree with each
      // other.
      EXPECT_EQ(got(read_key_file(keys(), "signing-key", platform::KeyFileSeal::for_identity("machine-a", 1000))),
                "text 00ab7fff");
      EXPECT_EQ(credential("signing-key"), std::nullopt);
      // The os pass comes next over the same folder and expects no key file there, so this pass
      // has to take its own away.
      ASSERT_TRUE(store.remove("signing-key"));
    }
  }
}

// Nothing was planted and the key folder does not even exist, so a missing folder also has to read
// as no entry and not as an error.
TEST_F(KeyStoreTest, AnEntryNeitherBackEndHasIsNone) {
  for (auto kind : {KeyStoreKind::file, KeyStoreKind::os}) {
    SCOPED_TRACE(key_store_kind_text(kind));
    EXPECT_EQ(got(make(kind).get("database-key")), "none");
  }
}

TEST_F(KeyStoreTest, AGetFindsTheOtherBackEndsEntry) {
  fake_->set(std::string(kService), "only-credential", "0102");
  write_sealed("only-file", "0304");
  EXPECT_EQ(got(make(KeyStoreKind::file).get("only-credential")), "value 0102");
  EXPECT_EQ(got(make(KeyStoreKind::os).get("only-file")), "value 0304");
  // Both hold it: the kind's own back end wins.
  fake_->set(std::string(kService), "both", "aa");
  // The two values differ so that the result tells which back end was read.
  write_sealed("both", "bb");
  EXPECT_EQ(got(make(KeyStoreKind::file).get("both")), "value bb");
  EXPECT_EQ(got(make(KeyStoreKind::os).get("both")), "value aa");
}

// White space is dropped at the ends only: "  0a ff  " becomes "0a ff", and the space left inside
// is damage. "0af" fails for its odd number of digits and "0g" for a letter that is not hex.
TEST_F(KeyStoreTest, StoredTextIsTrimmedAndReadInEitherLetterCase) {
  const std::string damaged = "The saved key \"k\" is damaged.";
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"", "value "},  // an empty value is present, not none
      {"0aFf\n", "value 0aff"}, {"\t 0aff \r\n", "value 0aff"}, {"  0a ff  ", damaged}, {"0af", damaged},
      {"0g", damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both back ends get the same text, so each kind meets it in its own back end and both must
    // judge it alike.
    fake_->set(std::string(kService), "k", c.text);
    write_sealed("k", c.text);
    EXPECT_EQ(got(make(KeyStoreKind::os).get("k")), c.expected);
    EXPECT_EQ(got(make(KeyStoreKind::file).get("k")), c.expected);
  }
}

TEST_F(KeyStoreTest, AnEmptyValueIsStoredAsEmptyText) {
  const auto store = make(KeyStoreKind::os);
  ASSERT_TRUE(store.put("empty", KeyBytes{}));
  // The comparison is with an optional, so a missing entry would fail here; the entry has to exist
  // and hold no characters.
  EXPECT_EQ(credential("empty"), "");
  EXPECT_EQ(got(store.get("empty")), "value ");
}

TEST_F(KeyStoreTest, KeyFilesArePrivateAndReplacedThroughTheNewFile) {
  const auto store = make(KeyStoreKind::file);
  ASSERT_TRUE(store.put("audit-anchor", bytes({1})));
  ASSERT_TRUE(store.put("audit-anchor", bytes({2})));
  EXPECT_EQ(got(store.get("audit-anchor")), "value 02");
  // The second put went through this name and was renamed over the first file, so nothing may be
  // left here.
  EXPECT_FALSE(fs::exists(keys() / "audit-anchor.key.new"));
  // Both permission checks are exact: a folder at 0755 or a key file at 0644 fails.
  EXPECT_EQ(fs::status(keys()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(key_file("audit-anchor")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The file holds the sealed text, not the text.
  const auto raw = platform::read_file(key_file("audit-anchor"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->find("02"), std::string::npos);
}

// The `.key.new` file is made anew at each put: whatever stands at its name, a link above all, is
// removed without being followed, so no key is written outside the key folder and nothing there
// is emptied, and the put still succeeds.
TEST_F(KeyStoreTest, TheNewFileNeverFollowsALinkAtItsName) {
  // A sibling of the key folder, so anything written through a link shows up here and still stays
  // inside the temporary folder.
  const fs::path outside = folder_.path() / "outside";
  const fs::path new_file = keys() / "audit-anchor.key.new";
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"an older new file left by a failed put", [&] { core_test::write_bytes(new_file, "older"); }},
      {"a link to a file outside",
       [&] {
         core_test::write_bytes(outside / "target", "a person's file");
         fs::create_symlink(outside / "target", new_file);
       }},
      {"a link to nothing", [&] { fs::create_symlink(outside / "target", new_file); }},
      {"a link to a folder outside", [&] { fs::create_symlink(outside, new_file); }},
  };
  // Maps each path under the folder to its content, so comparing two maps shows a file that was
  // made, emptied, changed or removed. With the link to nothing, a write that followed it would
  // add "target" to the map.
  const auto below = [](const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      found[entry.path().lexically_relative(folder).generic_string()] =
          entry.is_directory() ? "folder" : core_test::read_bytes(entry.path());
    return found;
  };
  const auto store = make(KeyStoreKind::file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Each case starts from two empty folders. remove_all deletes a link itself and does not
    // follow it, so a link left in the key folder cannot lead this clean-up elsewhere.
    fs::remove_all(keys(), ignored);
    fs::remove_all(outside, ignored);
    fs::create_directories(keys());
    fs::create_directories(outside);
    c.arrange();
    // Taken after arrange, because some cases write the outside file themselves.
    const auto outside_before = below(outside);
    ASSERT_EQ(got(store.put("audit-anchor", bytes({0x5a}))), "ok");
    EXPECT_EQ(below(outside), outside_before) << "nothing outside the key folder was written or made";
    // symlink_status looks at the link itself. A plain exists() follows links, so a dangling link
    // left at this name would pass as absent; in the same way a plain status() below would accept
    // a key file that is a link to a regular file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(new_file)));
    const auto status = fs::symlink_status(key_file("audit-anchor"));
    EXPECT_TRUE(fs::is_regular_file(status)) << "a regular file, not a link";
    EXPECT_EQ(status.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(got(store.get("audit-anchor")), "value 5a");
  }
}

// Each seal differs from the store's in one part only, the machine or the user number, so the test
// fails if either part stops counting.
TEST_F(KeyStoreTest, AKeyFileCopiedFromAnotherMachineOrUserDoesNotOpen) {
  for (const auto& other : {platform::KeyFileSeal::for_identity("machine-b", 1000),
                            platform::KeyFileSeal::for_identity("machine-a", 1001)}) {
    write_sealed("signing-key", "00ff", other);
    EXPECT_EQ(got(make(KeyStoreKind::file).get("signing-key")),
              "The key file for \"signing-key\" could not be opened on this PC.");
    // With the credential holding the same entry, its value is given and no error.
    fake_->set(std::string(kService), "signing-key", "11");
    EXPECT_EQ(got(make(KeyStoreKind::file).get("signing-key")), "value 11");
    // Without this the second round would find the credential as a fallback and never give the
    // error sentence.
    ASSERT_TRUE(fake_->remove(kService, "signing-key"));
  }
}

TEST_F(KeyStoreTest, EveryFailureHasItsSentence) {
  // An empty machine name gives a seal that can be built but cannot seal, so the failure appears
  // at the put and not when the store is made.
  const auto unusable_seal = platform::KeyFileSeal::for_identity("", 0);
  // Several cases put a folder where a file should be. Opening, replacing or reading it as a file
  // then fails even for root, whom permission bits would not stop. A case that wrongly succeeds
  // gives "ok", "none" or a value, which matches no sentence.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<std::string()> act;
    std::string sentence;
  } cases[] = {
      {"key folder is a file", [&] { std::ofstream(keys()) << "x"; },
       [&] { return got(make(KeyStoreKind::file).put("a", bytes({1}))); },
       "The console's key folder could not be created."},
      {"no machine identity", [] {}, [&] { return got(make(KeyStoreKind::file, unusable_seal).put("a", bytes({1}))); },
       "The key could not be sealed on this PC."},
      {"new file cannot be written", [&] { fs::create_directories(keys() / "a.key.new"); },
       [&] { return got(make(KeyStoreKind::file).put("a", bytes({1}))); }, "The key file could not be written."},
      {"rename fails", [&] { fs::create_directories(keys() / "a.key" / "inside"); },
       [&] { return got(make(KeyStoreKind::file).put("a", bytes({1}))); }, "The key file could not be saved."},
      {"key file unreadable", [&] { fs::create_directories(keys() / "a.key"); },
       [&] { return got(make(KeyStoreKind::file).get("a")); }, "The key file for \"a\" could not be read."},
      {"key file not UTF-8", [&] { write_sealed("a", "\xff\xfe"); },
       [&] { return got(make(KeyStoreKind::file).get("a")); }, "The key file for \"a\" is damaged."},
      {"credential store missing", [&] { fake_->make_unavailable(); },
       [&] { return got(make(KeyStoreKind::os).put("a", bytes({1}))); },
       "The system key store is not available: Couldn't access platform secure storage: no session bus"},
      {"credential read fails", [&] { fake_->fail_gets(store_failure("Platform secure storage failure: x")); },
       [&] { return got(make(KeyStoreKind::os).get("a")); },
       "The system key store could not be read: Platform secure storage failure: x"},
      {"credential write fails", [&] { fake_->fail_puts(store_failure("Platform secure storage failure: y")); },
       [&] { return got(make(KeyStoreKind::os).put("a", bytes({1}))); },
       "The system key store could not be written: Platform secure storage failure: y"},
      {"credential delete fails", [&] { fake_->fail_removes(store_failure("Platform secure storage failure: z")); },
       [&] { return got(make(KeyStoreKind::os).remove("a")); },
       "The system key store could not be changed: Platform secure storage failure: z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // The first case leaves a plain file at this path; remove_all takes a file as well as a
    // folder.
    fs::remove_all(keys(), ignored);
    // A new fake drops the entries and the failures set by the case before. It has to be in place
    // before arrange and act, which use whatever fake_ points to when they run.
    fake_ = std::make_shared<FakeCredentialStore>();
    c.arrange();
    EXPECT_EQ(c.act(), c.sentence);
  }
}

TEST_F(KeyStoreTest, AFailedPutChangesNothingInTheOtherBackEnd) {
  write_sealed("a", "01");
  fake_->fail_puts(store_failure("refused"));
  // The key exists only in the file. If the put removed that copy before its own write had
  // succeeded, the refused write would lose the key.
  EXPECT_FALSE(make(KeyStoreKind::os).put("a", bytes({2})));
  EXPECT_EQ(got(make(KeyStoreKind::file).get("a")), "value 01");
}

TEST_F(KeyStoreTest, OnlyTheOwnBackEndIsWritten) {
  fake_->set(std::string(kService), "a", "01");
  ASSERT_TRUE(make(KeyStoreKind::file).put("a", bytes({2})));
  // The credential still holds 01 while the file now holds 02. Each kind reads its own back end
  // first, so from here the two kinds give different values for the same name.
  EXPECT_EQ(credential("a"), "01");
}

TEST_F(KeyStoreTest, GetOrCreateMakesThirtyTwoBytesOnceAndKeepsAnyLength) {
  const auto store = make(KeyStoreKind::file);
  auto first = store.get_or_create("pin-seal-key");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->created);
  // The length holds for newly made keys only. The three-byte value below comes back as it is, so
  // a caller that needs 32 bytes cannot rely on this call for it.
  EXPECT_EQ(first->value.size(), 32u);
  auto second = store.get_or_create("pin-seal-key");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->value, first->value);
  ASSERT_TRUE(store.put("short", bytes({1, 2, 3})));
  EXPECT_EQ(store.get_or_create("short")->value, bytes({1, 2, 3}));
}

TEST_F(KeyStoreTest, GetOrCreateGivesAFailedPutsSentence) {
  fake_->fail_puts(store_failure("refused"));
  auto made = make(KeyStoreKind::os).get_or_create("signing-key");
  // The read worked and found nothing, so a key was due to be made, but saving it failed. The
  // caller gets the error and no key, so it cannot start using one that was never stored.
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "The system key store could not be written: refused");
}

// A read that fails is not an absent entry: nothing new may be made over what could be there.
TEST_F(KeyStoreTest, AFailedReadOfEitherBackEndNeverMintsANewKey) {
  fake_->set(std::string(kService), "signing-key", "0102");
  fake_->fail_gets(store_failure("Platform secure storage failure: timed out"));
  // The two kinds reach the failing read by different ways: os reads its own back end, while file
  // finds no key file and then asks the credential store as its fallback.
  for (auto kind : {KeyStoreKind::file, KeyStoreKind::os}) {
    SCOPED_TRACE(key_store_kind_text(kind));
    const auto store = make(kind);
    auto made = store.get_or_create("signing-key");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "The system key store could not be read: Platform secure storage failure: timed out");
  }
  EXPECT_FALSE(fs::exists(key_file("signing-key")));
  // The fake counts a put before it decides whether to fail it, and set() is not counted, so zero
  // means that no write was even tried.
  EXPECT_EQ(fake_->puts(), 0);
  // A key file that cannot be opened is no absent entry either, whichever back end is the own.
  write_sealed("pin-seal-key", "01", platform::KeyFileSeal::for_identity("machine-b", 1000));
  // Credential reads work again, so the file sealed for another machine is the only thing left
  // that can stop a new key.
  fake_->fail_gets(std::nullopt);
  EXPECT_FALSE(make(KeyStoreKind::os).get_or_create("pin-seal-key"));
  EXPECT_EQ(fake_->puts(), 0);
}

TEST_F(KeyStoreTest, ACredentialStoreThatIsNotThereHoldsNothing) {
  // The error kind matters here. As the fallback, an unavailable store counts as empty and a new
  // key may be made, while a store that fails with Kind::failure, as in the test before, stops
  // get_or_create.
  fake_->make_unavailable();
  const auto store = make(KeyStoreKind::file);
  EXPECT_EQ(got(store.get("signing-key")), "none");
  auto made = store.get_or_create("signing-key");
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->created);
  // As the own back end it is an error.
  EXPECT_EQ(got(make(KeyStoreKind::os).get("x")),
            "The system key store is not available: Couldn't access platform secure storage: no session bus");
}

TEST_F(KeyStoreTest, RemoveTakesTheFileAndWithKindOsTheCredential) {
  fake_->set(std::string(kService), "device-token", "31");
  write_sealed("device-token", "31");
  ASSERT_TRUE(make(KeyStoreKind::file).remove("device-token"));
  EXPECT_FALSE(fs::exists(key_file("device-token")));
  // The file kind leaves the credential alone, so a later get of either kind would still find 31.
  // Only the os kind makes the entry disappear from both.
  EXPECT_EQ(credential("device-token"), "31");
  ASSERT_TRUE(make(KeyStoreKind::os).remove("device-token"));
  EXPECT_EQ(credential("device-token"), std::nullopt);
  // Already gone: removed.
  EXPECT_TRUE(make(KeyStoreKind::os).remove("device-token"));
  EXPECT_TRUE(make(KeyStoreKind::file).remove("device-token"));
}

TEST_F(KeyStoreTest, NamesThatAreNotPlainFileNamesNeverReachAPath) {
  const auto store = make(KeyStoreKind::file);
  for (const char* name : {"../escape", "a/b", "..", ".", "", "/etc/x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(got(store.put(name, bytes({1}))), "The key file could not be written.");
    // A false result is an error. An absent entry would be a true result holding nothing, so a bad
    // name is refused and not reported as missing.
    EXPECT_FALSE(store.get(name));
  }
  // This is where "../escape" would land if it were joined to the key folder and given the ".key"
  // ending.
  EXPECT_FALSE(fs::exists(folder_.path() / "escape.key"));
}

TEST_F(KeyStoreTest, TheHardwareTestBuildKeepsCredentialsOfItsOwn) {
  // Both names are checked as literals because entries are found by them: after a change, keys
  // stored under the former name would read as absent.
  EXPECT_EQ(credential_service_name(false), "com.brevant.dravenley-control-console");
  EXPECT_EQ(credential_service_name(true), "com.brevant.dravenley-hardware-test");
  // Both use the same fake and the same entry name, so only the service name keeps them apart. The
  // delete under one must leave "aa" under the other.
  const Credentials normal{fake_, std::string(credential_service_name(false))};
  const Credentials hardware_test{fake_, std::string(credential_service_name(true))};
  ASSERT_TRUE(credential_put(normal, "signing-key", "aa"));
  EXPECT_EQ(got(credential_get(hardware_test, "signing-key")), "none");
  ASSERT_TRUE(credential_put(hardware_test, "signing-key", "bb"));
  ASSERT_TRUE(credential_delete(hardware_test, "signing-key"));
  EXPECT_EQ(got(credential_get(normal, "signing-key")), "text aa");
}

TEST_F(KeyStoreTest, TheProbeChoosesOsOnlyWhenWriteReadAndDeleteWork) {
  const Credentials credentials{fake_, std::string(kService)};
  EXPECT_EQ(probe_key_store_kind(credentials), KeyStoreKind::os);
  // The probe writes a real entry, so after a success it must have taken it away again.
  EXPECT_EQ(fake_->size(), 0u);

  fake_->fail_puts(store_failure("refused"));
  EXPECT_EQ(probe_key_store_kind(credentials), KeyStoreKind::file);
  // Each failure is lifted before the next is set, so every probe meets one broken operation and
  // that one alone has to turn the answer to file.
  fake_->fail_puts(std::nullopt);

  fake_->fail_removes(store_failure("refused"));
  EXPECT_EQ(probe_key_store_kind(credentials), KeyStoreKind::file);
  EXPECT_EQ(credential("keystore-probe"), "1");  // left behind, stays
  fake_->fail_removes(std::nullopt);

  fake_->fail_gets(store_failure("refused"));
  EXPECT_EQ(probe_key_store_kind(credentials), KeyStoreKind::file);
  fake_->fail_gets(std::nullopt);

  // A fake of its own, since the probes above have already added to the remove count of fake_.
  auto unavailable = std::make_shared<FakeCredentialStore>();
  unavailable->make_unavailable();
  EXPECT_EQ(probe_key_store_kind(Credentials{unavailable, std::string(kService)}), KeyStoreKind::file);
  // Refused removes are counted too, so zero shows that the probe gave up before it tried to
  // delete.
  EXPECT_EQ(unavailable->removes(), 0);
}

// The match is exact and minds letter case. Unknown or empty text gives no kind at all, not a
// default, so the caller has to decide what to do then.
TEST(KeyStoreKindText, IsExact) {
  EXPECT_EQ(key_store_kind_text(KeyStoreKind::file), "file");
  EXPECT_EQ(key_store_kind_text(KeyStoreKind::os), "os");
  EXPECT_EQ(key_store_kind_from_text("os"), KeyStoreKind::os);
  EXPECT_EQ(key_store_kind_from_text("file"), KeyStoreKind::file);
  EXPECT_EQ(key_store_kind_from_text("OS"), std::nullopt);
  EXPECT_EQ(key_store_kind_from_text(""), std::nullopt);
}

}  // namespace
}  // namespace core

namespace core {
namespace {

// Key files sealed the older way (from public inputs only) still open once the per-user secret is
// in use, and are sealed again with it at that first read, so from then on a copy of the data
// folder alone opens none of them.
TEST_F(KeyStoreTest, OlderKeyFilesOpenAndAreSealedAgainWithTheSecret) {
  const auto older = platform::KeyFileSeal::for_identity("machine-a", 1000);
  // The machine and user are the same as in the older seal, so the secret is the only difference
  // between the two.
  const auto with_secret = platform::KeyFileSeal::for_identity("machine-a", 1000, std::string(32, 'k'));
  for (const char* name : {"signing-key", "pin-seal-key", "database-key", "audit-anchor"})
    write_sealed(name, "00ab7fff", older);

  const auto store = make(KeyStoreKind::file, with_secret);
  for (const char* name : {"signing-key", "pin-seal-key", "database-key", "audit-anchor"}) {
    SCOPED_TRACE(name);
    // This get does the resealing, so it has to come before the reads below: until then the file
    // opens with the older seal and not yet with the new one.
    EXPECT_EQ(got(store.get(name)), "value 00ab7fff");
    EXPECT_EQ(got(read_key_file(keys(), name, with_secret)), "text 00ab7fff");
    EXPECT_EQ(got(read_key_file(keys(), name, older)),
              "The key file for \"" + std::string(name) + "\" could not be opened on this PC.");
    EXPECT_FALSE(fs::exists(keys() / (std::string(name) + ".key.new")));
  }
}

// A folder the new file cannot be written to keeps the older file, which still opens.
TEST_F(KeyStoreTest, AFailedResealKeepsTheOlderFile) {
  const auto older = platform::KeyFileSeal::for_identity("machine-a", 1000);
  write_sealed("signing-key", "0102", older);
  // The key folder exists at this point only because write_sealed made it.
  fs::create_directory(keys() / "signing-key.key.new");  // the new file's name is taken by a folder
  const auto store = make(KeyStoreKind::file, platform::KeyFileSeal::for_identity("machine-a", 1000, std::string(32, 'k')));
  // The failed reseal is not reported: the value was read, and that is what the caller gets.
  EXPECT_EQ(got(store.get("signing-key")), "value 0102");
  EXPECT_EQ(got(read_key_file(keys(), "signing-key", older)), "text 0102");
}

// Once every key file of the folder is sealed with the secret, a key file sealed the older way
// (from public inputs, with a key of the writer's choice) is not taken: it is set aside, read as no
// entry and named; the mark lives beside the secret, so the next store over the folder knows too.
TEST_F(KeyStoreTest, AnOlderSealedKeyFileAfterTheFolderWasSealedWithTheSecretIsRefused) {
  // Holds the secret outside the key folder, so the keys and what opens them do not lie together.
  TempFolder home;
  const fs::path secret_file = home.path() / "seal" / "secret";
  const auto seal = platform::KeyFileSeal::for_identity_keeping_secret_in("machine-a", 1000, secret_file);
  // Stops the test here if the secret is not in use, since every later check depends on it.
  ASSERT_EQ(seal.protection(), platform::KeyFileSeal::Protection::machine_user_and_secret);
  const auto older = platform::KeyFileSeal::for_identity("machine-a", 1000);
  write_sealed("signing-key", "0102", older);  // an older version's files
  write_sealed("database-key", "0304", older);

  const auto store = make(KeyStoreKind::file, seal);
  EXPECT_EQ(got(store.get("signing-key")), "value 0102");  // before the mark: opened and sealed again
  // One get reseals one file. database-key is still sealed the older way, so the folder cannot be
  // marked yet.
  EXPECT_FALSE(seal.all_sealed_with_secret(keys()));
  ASSERT_TRUE(store.seal_all_with_secret());
  EXPECT_TRUE(seal.all_sealed_with_secret(keys()));
  // No get has touched database-key, so seal_all_with_secret() itself must have sealed it again.
  // Files converted before the mark do not count as refused.
  EXPECT_EQ(got(read_key_file(keys(), "database-key", older)), "The key file for \"database-key\" could not be opened on this PC.");
  EXPECT_TRUE(store.refused_key_files().empty());

  write_sealed("signing-key", "6666", older);
  // Read before the get below, which moves the file away.
  const std::string written = core_test::read_bytes(key_file("signing-key"));
  // A new seal and a new store over the same secret file stand for a restart: what they know about
  // the mark can only come from disk.
  const auto next_start = make(KeyStoreKind::file, platform::KeyFileSeal::for_identity_keeping_secret_in("machine-a", 1000, secret_file));
  EXPECT_EQ(got(next_start.get("signing-key")), "none");
  EXPECT_EQ(next_start.refused_key_files(), std::vector<std::string>{"signing-key"});
  EXPECT_FALSE(fs::exists(key_file("signing-key")));
  std::vector<fs::path> set_aside;
  // The name it was set aside under has a varying end, so it is searched for by its prefix. There
  // must be exactly one, with its bytes unchanged: the file is kept, not deleted.
  for (const auto& entry : fs::directory_iterator(keys()))
    if (entry.path().filename().string().starts_with("signing-key.key.refused-")) set_aside.push_back(entry.path());
  ASSERT_EQ(set_aside.size(), 1u);
  EXPECT_EQ(core_test::read_bytes(set_aside[0]), written);
  // The refusal concerns that one file. The other key still opens, which also shows that the
  // second seal took up the same secret and did not make a new one.
  EXPECT_EQ(got(next_start.get("database-key")), "value 0304");
  // Another data folder of the same user is not marked by this one.
  EXPECT_FALSE(seal.all_sealed_with_secret(home.path() / "other-keys"));
}

// A folder with a file left sealed the older way (its new seal could not be written) is not marked.
TEST_F(KeyStoreTest, AFolderWithAFileLeftUnsealedIsNotMarked) {
  TempFolder home;
  const auto seal = platform::KeyFileSeal::for_identity_keeping_secret_in("machine-a", 1000, home.path() / "s" / "secret");
  write_sealed("pin-seal-key", "0102", platform::KeyFileSeal::for_identity("machine-a", 1000));
  fs::create_directory(keys() / "pin-seal-key.key.new");  // the new file's name is taken by a folder
  EXPECT_FALSE(make(KeyStoreKind::file, seal).seal_all_with_secret());
  // A mark here would do harm: the next get would refuse the older file and read the key as
  // absent, although its reseal had merely failed.
  EXPECT_FALSE(seal.all_sealed_with_secret(keys()));
  // A seal without a secret marks nothing.
  EXPECT_FALSE(make(KeyStoreKind::file).seal_all_with_secret());
}

}  // namespace
}  // namespace core
