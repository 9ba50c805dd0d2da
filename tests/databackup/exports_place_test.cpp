// The exports folder is named as this PC keeps it: in Documents when there is a Documents folder,
// in the home folder when there is none (or user-dirs.dirs names the home folder for it). The name
// the screens read (storage_paths), where an export goes, and the sentences of a folder that cannot
// be made or a ZIP that cannot be written all say the folder that is used.
#include <gtest/gtest.h>

#include <fstream>

#include "app/console_commands.h"
#include "databackup/archive.h"
#include "databackup/exports_folder.h"
#include "fixture.h"

namespace databackup_test {
namespace {

class ExportsPlace : public DataFixture {};

TEST_F(ExportsPlace, EveryTextNamesTheFolderThisPcUses) {
  const fs::path home = home_.path();
  struct Case {
    const char* name;
    bool documents;           // whether ~/Documents exists
    const char* user_dirs;    // the XDG_DOCUMENTS_DIR line, or none
    fs::path holder;          // the folder that holds the exports folder
    const char* text;         // as the screens name the exports folder
    const char* in_sentence;  // as a sentence names the holder
  };
  const Case cases[] = {
      {"a Documents folder", true, nullptr, home / "Documents", "Documents › Dravenley Console Exports", "Documents"},
      {"no Documents folder", false, nullptr, home, "Home › Dravenley Console Exports", "the home folder"},
      {"user-dirs names another Documents folder", false, "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", home / "Dokumente",
       "Documents › Dravenley Console Exports", "Documents"},
      {"user-dirs names the home folder", true, "XDG_DOCUMENTS_DIR=\"$HOME/\"", home,
       "Home › Dravenley Console Exports", "the home folder"},
  };
  sign_in("op-ada");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home / "Documents");
    fs::remove_all(home / "Dokumente");
    fs::remove_all(home / "Dravenley Console Exports");
    fs::remove_all(home / "xdg-config");
    if (c.documents) fs::create_directories(home / "Documents");
    if (c.user_dirs) {
      fs::create_directories(home / "xdg-config");
      std::ofstream(home / "xdg-config" / "user-dirs.dirs") << c.user_dirs << "\n";
    }

    const auto paths = console_commands::storage_paths(*app_);
    ASSERT_TRUE(paths.has_value()) << paths.error();
    EXPECT_EQ((*paths)["exports"], c.text);

    const kernel::Answer exported = call("export_console_data");
    ASSERT_TRUE(exported.ok) << exported.sentence;
    EXPECT_EQ(Json::parse(exported.json)["folder"], (c.holder / "Dravenley Console Exports").string());

    // A file where the folder should be: the folder cannot be made there.
    fs::remove_all(c.holder / "Dravenley Console Exports");
    fs::create_directories(c.holder);
    core_test::write_bytes(c.holder / "Dravenley Console Exports", "not a folder");
    EXPECT_EQ(call("export_console_data").sentence,
              std::string("The export folder could not be created in ") + c.in_sentence + ".");
    fs::remove(c.holder / "Dravenley Console Exports");

    EXPECT_EQ(databackup::zip_not_created(databackup::place_in_sentence(databackup::exports_place())),
              std::string("The export ZIP could not be created in ") + c.in_sentence + ".");
    EXPECT_EQ(databackup::zip_not_written(databackup::place_in_sentence(databackup::exports_place())),
              std::string("The export ZIP could not be written to ") + c.in_sentence + ".");
  }
}

}  // namespace
}  // namespace databackup_test
