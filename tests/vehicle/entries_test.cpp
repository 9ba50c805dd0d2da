// Saving vehicle entries and gate movements, and listing them: the checks in their order, the files
// each save writes, the rows it stores and how the listing reads them back.
#include "vehicle/entries.h"

#include <gtest/gtest.h>

#include "vehicle/files.h"
#include "vehicle/fixture.h"

namespace vehicle {
namespace {

using nlohmann::json;
using namespace vehicle_test;

// Groups the tests of saving and listing. googletest builds a new fixture object for each test,
// and several tests rely on that: they compare whole columns or expect a count of 0, so rows left
// by another test would break them.
class Entries : public VehicleFixture {};

// Builds a form that passes every check for a loaded vehicle coming in, then applies the changes
// in `more`. A case names only the field it is about, so its refusal can come from nothing else in
// the form.
json loaded_in(json more = json::object()) {
  // The direction carries blanks on purpose: the cases built on this form still meet the rules for
  // incoming vehicles, which shows that the value is trimmed before it is compared. The contacts
  // are JSON text inside the form, not a nested array.
  json form = {{"vehicle_direction", " in "}, {"load_status", "loaded"}, {"expected_po_id", "po-1"},
               {"invoice_number", "INV-9"},
               {"vehicle_contacts", R"([{"role":"driver","name":"Ravi","phone":"98450 12345"}])"}};
  for (const auto& [key, value] : more.items()) {
    // A null means "leave this field out", so {"invoice_number", nullptr} gives a form without
    // that key. It follows that this helper cannot build a form holding a null value.
    if (value.is_null()) {
      form.erase(key);
    } else {
      form[key] = value;
    }
  }
  return form;
}

// The vehicle is going out, so the purchase order, invoice and driver rules do not apply and the
// seal rules are the first that can refuse.
json sealed(json more) {
  json form = {{"vehicle_direction", "out"}, {"sealed", "1"}};
  // Called with {}, `more` is a null value, which has no items, and the form stays as it is.
  // Unlike loaded_in, a null given for a key would be stored, not removed.
  for (const auto& [key, value] : more.items()) form[key] = value;
  return form;
}

// The form carries its contacts as text, so the list is dumped to a string. The case that passes
// the array itself is refused as having no driver.
std::string contacts(const json& list) { return list.dump(); }

// Every refusal of an entry, in the order the checks run: purchase order, invoice, driver and
// contacts, seal, photos, documents. A case that passes is saved.
TEST_F(Entries, ValidationSentencesInOrder) {
  constexpr const char* kPo = "A loaded vehicle coming in needs its purchase order. Choose the order it brings material for.";
  constexpr const char* kInvoice = "Enter the invoice number. A loaded vehicle coming in needs it.";
  constexpr const char* kNoDriver = "Add the driver as a contact, with their phone number.";
  constexpr const char* kSealPhoto = "Take the photo of the seal.";
  constexpr const char* kNote = "Note what is wrong with the seal.";
  // All the documents share one name, so the two lists show that the limit of 15 counts files and
  // not different names.
  const std::vector<DocumentIn> fifteen(15, pdf("scan.pdf"));
  const std::vector<DocumentIn> sixteen(16, pdf("scan.pdf"));
  struct Case {
    const char* name;
    json form;
    std::vector<PhotoIn> photos;
    // Both no list and an empty list are accepted as an entry without documents; the cases use
    // each of them.
    std::optional<std::vector<DocumentIn>> documents;
    std::string expected;  // "saved" or the refusal
  } cases[] = {
      // purchase order, before the invoice is looked at
      {"loaded in without order or invoice", loaded_in({{"expected_po_id", nullptr}, {"invoice_number", nullptr}}),
       vehicle_photos(), std::nullopt, kPo},
      {"order of blanks", loaded_in({{"expected_po_id", "  "}}), vehicle_photos(), std::nullopt, kPo},
      {"order that is not text", loaded_in({{"expected_po_id", 7}}), vehicle_photos(), std::nullopt, kPo},
      {"outgoing needs nothing", {{"vehicle_direction", "out"}, {"load_status", "loaded"}}, vehicle_photos(),
       std::nullopt, "saved"},
      {"empty vehicle coming in needs nothing", {{"vehicle_direction", "in"}, {"load_status", "empty"}},
       vehicle_photos(), std::nullopt, "saved"},
      // invoice
      {"no invoice", loaded_in({{"invoice_number", " "}}), vehicle_photos(), std::nullopt, kInvoice},
      // driver and contacts
      {"no contacts", loaded_in({{"vehicle_contacts", nullptr}}), vehicle_photos(), std::nullopt, kNoDriver},
      {"contacts as an array, not text",
       loaded_in({{"vehicle_contacts", json::array({{{"role", "driver"}, {"name", "R"}, {"phone", "1"}}})}}),
       vehicle_photos(), std::nullopt, kNoDriver},
      {"contacts that do not parse", loaded_in({{"vehicle_contacts", "[{"}}), vehicle_photos(), std::nullopt,
       kNoDriver},
      {"role Driver is not the driver",
       loaded_in({{"vehicle_contacts", contacts({{{"role", "Driver"}, {"name", "R"}, {"phone", "1"}}})}}),
       vehicle_photos(), std::nullopt, kNoDriver},
      {"driver without a phone",
       loaded_in({{"vehicle_contacts", contacts({{{"role", "driver"}, {"name", " Ravi "}, {"phone", " "}}})}}),
       vehicle_photos(), std::nullopt, "Add a 10-digit phone number for the driver, Ravi."},
      {"first driver nameless, second complete",
       loaded_in({{"vehicle_contacts", contacts({{{"role", "driver"}, {"name", ""}},
                                                 {{"role", "driver"}, {"name", "Ravi"}, {"phone", "1"}}})}}),
       vehicle_photos(), std::nullopt, "saved"},
      {"a short phone passes: only its presence is checked",
       loaded_in({{"vehicle_contacts", contacts({{{"role", "driver"}, {"name", "Ravi"}, {"phone", "12"}}})}}),
       vehicle_photos(), std::nullopt, "saved"},
      // seal
      {"sealed without a condition", sealed({}), vehicle_photos({"seal"}), std::nullopt,
       "Choose the seal's condition: intact, broken or missing."},
      {"intact without the number found", sealed({{"seal_condition", "intact"}}), vehicle_photos({"seal"}),
       std::nullopt, "Enter the seal number found on the container."},
      {"intact as expected needs no note",
       sealed({{"seal_condition", "intact"}, {"seal_found", "S-1"}}), vehicle_photos({"seal"}), std::nullopt,
       "saved"},
      {"intact but not the expected seal",
       sealed({{"seal_condition", "intact"}, {"seal_found", "S-1"}, {"seal_expected", "S-2"}}),
       vehicle_photos({"seal"}), std::nullopt, kNote},
      {"broken without a note", sealed({{"seal_condition", "broken"}, {"seal_found", "S-1"}}),
       vehicle_photos({"seal"}), std::nullopt, kNote},
      {"missing without the seal photo", sealed({{"seal_condition", "missing"}, {"seal_note", "gone"}}),
       vehicle_photos(), std::nullopt, kSealPhoto},
      {"missing with note and photo", sealed({{"seal_condition", "missing"}, {"seal_note", "gone"}}),
       vehicle_photos({"seal"}), std::nullopt, "saved"},
      {"not sealed: no seal rules", {{"sealed", "0"}, {"seal_condition", "bogus"}}, vehicle_photos(), std::nullopt,
       "saved"},
      // photos
      {"front and back only", json::object(), {photo("front"), photo("back")}, std::nullopt,
       "Take every photo of the vehicle. Still needed: Side, Bed Level, Chassis."},
      {"no photos", json::object(), {}, std::nullopt,
       "Take every photo of the vehicle. Still needed: Front, Rear, Side, Bed Level, Chassis."},
      {"a photo that does not decode", json::object(), {photo("front"), photo("back"), photo("side"),
       photo("bed_level"), {"chassis", "data:image/jpeg;base64,%%%%"}}, std::nullopt,
       "A photo could not be read. Take it again."},
      // documents
      {"fifteen documents", json::object(), vehicle_photos(), fifteen, "saved"},
      {"sixteen documents", json::object(), vehicle_photos(), sixteen, "Attach up to 15 files."},
      {"a document that is not what it says", json::object(), vehicle_photos(),
       std::vector<DocumentIn>{pdf("a.pdf"), {"b.pdf", data_url("<html>")}},
       "b.pdf is not a real PDF file. Attach the original file."},
      {"a document that does not decode", json::object(), vehicle_photos(),
       std::vector<DocumentIn>{{"b.pdf", "data:,!!!!"}}, "b.pdf could not be read. Attach it again."},
      {"a kind not taken", json::object(), vehicle_photos(), std::vector<DocumentIn>{{"run.exe", data_url("MZ")}},
       "run.exe can't be attached. Attach a PNG, JPG, JPEG, DOCX, PDF, CSV, XLSX, TXT, ZIP, 7Z, RAR, MP4, MOV, "
       "WEBM file."},
      // forms that are not objects skip the form checks
      {"form as an array", json::array({1}), vehicle_photos(), std::nullopt, "saved"},
      {"form as a string", "x", vehicle_photos(), std::vector<DocumentIn>{}, "saved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases save into one database, so rows from earlier cases are still there. Only the
    // difference between the two counts tells what this case did.
    const auto before = column("SELECT count(*) FROM vehicle_entries");
    auto saved = save_entry(context(), c.form, c.photos, c.documents);
    EXPECT_EQ(saved ? "saved" : saved.error(), c.expected);
    const auto after = column("SELECT count(*) FROM vehicle_entries");
    // A saved case must add exactly one row and a refused one none. A refusal that still left its
    // row behind would pass the check of the sentence and fail here.
    EXPECT_EQ(std::stoi(after[0]) - std::stoi(before[0]), saved ? 1 : 0);
  }
}

// The photos here are complete and only the invoice is missing, so the test shows that the form is
// checked before any photo is written. Even the top folder for saved files must not appear.
TEST_F(Entries, RefusedFormsWriteNoFiles) {
  auto saved = save_entry(context(), loaded_in({{"invoice_number", nullptr}}), vehicle_photos(), std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_FALSE(std::filesystem::exists(storage() / "orgs"));
}

// A disk that looks nearly full: 10 GiB, of which the reserve (512 MiB) and `spare` bytes are free.
void nearly_full(core_test::TestApp& app, std::uint64_t spare) {
  // The shift is done in 64 bits because ten times this value, the size of the disk below, does
  // not fit in 32.
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // Half a GiB is the 512 MiB reserve, so `spare` is exactly what a save may use. With a spare of
  // 20, the free space is 536,870,932 bytes, 20 above the reserve of 536,870,912.
  app.set_disk_space(platform::DiskSpace{kGiB / 2 + spare, 10 * kGiB});
}

TEST_F(Entries, ASaveThatWouldEatIntoTheReserveWritesNothing) {
  const std::vector<PhotoIn> photos = vehicle_photos();  // about 50 bytes in all
  // Twenty bytes are less than the photos need, although the disk still has over half a GiB free.
  // The refusal thus comes from the reserve and not from a full disk.
  nearly_full(app_, 20);
  auto saved = save_entry(context(), loaded_in(), photos, std::nullopt);
  EXPECT_EQ(saved ? "saved" : saved.error(), "There is not enough free space on this PC to save the photos.");
  // save_photos and save_documents are called directly here and below, to show that each one looks
  // at the free space itself and does not depend on save_entry for it.
  auto movement = save_photos(app_, "orgs/7/m", photos);
  EXPECT_EQ(movement ? "saved" : movement.error(), "There is not enough free space on this PC to save the photos.");
  // The document is 21 bytes and the spare 20, so it is refused for a single byte.
  auto documents = save_documents(app_, "orgs/7/d", {{"scan.pdf", std::string(21, 'p')}});
  EXPECT_EQ(documents ? "saved" : documents.error(),
            "There is not enough free space on this PC to save the attachments.");
  EXPECT_EQ(column("SELECT count(*) FROM vehicle_entries"), std::vector<std::string>{"0"});
  // The space is checked before the folders are made, so a refused save leaves nothing to clear
  // away.
  EXPECT_FALSE(std::filesystem::exists(storage() / "orgs")) << "no folder and no file";

  // The same saves fit once the disk has room for their bytes.
  nearly_full(app_, 100);
  // The spare of 100 bytes covers the photos' 50 or so, and the document's 21 as well.
  EXPECT_TRUE(save_entry(context(), loaded_in(), photos, std::nullopt));
  EXPECT_TRUE(save_documents(app_, "orgs/7/d", {{"scan.pdf", std::string(21, 'p')}}));
}

// A file stays only beside its record: an entry refused after its photos were written takes them
// away again.
TEST_F(Entries, ARefusedEntryLeavesNoFileBehind) {
  struct Case {
    const char* name;
    std::vector<DocumentIn> documents;
    // Decides which check refuses. With 1 MiB everything fits, and the false PDF is what stops the
    // save. With 100 bytes the photos fit but the document, over 200 bytes long, does not. In both
    // cases the photos are already on disk when the refusal comes.
    std::uint64_t spare;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a document that is not what it says", {pdf("a.pdf"), {"b.pdf", data_url("<html>")}}, 1 << 20,
       "b.pdf is not a real PDF file. Attach the original file."},
      {"attachments the disk has no room for", {pdf("a.pdf", std::string(200, 'p'))}, 100,
       "There is not enough free space on this PC to save the attachments."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nearly_full(app_, c.spare);
    // The form and photos pass their checks, so the save gets as far as the documents before it is
    // refused.
    auto saved = save_entry(context(), loaded_in(), vehicle_photos(), c.documents);
    EXPECT_EQ(saved ? "saved" : saved.error(), c.expected);
    EXPECT_EQ(column("SELECT count(*) FROM vehicle_entries"), std::vector<std::string>{"0"});
    // The directory iterator throws on a folder that does not exist, and a missing storage folder
    // already means that no file was left.
    if (!std::filesystem::exists(storage())) continue;
    // Only regular files count as leftovers; an emptied folder may stay behind.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(storage()))
      EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

TEST_F(Entries, PhotosAndDocumentsAreNamedByPlaceAndSlot) {
  // The two extra photos follow the five required ones and take places 6 and 7. The number in a
  // file name is the photo's place in the whole list, starting at 1, which keeps two photos of the
  // slot "others" apart.
  auto saved = save_entry(context(), json::object(), vehicle_photos({"others", "seal"}),
                          std::vector<DocumentIn>{pdf("C:\\scans\\scan.pdf", "one"), pdf("scan.pdf", "two"),
                                                  {"notes.txt", data_url("hello", "text/plain")}});
  ASSERT_TRUE(saved) << saved.error();
  const std::string folder = "orgs/unknown/vehicle_entries/" + *saved;
  // The column is compared as text, so the order of the keys counts as well. The stored paths are
  // relative to the storage folder and use forward slashes.
  EXPECT_EQ(column("SELECT photos FROM vehicle_entries"),
            std::vector<std::string>{
                "[{\"slot\":\"front\",\"file\":\"" + folder + "/photos/front-1.jpg\"},"
                "{\"slot\":\"back\",\"file\":\"" + folder + "/photos/back-2.jpg\"},"
                "{\"slot\":\"side\",\"file\":\"" + folder + "/photos/side-3.jpg\"},"
                "{\"slot\":\"bed_level\",\"file\":\"" + folder + "/photos/bed_level-4.jpg\"},"
                "{\"slot\":\"chassis\",\"file\":\"" + folder + "/photos/chassis-5.jpg\"},"
                "{\"slot\":\"others\",\"file\":\"" + folder + "/photos/others-6.jpg\"},"
                "{\"slot\":\"others\",\"file\":\"" + folder + "/photos/others-7.jpg\"}]"});
  // The bytes are stored as they came; the seal's picture is an "others" file.
  EXPECT_EQ(file_bytes(storage() / folder / "photos" / "others-7.jpg"), "\xff\xd8\xffseal");
  // The literal is split because f is a hex digit: written in one piece, "\xfffront" would be read
  // as a longer escape.
  EXPECT_EQ(file_bytes(storage() / folder / "photos" / "front-1.jpg"), "\xff\xd8\xff" "front");

  // Two documents of one safe name are two files, neither over the other.
  EXPECT_EQ(column("SELECT documents FROM vehicle_entries"),
            std::vector<std::string>{
                "[{\"name\":\"scan.pdf\",\"file\":\"" + folder + "/attachments/1-scan.pdf\",\"size\":12},"
                "{\"name\":\"scan.pdf\",\"file\":\"" + folder + "/attachments/2-scan.pdf\",\"size\":12},"
                "{\"name\":\"notes.txt\",\"file\":\"" + folder + "/attachments/3-notes.txt\",\"size\":5}]"});
  // The document given with a Windows path is stored under its last part only, and the place in
  // front of the name keeps it apart from the second scan.pdf. Its listed size of 12 is the
  // decoded length of "%PDF-1.7 one", not that of the data URL.
  EXPECT_EQ(file_bytes(storage() / folder / "attachments" / "1-scan.pdf"), "%PDF-1.7 one");
  EXPECT_EQ(file_bytes(storage() / folder / "attachments" / "2-scan.pdf"), "%PDF-1.7 two");
}

TEST_F(Entries, NoFileIsWrittenOverAnotherOne) {
  const std::filesystem::path folder = storage() / "orgs" / "7" / "r";
  std::filesystem::create_directories(folder);
  // These are the very names the saves below will choose: the first photo of slot front, and the
  // second of two documents called scan.pdf. Each stream is a temporary that closes at the end of
  // its statement, so the bytes are on disk before a save runs.
  std::ofstream(folder / "front-1.jpg") << "earlier";
  std::ofstream(folder / "2-scan.pdf") << "earlier";

  auto photos = save_photos(app_, "orgs/7/r", {photo("front")});
  // A name already taken makes the save fail; it neither replaces the file nor looks for another
  // name.
  EXPECT_EQ(photos ? "saved" : photos.error(), "The photos could not be saved on this PC.");
  auto documents = save_documents(app_, "orgs/7/r", {{"scan.pdf", "%PDF-a"}, {"scan.pdf", "%PDF-b"}});
  EXPECT_EQ(documents ? "saved" : documents.error(), "The attachments could not be saved on this PC.");

  EXPECT_EQ(file_bytes(folder / "front-1.jpg"), "earlier");
  EXPECT_EQ(file_bytes(folder / "2-scan.pdf"), "earlier");
  // The first document was written before the second one failed, and it stays. save_documents does
  // not take back what it has written, so a caller that needs all or nothing must remove the files
  // itself.
  EXPECT_EQ(file_bytes(folder / "1-scan.pdf"), "%PDF-a");
}

// Keys come back sorted because a plain json object keeps them in order: z, a, operator_id is
// stored as a, operator_id, z. The values, among them an operator_id sent by the screen, are kept
// unchanged, and a form that is an array is stored as {}.
TEST_F(Entries, StoredFormIsSortedAndKeptAsGiven) {
  ASSERT_TRUE(save_entry(context(), json{{"z", 1}, {"a", "x"}, {"operator_id", "as-sent"}}, vehicle_photos(),
                         std::nullopt));
  // Sets the first entry one second apart from the other two, which share a recorded time. The
  // reads below therefore sort by rowid, which follows the order of saving.
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(save_entry(context(), json{{"b", 2}}, vehicle_photos(), std::nullopt));
  ASSERT_TRUE(save_entry(context(), json::array(), vehicle_photos(), std::nullopt));
  EXPECT_EQ(column("SELECT fields FROM vehicle_entries ORDER BY rowid"),
            (std::vector<std::string>{R"({"a":"x","operator_id":"as-sent","z":1})", R"({"b":2})", "{}"}));
  // quote() turns a missing server_id into the text NULL. Without it, joining a null with || would
  // make the whole row null.
  EXPECT_EQ(column("SELECT recorded_at || ' ' || state || ' ' || quote(server_id) FROM vehicle_entries ORDER BY rowid"),
            (std::vector<std::string>{"2024-06-03T12:00:00Z pending NULL", "2024-06-03T12:00:01Z pending NULL",
                                      "2024-06-03T12:00:01Z pending NULL"}));
}

TEST_F(Entries, AnEntryAndItsMovementsAreListed) {
  auto first = save_entry(context(), json{{"vehicle_number", "KA-01"}}, vehicle_photos(), std::nullopt);
  auto second = save_entry(context(), json{{"vehicle_number", "KA-02"}}, vehicle_photos(), std::vector<DocumentIn>{pdf("a.pdf")});
  ASSERT_TRUE(first && second);
  // Moves the clock from 12:00:00 to 12:01:00, so the movements' recorded time can be told from
  // that of their entry.
  clock_.advance(std::chrono::seconds(60));
  auto in = save_movement(context(), *first, json{{"purpose", "delivery"}, {"expected_po_id", "po-1"}},
                          vehicle_photos());
  auto out = save_movement(context(), *first, json{{"purpose", "return"}}, vehicle_photos({"roof"}));
  ASSERT_TRUE(in) << in.error();
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(util::is_uuid_text(*in));
  // Position 14 follows eight digits, a dash, four digits and another dash, and holds the version
  // of the UUID. Version 7 begins with the time, so such references sort roughly by when they were
  // made.
  EXPECT_EQ(in->substr(14, 1), "7");

  // No reference is given, so all entries are listed, each with its movements already attached.
  const auto listed = store_->with_connection([](core::Connection& db) { return list_vehicle_entries(db, std::nullopt); });
  ASSERT_EQ(listed.size(), 2u);
  // Saved within one second: still newest first.
  EXPECT_EQ(listed[0].client_ref, *second);
  EXPECT_EQ(listed[1].client_ref, *first);
  EXPECT_TRUE(listed[0].movements.empty());
  ASSERT_EQ(listed[1].movements.size(), 2u);
  // Movements are listed in the order they were saved, the reverse of the entries, even though
  // both carry the same recorded second.
  EXPECT_EQ(listed[1].movements[0].client_ref, *in);
  EXPECT_EQ(listed[1].movements[1].client_ref, *out);

  const std::string movement_folder = "orgs/unknown/vehicle_entries/" + *first + "/movements/" + *out;
  // Dumping the view and parsing it into plain json lets the comparisons below ignore the order of
  // keys, which is checked on its own further down.
  const json view = json::parse(to_json(listed[1]).dump());
  // Index 5 is the sixth photo, the extra one after the five required. It was sent with the slot
  // "roof" and is stored as "others", in its file name too.
  EXPECT_EQ(view["movements"][1]["photos"][5],
            (json{{"slot", "others"}, {"file", movement_folder + "/others-6.jpg"}}));
  EXPECT_TRUE(std::filesystem::is_regular_file(storage() / movement_folder / "chassis-5.jpg"));
  EXPECT_EQ(view["movements"][0]["fields"],
            (json{{"expected_po_id", "po-1"}, {"purpose", "delivery"}}));

  std::string keys;
  // Kept in a variable so that begin() and end() belong to the same object; two calls of to_json
  // would give iterators of two different ones.
  const auto entry_view = to_json(listed[1]);
  for (auto it = entry_view.begin(); it != entry_view.end(); ++it) keys += it.key() + " ";
  // The keys are read straight from the view, since parsing it into plain json would have sorted
  // them and hidden a change of order.
  EXPECT_EQ(keys, "client_ref recorded_at fields photos state server_id gate_pass documents message movements ");
  keys.clear();
  const auto movement_view = to_json(listed[1].movements[0]);
  for (auto it = movement_view.begin(); it != movement_view.end(); ++it) keys += it.key() + " ";
  EXPECT_EQ(keys, "client_ref recorded_at fields photos state message ");
  EXPECT_EQ(view["movements"][0]["recorded_at"], "2024-06-03T12:01:00Z");
  EXPECT_EQ(view["movements"][0]["state"], "pending");
  EXPECT_EQ(view["movements"][0]["message"], nullptr);
  EXPECT_EQ(view["server_id"], nullptr);
  EXPECT_EQ(view["gate_pass"], nullptr);
  EXPECT_EQ(json::parse(to_json(listed[0]).dump())["documents"][0]["name"], "a.pdf");
}

// The cases cover the checks of a movement: its entry must exist, a delivery needs a purchase
// order given as text, and the five vehicle photos must be there. A purpose of " delivery " still
// counts as a delivery, and a seal photo does not stand in for a missing side or chassis.
TEST_F(Entries, MovementRefusals) {
  auto entry = save_entry(context(), json::object(), vehicle_photos(), std::nullopt);
  ASSERT_TRUE(entry);
  struct Case {
    const char* name;
    std::string entry_ref;
    json form;
    std::vector<PhotoIn> photos;
    std::string expected;
  } cases[] = {
      {"unknown entry", "no-such-entry", json::object(), vehicle_photos(), "This vehicle entry is not on this console."},
      {"delivery without an order", *entry, {{"purpose", " delivery "}, {"expected_po_id", "   "}}, vehicle_photos(),
       "Choose the purchase order this delivery brings material for."},
      {"delivery with an order of another type", *entry, {{"purpose", "delivery"}, {"expected_po_id", 5}},
       vehicle_photos(), "Choose the purchase order this delivery brings material for."},
      {"without side and chassis", *entry, json::object(),
       {photo("front"), photo("back"), photo("bed_level"), photo("seal")},
       "Take every photo of the vehicle. Still needed: Side, Chassis."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save_movement(context(), c.entry_ref, c.form, c.photos);
    EXPECT_EQ(saved ? "saved" : saved.error(), c.expected);
  }
  // One count after the loop is enough, because every case must be refused and the test has saved
  // no movement before it.
  EXPECT_EQ(column("SELECT count(*) FROM vehicle_movements"), std::vector<std::string>{"0"});
  // The entry has its own folder from its save, so only the movements folder inside it can show
  // whether a refused movement wrote something.
  EXPECT_FALSE(std::filesystem::exists(storage() / "orgs" / "unknown" / "vehicle_entries" / *entry / "movements"));

  // A form that is not an object is stored as an empty one.
  ASSERT_TRUE(save_movement(context(), *entry, json::array({1, 2}), vehicle_photos()));
  EXPECT_EQ(column("SELECT fields FROM vehicle_movements"), std::vector<std::string>{"{}"});
}

TEST_F(Entries, FailedInsertsAnswerTheirOwnSentence) {
  // Saved before the triggers exist: the movement below needs an entry to belong to, and
  // afterwards no entry can be inserted.
  auto entry = save_entry(context(), json::object(), vehicle_photos(), std::nullopt);
  ASSERT_TRUE(entry);
  // The triggers make every insert into the two tables fail with a text of their own. The answers
  // below must be the fixed sentences, so the database's "disk on fire" never reaches the person
  // at the screen.
  execute("CREATE TRIGGER no_more BEFORE INSERT ON vehicle_movements BEGIN SELECT RAISE(ABORT, 'disk on fire'); END;"
          "CREATE TRIGGER no_entries BEFORE INSERT ON vehicle_entries BEGIN SELECT RAISE(ABORT, 'disk on fire'); END;");
  auto movement = save_movement(context(), *entry, json::object(), vehicle_photos());
  EXPECT_EQ(movement ? "saved" : movement.error(), "The movement could not be saved on this PC.");
  auto second = save_entry(context(), json::object(), vehicle_photos(), std::nullopt);
  EXPECT_EQ(second ? "saved" : second.error(), "The entry could not be saved on this PC.");
}

TEST_F(Entries, ListingReadsWhatItCanAndStopsAtThreeHundred) {
  // Each JSON column of the entry is damaged in its own way: fields is no JSON, photos is an
  // object where a list belongs, and documents is no JSON either. The movement's photo has a slot
  // but no file. Its state is not given, so the "pending" expected below comes from the table's
  // default.
  execute(
      "INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos, state, server_id, message, gate_pass, "
      "documents) VALUES ('bad', '2024-01-02T00:00:00Z', 'not json', '{\"slot\":1}', 'failed', 'S-1', 'refused', "
      "'GP-9', 'nope');"
      "INSERT INTO vehicle_movements (client_ref, entry_ref, recorded_at, fields, photos) VALUES "
      "('m1', 'bad', '2024-01-02T00:00:00Z', '{', '[{\"slot\":\"front\"}]');");
  auto listed = store_->with_connection([](core::Connection& db) { return list_vehicle_entries(db, std::nullopt); });
  ASSERT_EQ(listed.size(), 1u);
  // One damaged column does not cost the whole row: unreadable fields become null, unreadable
  // photos and documents become empty lists, and the other columns are listed as stored. The text
  // is compared whole, so the order of the keys is checked too.
  EXPECT_EQ(to_json(listed[0]).dump(),
            R"({"client_ref":"bad","recorded_at":"2024-01-02T00:00:00Z","fields":null,"photos":[],"state":"failed",)"
            R"("server_id":"S-1","gate_pass":"GP-9","documents":[],"message":"refused","movements":[)"
            R"({"client_ref":"m1","recorded_at":"2024-01-02T00:00:00Z","fields":null,"photos":[],"state":"pending",)"
            R"("message":null}]})");

  // A reference that matches no entry gives an empty list, not an error.
  EXPECT_TRUE(store_->with_connection([](core::Connection& db) {
    return list_vehicle_entries(db, std::string("missing"));
  }).empty());
  EXPECT_EQ(store_->with_connection([](core::Connection& db) {
    return list_vehicle_entries(db, std::string("bad"));
  }).size(), 1u);

  // Adds e001 to e300, one second apart: e061 is recorded at 00:01:01 and e300 at 00:05:00. All
  // are later than the entry "bad" from January, which makes 301 entries with "bad" as the oldest.
  execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
      "INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos) "
      "SELECT printf('e%03d', i), printf('2024-02-01T00:%02d:%02dZ', i / 60, i % 60), '{}', '[]' FROM n;");
  listed = store_->with_connection([](core::Connection& db) { return list_vehicle_entries(db, std::nullopt); });
  ASSERT_EQ(listed.size(), 300u);
  EXPECT_EQ(listed.front().client_ref, "e300");
  // The limit cuts at the old end. The newest entry comes first, e001 is the 300th, and "bad" is
  // no longer listed.
  EXPECT_EQ(listed.back().client_ref, "e001");
}

}  // namespace
}  // namespace vehicle
