// Importing, confirming and removing protocol profiles through the commands, as the Hardware &
// Legal screen calls them.
#include "devices/profile_commands.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "core/temp_folder.h"

#include "devices/fixture.h"
#include "devices/profile_admin.h"
#include "devices/profile_import.h"
#include "operators/access.h"
#include "util/child_wait.h"

namespace devices {
namespace {

using devices_test::profile_document;
using devices_test::profile_value;
using nlohmann::json;

// Answers a fixed pick and keeps the dialog it was shown.
class PickingChooser final : public platform::FileChooser {
 public:
  // A pick of nullopt stands for a dialog closed without a choice.
  explicit PickingChooser(std::optional<std::string> pick) : pick_(std::move(pick)) {}
  std::optional<std::string> choose_file(const platform::FileDialog& dialog) override {
    std::lock_guard lock(mutex_);
    shown_ = dialog;
    return pick_;
  }
  // Answers a copy, or nullopt as long as no dialog was opened, so a test can tell whether the
  // command got as far as the chooser.
  std::optional<platform::FileDialog> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  const std::optional<std::string> pick_;
  // Mutable so that the const `shown` can lock it. It guards `shown_` in case the command calls
  // the chooser from a thread other than the test's; `pick_` is const and needs no guard.
  mutable std::mutex mutex_;
  std::optional<platform::FileDialog> shown_;
};

// The import command takes no path from its caller, so the tests steer it through the chooser they
// put among the states.
class ProfileCommands : public devices_test::AdminFixture {
 protected:
  // The import command with `pick` chosen in the dialog.
  kernel::Answer import_pick(std::optional<std::string> pick) {
    // A new chooser for each import, so that `shown` tells of the latest dialog only.
    chooser_ = std::make_shared<PickingChooser>(std::move(pick));
    // Handed over as a pointer to the interface, which is the type the command knows; `chooser_`
    // keeps the concrete type for the test.
    states_.manage(std::shared_ptr<platform::FileChooser>(chooser_));
    return call("weigh_profile_import");
  }
  // The reply as JSON text: the new profile's row or null when it went well, the quoted sentence
  // when it was refused.
  std::string import_answer(std::optional<std::string> pick) { return import_pick(std::move(pick)).as_json(); }

  std::shared_ptr<PickingChooser> chooser_;
};

TEST_F(ProfileCommands, ImportListConfirmAndRemoveEachAudited) {
  sign_in_admin();
  // Version 3, so that the version in the answer and in the audit entry can be seen to come from
  // the file.
  const std::string text = profile_document("acme-x1", 3);
  const auto file = write_file("acme x1.json", text);

  // Compared as one string, so the order of the members is checked too. The status is "draft" and
  // `in_use` is false because no saved device names the profile yet.
  EXPECT_EQ(import_answer(file.string()),
            R"({"id":"acme-x1","version":3,"name":"Dravenley console scale simulator","description":)" +
                json(profile_value("acme-x1")["description"]).dump() +
                R"(,"source":"imported","status":"draft","serial":{"baud_rate":9600,"data_bits":8,"parity":"none",)"
                R"("stop_bits":1},"mode":"continuous","in_use":false})");
  // ASSERT, because the lines below dereference the optional.
  ASSERT_TRUE(chooser_->shown());
  EXPECT_EQ(chooser_->shown()->title, "Import Protocol Profile");
  EXPECT_EQ(chooser_->shown()->start_folder, documents_ / "Dravenley Console Exports");
  EXPECT_EQ(chooser_->shown()->filter_name, "Protocol profile");
  EXPECT_EQ(chooser_->shown()->extensions, std::vector<std::string>{"json"});
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].body, text);  // as read, not written anew
  // The running registry has the profile straight after the import, without a restart.
  EXPECT_NE(profiles_->current()->get("acme-x1"), nullptr);

  auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "weigh_profile.imported");
  EXPECT_EQ(entry.target, "acme-x1");
  EXPECT_EQ(entry.actor_id, "op-ada");
  // Only the bare file name is recorded, not the folder it was picked from.
  EXPECT_EQ(entry.new_value->dump(), R"({"file":"acme x1.json","name":"Dravenley console scale simulator","version":3})");

  // The blanks around the reason are kept in the audit entry as typed, although a reason made of
  // blanks alone is refused.
  EXPECT_EQ(answer("weigh_profile_confirm", {{"id", "acme-x1"}, {"reason", "  weighed 5 t  "}}), "null");
  entry = audit_entries().back();
  EXPECT_EQ(entry.action, "weigh_profile.confirmed");
  EXPECT_EQ(entry.reason, "  weighed 5 t  ");
  EXPECT_EQ(entry.old_value->dump(), R"({"status":"draft"})");
  EXPECT_EQ(entry.new_value->dump(), R"({"status":"confirmed"})");
  // Confirming, unlike importing, writes the stored body anew: the expected text is the same
  // profile with only its status changed, in the form profile_text gives.
  json expected = profile_value("acme-x1", 3, "confirmed");
  EXPECT_EQ(stored()[0].body, profile_text(expected));
  EXPECT_NE(answer("weigh_profile_list").find(R"("status":"confirmed")"), std::string::npos);
  // Only a draft can be confirmed, so the second try is refused.
  EXPECT_EQ(answer("weigh_profile_confirm", {{"id", "acme-x1"}, {"reason", "again"}}),
            R"("That profile is already confirmed.")");

  EXPECT_EQ(answer("weigh_profile_remove", {{"id", "acme-x1"}, {"reason", " scale replaced\t"}}), "null");
  entry = audit_entries().back();
  EXPECT_EQ(entry.action, "weigh_profile.removed");
  EXPECT_EQ(entry.target, "acme-x1");
  EXPECT_EQ(entry.reason, " scale replaced\t");
  EXPECT_EQ(entry.actor_id, "op-ada");
  // The removed profile's content is not kept in the audit entry; the id in `target` is what
  // remains there.
  EXPECT_FALSE(entry.old_value);
  // The profile has to be gone from three places: the store, the running registry and the list
  // command.
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(profiles_->current()->get("acme-x1"), nullptr);
  EXPECT_EQ(answer("weigh_profile_list"), "[]");
}

TEST_F(ProfileCommands, ClosingTheDialogWritesNothing) {
  sign_in_admin();
  // Counted after the sign-in, which writes an entry of its own.
  const auto before = audit_entries().size();
  // Closing the dialog is no refusal: the answer is a success with null.
  EXPECT_EQ(import_answer(std::nullopt), "null");
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(audit_entries().size(), before);
}

// A file name is whatever bytes the PC allows; the import is recorded all the same, the name's
// bytes that are not UTF-8 shown as replacement characters.
TEST_F(ProfileCommands, AnImportFromAFileNameThatIsNotUtf8IsRecorded) {
  sign_in_admin();
  // The byte FC is the Latin-1 letter ü and is not valid UTF-8 by itself. nlohmann's dump throws
  // on such a string by default, so the name can't go into the audit entry unchanged.
  const auto file = write_file("waage-m\xfcller.json", profile_document("acme-x1"));
  ASSERT_TRUE(import_pick(file.string()).ok);
  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "weigh_profile.imported");
  // The three bytes EF BF BD are one replacement character, standing for the single bad byte; the
  // rest of the name is kept.
  EXPECT_EQ(entry.new_value.value()["file"], "waage-m\xef\xbf\xbdller.json");
}

TEST_F(ProfileCommands, ImportRefusals) {
  sign_in_admin();
  // The capital letter breaks the library's rules for ids.
  json upper = profile_value("Acme");
  json failing = profile_value("acme-bad");
  // The profile's first sample reads as 58870, so expecting "1" makes the library's own check of
  // the samples fail.
  failing["samples"][0]["expect"]["value"] = "1";
  // At exactly the limit the console's size check lets the file through, and the refusal that
  // follows is the library's.
  const std::string exactly_limit(kMaxProfileFileBytes, ' ');
  // A plain file, so that a path going below it fails with ENOTDIR.
  write_file("plain.json", "{}");
  // The two links point at each other, so following either one never ends. A link may be made
  // before its target exists.
  std::filesystem::create_symlink(folder_.path() / "loop-b", folder_.path() / "loop-a");
  std::filesystem::create_symlink(folder_.path() / "loop-a", folder_.path() / "loop-b");
  struct Case {
    const char* name;
    std::string pick;  // with bytes: the name of a file written with them; else the pick, "{}" the test folder
    std::optional<std::string> bytes;
    std::string sentence;  // empty: the library's checks refuse it
  } cases[] = {
      {"remote pick", "https://example.com/a.json", std::nullopt, "That file could not be opened."},
      {"relative pick", "a.json", std::nullopt, "That file could not be opened."},
      {"missing file", "{}/missing.json", std::nullopt, "That file could not be opened."},
      {"a folder", "{}", std::nullopt, "That file could not be opened."},
      {"a device that never ends", "/dev/zero", std::nullopt, "That file could not be opened."},
      // The size cannot be read from the file system, whatever the system's reason.
      {"a name below a file (ENOTDIR)", "{}/plain.json/x", std::nullopt, "That file could not be opened."},
      {"a loop of links (ELOOP)", "{}/loop-a", std::nullopt, "That file could not be opened."},
      {"a name too long (ENAMETOOLONG)", "{}/" + std::string(300, 'n') + ".json", std::nullopt,
       "That file could not be opened."},
      {"one byte too large", "big.json", std::string(kMaxProfileFileBytes + 1, ' '), "That file is too large to import."},
      {"exactly the limit", "limit.json", exactly_limit,
       "This file is not a protocol profile brv-weigh accepts: could not parse profile: profile is larger than "
       "1048576 bytes"},
      {"UTF-16", "utf16.json", std::string("\xff\xfe{\0}\0", 6), "That file could not be read."},
      {"Latin-1", "latin1.json", "{\"name\": \"Waage M\xfcller\"}", "That file could not be read."},
      {"not JSON", "x.json", "{ nope", "This file is not a protocol profile brv-weigh accepts: could not parse profile: "
                                       "key must be a string at line 1 column 3"},
      {"simulator id", "sim.json", profile_document("dravenley-simulator", 7),
       "dravenley-simulator is the console's simulator profile. Give the imported profile its own id."},
      {"id rules", "upper.json", upper.dump(), ""},
      {"failing sample", "sample.json", failing.dump(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With bytes, write_file makes the file and its path is the pick. Without them a leading "{}"
    // becomes the test folder: "{}/missing.json" turns into that folder followed by
    // "/missing.json", and "{}" alone is the folder itself. Other picks go in as they stand.
    std::string pick = c.bytes ? write_file(c.pick, *c.bytes).string() : c.pick;
    if (pick.starts_with("{}")) pick = folder_.path().string() + pick.substr(2);
    const auto answer = import_pick(pick);
    ASSERT_FALSE(answer.ok);
    // For these the rest of the sentence is the library's own wording, so only the console's
    // opening words are checked.
    if (c.sentence.empty()) {
      EXPECT_TRUE(answer.sentence.starts_with("The profile failed brv-weigh's checks: ")) << answer.sentence;
    } else {
      EXPECT_EQ(answer.sentence, c.sentence);
    }
  }
  EXPECT_TRUE(stored().empty());
  // No refused import leaves an audit entry; the one entry is the sign-in.
  EXPECT_EQ(audit_actions(), std::vector<std::string>{"operator.signed_in"});
}

// What reading the file at `path` answers for a user who may not open every file: run in a child
// process which, when the tests run as root, first becomes the user nobody. "" when the text was
// read.
std::string refusal_for_a_plain_user(const std::filesystem::path& path) {
  // The child sends its sentence through this pipe, since a forked process can't change the
  // parent's variables.
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  // The child leaves by _exit on each path. A normal return would carry on with the test in a
  // second process and run the parent's clean-up, such as removing the temporary folder, twice.
  if (child == 0) {
    ::close(out[0]);
    // Root may open files whatever their mode, which would defeat the closed-file cases. Groups go
    // first and the user last, because a process that has given up root can no longer change its
    // groups.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0)) {
      ::_exit(2);
    }
    const auto text = profile_file_text(path);
    const std::string sentence = text ? "" : text.error();
    // The sentences are short enough for a pipe to take in one write; a partial write is reported
    // by exit code 3.
    const bool written = ::write(out[1], sentence.data(), sentence.size()) == static_cast<ssize_t>(sentence.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(out[1]);
  // The parent's writing end had to be closed first: while it is open, read would never report the
  // end of the pipe, even after the child is gone.
  std::string sentence;
  char buffer[256];
  const auto deadline = std::chrono::steady_clock::now() + test_util::kChildBound;
  // Each read waits for data only until the deadline, so a child that hangs can't hang the test.
  for (ssize_t n; test_util::detail::readable_by(out[0], deadline) && (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    sentence.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  const std::optional<int> status = test_util::wait_for_child(child);
  // A child that failed must not look like one that read the text, which is the empty sentence.
  // This answer matches none of the expected ones.
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return "the child failed";
  return sentence;
}

// The size is read before the file is opened: a file too large to import is refused as such
// even when its reader may not open it.
TEST(ProfileFileText, TheSizeIsReadBeforeTheFileIsOpened) {
  core_test::TempFolder folder("profile-file");
  // Others may pass through the folder but not list it. Without that right, the user nobody could
  // not reach the files and each case would fail at the folder.
  std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec |
                                                  std::filesystem::perms::group_exec);
  // Writes two bytes and then sets the length, so a large file needs no large buffer and a size of
  // 2 keeps "{}" whole. The mode comes last, since an owner other than root could no longer resize
  // a file with no permissions.
  const auto file = [&](const std::string& name, std::uintmax_t size, std::filesystem::perms mode) {
    const auto path = folder / name;
    core_test::write_bytes(path, "{}");
    std::filesystem::resize_file(path, size);
    std::filesystem::permissions(path, mode);
    return path;
  };
  using std::filesystem::perms;
  // Readable by others as well: as root the child becomes nobody, otherwise it stays the files'
  // owner.
  const perms readable = perms::owner_read | perms::group_read | perms::others_read;
  // The two closed files differ only in size, yet the large one is refused for its size and the
  // small one for not being readable. That difference shows which check comes first.
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string sentence;  // "" when the text is read
  } cases[] = {
      {"too large, may not be opened", file("big-closed.json", kMaxProfileFileBytes + 1, perms::none),
       "That file is too large to import."},
      {"too large, may be opened", file("big-open.json", kMaxProfileFileBytes + 1, readable),
       "That file is too large to import."},
      {"within the limit, may not be opened", file("small-closed.json", 2, perms::none), "That file could not be read."},
      {"within the limit, may be opened", file("small-open.json", 2, readable), ""},
      {"a folder", folder.path(), "That file could not be opened."},
      {"missing", folder / "missing.json", "That file could not be opened."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal_for_a_plain_user(c.path), c.sentence);
  }
}

TEST_F(ProfileCommands, ImportAnswersTheRowInUseWhenASavedDeviceAlreadyNamesIt) {
  sign_in_admin();
  scale::config::DevicesConfig devices;
  // The device names the profile before it is imported, so `in_use` must come from the saved
  // devices and not from anything the import itself does.
  devices.devices = {device_named("wb", "acme-x1")};
  save_devices(devices);
  const auto imported = import_pick(write_file("acme.json", profile_document("acme-x1")).string());
  ASSERT_TRUE(imported.ok) << imported.sentence;
  const json row = json::parse(imported.json);
  EXPECT_EQ(row["source"], "imported");
  EXPECT_EQ(row["in_use"], true);
}

TEST_F(ProfileCommands, ImportReplacesTheSameIdAndIsStoppedByAStoredProfileTheLibraryRefuses) {
  sign_in_admin();
  // Stored as version 9 and confirmed, then replaced by version 2 as a draft: the import doesn't
  // compare versions, and the earlier confirmation does not carry over.
  store_profile("acme-x1", profile_document("acme-x1", 9, "confirmed"));
  ASSERT_TRUE(import_pick(write_file("a.json", profile_document("acme-x1", 2)).string()).ok);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].body, profile_document("acme-x1", 2));

  json broken = profile_value("old");
  broken["samples"][0]["expect"]["value"] = "1";
  // Put straight into the store, past the checks an import would make.
  store_profile("old", broken.dump());
  // "new" has no fault of its own. The sentence below names `old`, because the stored profiles are
  // checked together with the imported one.
  const auto refused = import_pick(write_file("b.json", profile_document("new")).string());
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.sentence, "The profile failed brv-weigh's checks: profile `old` sample 0 failed: value: expected 1, got 58870");
  // Under the refused profile's own id the stored body takes no part.
  ASSERT_TRUE(import_pick(write_file("c.json", profile_document("old")).string()).ok);
}

TEST_F(ProfileCommands, AccessAndReasons) {
  // Nobody has been added yet, so the command says that no one can sign in rather than asking for
  // a sign-in.
  EXPECT_EQ(call("weigh_profile_remove", {{"id", "x"}, {"reason", "r"}}).sentence, operators::kNoOneCanSignIn);
  add_person("op-bo", "Bo", operators::OperatorRole::operator_, "222222");
  EXPECT_EQ(answer("weigh_profile_confirm", {{"id", "x"}, {"reason", "r"}}), R"("Sign in first.")");
  // With this pick an opened dialog would end in "null". The refusal shows that access is checked
  // before the user is asked for a file.
  EXPECT_EQ(import_answer(std::nullopt), R"("Sign in first.")");
  sign_in("op-bo");
  EXPECT_EQ(import_answer(std::nullopt), R"("Only a Console Admin can do this. Ask them to sign in.")");
  EXPECT_EQ(answer("weigh_profile_remove", {{"id", "x"}, {"reason", "r"}}),
            R"("Only a Console Admin can do this. Ask them to sign in.")");
  // The operator may not remove profiles, yet hears about the missing argument: arguments are read
  // before access is checked.
  EXPECT_EQ(answer("weigh_profile_remove", {{"id", "x"}}),
            R"("The console was not given \"reason\", which this needs.")");

  sign_in_admin();
  // The id is unknown too, but the blank reason is reported, so the reason is checked before the
  // profile is looked up.
  EXPECT_EQ(answer("weigh_profile_confirm", {{"id", "nothing"}, {"reason", "   "}}), R"("Say how the profile was checked.")");
  EXPECT_EQ(answer("weigh_profile_remove", {{"id", "nothing"}, {"reason", "\t"}}), R"("Say why the profile is removed.")");
  EXPECT_EQ(answer("weigh_profile_confirm", {{"id", "nothing"}, {"reason", "r"}}), R"("There is no such profile.")");
  // The simulator profile belongs to the console and is not in the store, so removing it is
  // refused as for an unknown id.
  EXPECT_EQ(answer("weigh_profile_remove", {{"id", "dravenley-simulator"}, {"reason", "r"}}),
            R"("There is no such profile.")");
}

TEST_F(ProfileCommands, RemoveRefusesAProfileADeviceNamesOrTheRegistryLeftOut) {
  sign_in_admin();
  store_profile("acme-x1", profile_document("acme-x1"));
  // This stored profile fails its sample check, so the reload below leaves it out of the registry
  // while it stays in the store.
  json broken = profile_value("old");
  broken["samples"][0]["expect"]["value"] = "1";
  store_profile("old", broken.dump());
  (void)profiles_->reload({stored()[0].body, stored()[1].body});
  scale::config::DevicesConfig devices;
  auto device = device_named("wb", "acme-x1");
  // A device that is switched off still holds on to its profile.
  device.enabled = false;
  devices.devices = {device};
  save_devices(devices);

  EXPECT_EQ(answer("weigh_profile_remove", {{"id", "acme-x1"}, {"reason", "r"}}),
            R"("A device is read with this profile. Choose another profile for it first.")");
  // Removing looks for the profile in the registry, so a stored one that was left out counts as
  // unknown.
  EXPECT_EQ(answer("weigh_profile_remove", {{"id", "old"}, {"reason", "r"}}), R"("There is no such profile.")");
  // Confirming finds the left-out document and runs the library's check on it.
  EXPECT_EQ(answer("weigh_profile_confirm", {{"id", "old"}, {"reason", "r"}}),
            R"("The profile failed brv-weigh's checks: profile `old` sample 0 failed: value: expected 1, got 58870")");
  // Neither the refused removals nor the refused confirmation took anything out of the store.
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(ProfileCommands, ConfirmRefusesWhatIsNotADraft) {
  sign_in_admin();
  // A profile without a status, to show that a missing one is not taken for a draft.
  json no_status = profile_value("c");
  no_status.erase("status");
  store_profile("a", profile_document("a", 1, "hardware_verified"));
  // Cut off in the middle of an array, so confirming fails while parsing, before there is a status
  // to look at.
  store_profile("b", "[1,");
  store_profile("c", no_status.dump());
  EXPECT_EQ(answer("weigh_profile_confirm", {{"id", "a"}, {"reason", "r"}}), R"("That profile is already confirmed.")");
  EXPECT_EQ(answer("weigh_profile_confirm", {{"id", "b"}, {"reason", "r"}}), R"("EOF while parsing a value at line 1 column 3")");
  // The missing status gets the same answer as "hardware_verified": whatever is not a draft counts
  // as confirmed.
  EXPECT_EQ(answer("weigh_profile_confirm", {{"id", "c"}, {"reason", "r"}}), R"("That profile is already confirmed.")");
}

}  // namespace
}  // namespace devices
