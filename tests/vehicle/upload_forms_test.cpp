// The vehicle record forms: the photo and document list readers (both element forms, the rules
// that make a whole list unreadable), the text parts of a record, the photo part names and file
// names, and the document types by extension.
#include "vehicle/upload_forms.h"

#include <gtest/gtest.h>

#include "core/test_app.h"
#include "core/data_folders.h"

namespace vehicle {
namespace {

// Checks the helpers that turn a stored record's JSON text and file lists into multipart parts.
// The two list readers return an optional, so nullopt for a list that can't be read stays distinct
// from an empty list. record_form builds the text parts, while add_photo_parts appends to a form
// the caller owns and reads each file's bytes from the test app's data folder. The photo part test
// is the one that touches the disk; the others pass strings in and compare what comes back.
TEST(UploadForms, ReadsPhotoListsInBothFormsAndRefusesBrokenOnes) {
  // Both element forms may be mixed in one list. The extra key "x" is ignored, and so are the
  // blanks around the array.
  EXPECT_EQ(read_photo_files(R"( [{"slot":"front","file":"orgs/1/f.jpg","x":1},["others","orgs/1/o.jpg"]] )"),
            (std::vector<PhotoFile>{{"front", "orgs/1/f.jpg"}, {"others", "orgs/1/o.jpg"}}));
  EXPECT_EQ(read_photo_files("[]"), std::vector<PhotoFile>{});
  // Each of these gives nullopt, not an empty list: a missing or non-text value, an array of one
  // or three items, an object in place of the list, text after the closing bracket, empty text and
  // JSON null.
  for (const char* broken : {R"([{"slot":"front"}])", R"([{"slot":1,"file":"a"}])", R"([["front"]])",
                             R"([["front","a","b"]])", R"({"slot":"front","file":"a"})", R"([] x)", "", "null"}) {
    SCOPED_TRACE(broken);
    EXPECT_EQ(read_photo_files(broken), std::nullopt);
  }
}

TEST(UploadForms, ReadsDocumentListsWithAWholeUnsignedSize) {
  // 18446744073709551615 is 2^64 - 1. A double would round it to 2^64, so the size has to be read
  // as an unsigned integer all the way.
  EXPECT_EQ(read_document_files(R"([{"name":"a.pdf","file":"orgs/1/a.pdf","size":18446744073709551615},["b","f",0]])"),
            (std::vector<DocumentFile>{{"a.pdf", "orgs/1/a.pdf", 18446744073709551615ull}, {"b", "f", 0}}));
  // A size that is negative, fractional, quoted or absent makes the list unreadable; the array
  // form needs all three items.
  for (const char* broken : {R"([{"name":"a","file":"f","size":-1}])", R"([{"name":"a","file":"f","size":1.5}])",
                             R"([{"name":"a","file":"f","size":"3"}])", R"([{"name":"a","file":"f"}])",
                             R"([["a","f"]])"}) {
    SCOPED_TRACE(broken);
    EXPECT_EQ(read_document_files(broken), std::nullopt);
  }
}

TEST(UploadForms, BuildsTheTextPartsOfARecordInNameOrder) {
  using Parts = std::vector<station::FormPart>;
  // The two fixed parts come first, then the fields by byte value, so "B" (66) precedes "a" (97).
  // The null field is dropped, text keeps its blanks and gets no quotes, and nested values become
  // compact JSON with their own keys sorted, y before z.
  EXPECT_EQ(record_form(R"({"b":" x ","a":3,"d":null,"c":{"z":true,"y":[1.5]},"B":false})", "r", "t"),
            (Parts{{.name = "client_ref", .content = "r"}, {.name = "recorded_at", .content = "t"},
                   {.name = "B", .content = "false"}, {.name = "a", .content = "3"},
                   {.name = "b", .content = " x "}, {.name = "c", .content = R"({"y":[1.5],"z":true})"}}));
  for (const char* bare : {"[1]", "not json", "\"text\"", ""}) {
    SCOPED_TRACE(bare);
    EXPECT_EQ(record_form(bare, "r", "t").size(), 2u);
  }
}

TEST(UploadForms, NamesPhotoPartsBySlotAndFileNamesByTheStoredName) {
  core_test::TestApp app;
  struct Case {
    std::string slot, stored, part, file_name;
  };
  // A slot gives vehicle_<slot>_image, except "others", whose part name is the plural
  // vehicle_other_images. The file name is the last component of the stored path.
  const std::vector<Case> cases = {
      {"front", "orgs/1/e/front-1.jpg", "vehicle_front_image", "front-1.jpg"},
      {"bed_level", "orgs/1/e/bed_level-4.jpg", "vehicle_bed_level_image", "bed_level-4.jpg"},
      {"others", "orgs/1/e/others-6.jpg", "vehicle_other_images", "others-6.jpg"},
      {"other", "orgs/1/e/x.jpg", "vehicle_other_image", "x.jpg"},
      {"back", "back-2.jpg", "vehicle_back_image", "back-2.jpg"},  // an older name below photos
  };
  std::vector<PhotoFile> photos;
  for (const Case& c : cases) {
    auto path = core::stored_file_path(app, c.stored);
    ASSERT_TRUE(path.has_value());
    std::filesystem::create_directories(path->parent_path());
    // The slot's name serves as the file's content, so the comparison below proves that each part
    // was read from its own file.
    core_test::write_bytes(*path, c.slot);
    photos.push_back({c.slot, c.stored});
  }
  // Neither of these may add a part: this file was never written, and the next path climbs out
  // with "..". The form must stay at five parts.
  photos.push_back({"front", "orgs/1/e/missing.jpg"});
  photos.push_back({"front", "../escape.jpg"});
  Form form;
  add_photo_parts(form, app, photos);
  ASSERT_EQ(form.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].stored);
    EXPECT_EQ(form[i], (station::FormPart{.name = cases[i].part, .content = cases[i].slot,
                                          .file_name = cases[i].file_name, .content_type = "image/jpeg"}));
  }
}

TEST(UploadForms, ChoosesADocumentsTypeByItsExtension) {
  // The text after the last dot decides, in either case, so archive.tar.gz is judged by "gz". A
  // name without a dot, such as "pdf", has no extension and gets the general type.
  const std::pair<const char*, const char*> cases[] = {
      {"Gate Pass.PDF", "application/pdf"},
      {"scan.png", "image/png"},
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.doc", "application/msword"},
      {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"a.xls", "application/vnd.ms-excel"},
      {"sheet.XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"a.csv", "text/csv"},
      {"a.txt", "text/plain"},
      {"readme", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"pdf", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(document_content_type(name), type);
  }
}

}  // namespace
}  // namespace vehicle
