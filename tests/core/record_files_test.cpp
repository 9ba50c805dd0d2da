// Which files the records name: the stored names of every list as paths below the data folder, and
// the folders a record whose list cannot be read keeps whole.
#include "core/record_files.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(NamedFiles, TheListsNameTheirFilesAndAnUnreadableListKeepsItsRecordsFolders) {
  NamedFiles named;
  named.add_list("e-1", R"([{"slot":"front","file":"orgs/7/vehicle_entries/e-1/photos/front-1.jpg"},
                            ["back","orgs/7/vehicle_entries/e-1/photos/back-2.jpg"],
                            {"name":"a.pdf","file":"orgs/7/vehicle_entries/e-1/attachments/1-a.pdf","size":4},
                            {"slot":"side","file":"older.jpg"},
                            {"slot":"x","file":"orgs/7/../../../outside.jpg"},
                            {"slot":"y","file":"/etc/passwd"}])");
  named.add_list("w-odd", "not a list");
  named.add_list("e-odd", R"([{"slot":"front"}])");
  named.add_list("m-odd", R"([{"slot":"front","file":7}])");
  // A list with more values than a request body of its size may hold is read as no list.
  std::string dense = R"([{"slot":"front","file":"dense.jpg"})";
  for (int n = 0; n < 90'000; ++n) dense += ",{}";
  named.add_list("e-dense", dense + "]");

  const struct {
    const char* path;
    bool kept;
  } cases[] = {
      {"storage/orgs/7/vehicle_entries/e-1/photos/front-1.jpg", true},
      {"storage/orgs/7/vehicle_entries/e-1/photos/back-2.jpg", true},
      {"storage/orgs/7/vehicle_entries/e-1/attachments/1-a.pdf", true},
      {"photos/older.jpg", true},
      {"storage/orgs/7/vehicle_entries/e-1/photos/side-3.jpg", false},
      {"storage/orgs/7/vehicle_entries/e-1/photos/front-1.jpg.tmp", false},
      {"storage/orgs/8/vehicle_entries/e-1/photos/front-1.jpg", false},
      {"storage/older.jpg", false},
      {"outside.jpg", false},
      {"photos/outside.jpg", false},
      {"/etc/passwd", false},
      // Below the folders of the records whose lists cannot be read, under any organisation.
      {"storage/orgs/7/weighments/w-odd/gross-front.jpg", true},
      {"storage/orgs/unknown/vehicle_entries/e-odd/photos/front-1.jpg", true},
      {"storage/orgs/7/vehicle_entries/e-1/movements/m-odd/front-1.jpg", true},
      {"storage/orgs/7/vehicle_entries/e-odd/", true},
      {"storage/orgs/7/vehicle_entries/e-dense/photos/front-1.jpg", true},
      {"photos/dense.jpg", false},
      // A name alone is no folder, and such a name outside the record folders keeps nothing.
      {"storage/orgs/7/vehicle_entries/w-odd", false},
      {"storage/orgs/w-odd/vehicle_entries/e-2/front-1.jpg", false},
      {"photos/w-odd/front.jpg", false},
      {"storage/orgs/7/other/w-odd/front.jpg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(named.keeps(c.path), c.kept) << c.path;
}

TEST(NamedFiles, NothingIsKeptWithoutARecord) {
  const NamedFiles named;
  EXPECT_FALSE(named.keeps("storage/orgs/7/vehicle_entries/e-1/photos/front-1.jpg"));
  EXPECT_FALSE(named.keeps(""));
}

}  // namespace
}  // namespace core
