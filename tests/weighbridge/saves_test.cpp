// The gross, tare and clear saves through the dispatcher, over a real console database, the
// Reader's issued locks and photo files in a temporary storage folder.
#include "weighbridge/saves.h"

#include <fstream>
#include <thread>

#include "core/free_space.h"
#include "operators/access.h"
#include "station/weighbridge_listing.h"
#include "util/uuid.h"
#include "weighbridge/checks.h"
#include "weighbridge/fixture.h"

namespace weighbridge {
namespace {

using nlohmann::json;
using weighbridge_test::kJpegBytes;
using weighbridge_test::kJpegUrl;

// The test framework builds a new fixture for each test, so the database, the Reader's issued
// locks, the clock and the upload count start fresh every time. Counts such as "one lock still
// issued" rely on that.
class Saves : public weighbridge_test::WeighbridgeFixture {
 protected:
  // A gross of `kg` for entry `entry_id`, answered with its client_ref.
  std::string saved_gross(const std::string& entry_id, const std::string& kg = "15010") {
    // Takes a new lock for every call, because a successful save uses its lock up. The vehicle
    // number is built from the entry, so entry "41" becomes "KA0141", the number quoted in the
    // refusal sentences below.
    const kernel::Answer answer = gross(vehicle(entry_id, "KA01" + entry_id), lock_at(kg));
    EXPECT_TRUE(answer.ok) << answer.sentence;
    // The answer is a JSON string, quotes included, so it has to be parsed to get the bare
    // reference. After a failed save an empty reference is returned and the test goes on with the
    // failure recorded.
    return answer.ok ? json::parse(answer.json).get<std::string>() : std::string();
  }
  void sign_in_person() {
    add_person("op-ada", "Ada", operators::OperatorRole::operator_, std::nullopt);
    sign_in("op-ada");
  }
  // Read in binary so that the photo's bytes are compared exactly, with no line-end translation.
  std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(Saves, GrossFromALockUsesTheLockUp) {
  set_org("org-7");
  // With a camera spot set and one photo passed, no photo flag is raised, which leaves
  // zero_missing as the only flag expected further down.
  set_camera_spots(1);
  sign_in_person();
  // The operator is recorded in the lock, and the checks of the saved weighment show that person's
  // id and name.
  const serial::LockedWeight lock = lock_at("15010", "op-ada");
  json vehicle_json = vehicle("41", "KA01AB1234");
  // These two go into the details column as given, the number 77 staying a number. Detail keys the
  // vehicle lacks are stored as null, not left out.
  vehicle_json["vendor_name"] = "Acme";
  vehicle_json["po_reference"] = 77;
  const kernel::Answer answer =
      gross(vehicle_json, lock, invoice(), json::array({{{"position", "front left/1"}, {"data_url", kJpegUrl}}}));
  ASSERT_TRUE(answer.ok) << answer.sentence;
  const std::string ref = json::parse(answer.json);
  EXPECT_TRUE(util::is_uuid_text(ref));
  EXPECT_EQ(ref[14], '7');  // a version 7 id

  // A successful save uses the lock up and starts one upload run.
  EXPECT_TRUE(reader_->test_locks().empty());
  EXPECT_EQ(upload_runs(1), 1u);
  EXPECT_EQ(column(ref, "vehicle_entry_id"), "41");
  EXPECT_EQ(column(ref, "vehicle_client_ref"), "veh-41");
  EXPECT_EQ(column(ref, "vehicle_number"), "KA01AB1234");
  EXPECT_EQ(column(ref, "weight_unit"), "kg");
  EXPECT_EQ(column(ref, "gross"), "15010");
  EXPECT_EQ(column(ref, "gross_at"), "2024-06-03T12:00:00Z");
  EXPECT_EQ(column(ref, "gross_state"), "pending");
  // Null, not pending, until a tare is saved: there is nothing of the tare to send yet.
  EXPECT_EQ(column(ref, "tare_state"), "NULL");
  EXPECT_EQ(column(ref, "details"),
            R"({"driver_name":null,"formatted_vehicle_entry_id":null,"invoice_number":null,"invoice_weight":12500.0,)"
            R"("invoice_weight_unit":"KG","po_reference":77,"vendor_name":"Acme","waybill_number":"WB7"})");
  // The stored path is relative to the storage folder. The position becomes part of the file name,
  // so "front left/1" loses its blank and its slash; left in, the slash would add a folder level.
  const std::string file = "orgs/org-7/weighments/" + ref + "/gross-frontleft1.jpg";
  EXPECT_EQ(column(ref, "gross_photos"), R"([{"position":"frontleft1","file":")" + file + R"("}])");
  EXPECT_EQ(file_text(storage() / file), kJpegBytes);
  const json checks = json::parse(column(ref, "gross_checks"));
  EXPECT_EQ(checks["operator"], json({{"id", "op-ada"}, {"name", "Ada"}}));
  // The scale gave no empty-platform reading before this lock, so zero_missing is expected and
  // must be the only flag.
  EXPECT_EQ(checks["flags"][0]["code"], "zero_missing");
  EXPECT_EQ(checks["flags"].size(), 1u) << checks.dump();

  // The same lock again: used up.
  const kernel::Answer again = gross(vehicle("42", "KA02"), lock);
  // The second attempt is for another vehicle, so the rule of one open weighment per vehicle
  // cannot be what refuses it.
  EXPECT_EQ(again.sentence, serial::LOCK_GONE);
  EXPECT_EQ(weighment_count(), 1);
}

// Taking the lock has to be a single step that only one caller can win. If a save merely checked
// the lock first and removed it later, both threads could pass the check and one weighing would be
// stored twice. Twenty rounds give the race repeated chances to show.
TEST_F(Saves, TwoSavesRacingWithOneLockStoreOneWeighment) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const serial::LockedWeight lock = lock_at(std::to_string(15000 + round));
    // Holds both threads at the start until they are both created, so that their saves overlap as
    // much as possible.
    std::atomic<bool> go{false};
    // Preset to a failure, so a thread that never stored its result would not count as a save.
    util::Result<std::string> results[2] = {util::fail("not run"), util::fail("not run")};
    std::thread racers[2];
    for (int i = 0; i < 2; ++i) {
      racers[i] = std::thread([&, i] {
        Station s = station();
        while (!go) std::this_thread::yield();
        // The two threads use different entries, such as 6 and 7 in round 3. Only the shared lock
        // can then make one of them fail, not the rule about a vehicle's open weighment.
        results[i] = save_gross(s, vehicle(std::to_string(round * 2 + i), "V"), lock, ticked(), {}, {},
                                GrossInvoice{"100", "", ""});
      });
    }
    go = true;
    // Joined before the assertions, because an ASSERT leaves the test at once and destroying a
    // thread that is still joinable ends the process.
    for (auto& racer : racers) racer.join();
    const int saved = static_cast<int>(results[0].has_value()) + static_cast<int>(results[1].has_value());
    ASSERT_EQ(saved, 1);
    // Exactly one result holds a value here, so the other is the refused one.
    const auto& refused = results[0] ? results[1] : results[0];
    EXPECT_EQ(refused.error(), serial::LOCK_GONE);
    EXPECT_TRUE(reader_->test_locks().empty());
  }
  EXPECT_EQ(weighment_count(), 20);
}

// The three causes are found at different points of the save: the weight, the vehicle and the
// decoding of a photo. Whichever it is, the operator must be able to correct it and save again
// without weighing the vehicle a second time.
TEST_F(Saves, ARefusedSaveGivesTheLockBack) {
  struct Case {
    const char* name;
    std::string kg;
    json vehicle;
    json photos;
    std::string sentence;
  } cases[] = {
      {"no load", "0", vehicle("1", "V1"), json::array(), std::string(NO_LOAD)},
      {"no vehicle", "900", json{{"vehicle_number", "V1"}}, json::array(), std::string(CHOOSE_VEHICLE)},
      {"a photo that is not Base64", "900", vehicle("1", "V1"),
       json::array({{{"position", "front"}, {"data_url", "data:image/jpeg;base64,@@@"}}}), std::string(PHOTO_UNREADABLE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const serial::LockedWeight lock = lock_at(c.kg);
    const kernel::Answer answer = gross(c.vehicle, lock, invoice(), c.photos);
    EXPECT_EQ(answer.sentence, c.sentence);
    ASSERT_EQ(reader_->test_locks().size(), 1u);
    // The very same lock must be back, with its id and weight unchanged, or the screen's copy
    // would no longer match.
    EXPECT_EQ(reader_->test_locks()[0].second, lock);
    // Taking it shows that it is usable, and also empties the list so that the next case can
    // expect exactly one lock again.
    EXPECT_TRUE(reader_->take_lock(lock).has_value());
  }
  EXPECT_EQ(weighment_count(), 0);
  // Asking for at least 0 runs returns without waiting, so this is the count at this moment.
  EXPECT_EQ(upload_runs(0), 0u);

  // The lock given back saves once the cause is put right.
  const serial::LockedWeight lock = lock_at("900");
  // The same lock is refused for want of a vehicle and then accepted with one.
  EXPECT_EQ(gross(json{{"vehicle_number", "V1"}}, lock).sentence, CHOOSE_VEHICLE);
  EXPECT_TRUE(gross(vehicle("1", "V1"), lock).ok);
}

// The invoice is judged before the lock is touched. Grouped digits and exponents are read as
// numbers; zero, negative, infinite and unreadable weights are refused, as is 1e400, which does
// not fit a double. A missing unit means KG, a blank waybill becomes null and a long one is cut to
// 100 characters.
TEST_F(Saves, InvoiceChecksComeFirst) {
  const std::string weight_sentence(ENTER_INVOICE_WEIGHT), unit_sentence(CHOOSE_INVOICE_UNIT);
  struct Case {
    const char* name;
    json invoice;
    std::string sentence;  // empty: saved
    std::string weight, unit, waybill;
  } cases[] = {
      {"grouped digits", invoice("12,500"), "", "12500.0", "KG", "\"WB7\""},
      {"an exponent", invoice("1e3"), "", "1000.0", "KG", "\"WB7\""},
      {"zero", invoice("0"), weight_sentence},
      {"negative", invoice("-5"), weight_sentence},
      {"letters", invoice("abc"), weight_sentence},
      {"infinity", invoice("inf"), weight_sentence},
      {"too large to be finite", invoice("1e400"), weight_sentence},
      {"empty", invoice(""), weight_sentence},
      {"kg with blanks", invoice("10", "  kg "), "", "10.0", "KG", "\"WB7\""},
      {"mt", invoice("10", "mt"), "", "10.0", "MT", "\"WB7\""},
      {"no unit", invoice("10", ""), "", "10.0", "KG", "\"WB7\""},
      {"kgs", invoice("10", "kgs"), unit_sentence},
      {"ton", invoice("10", "ton"), unit_sentence},
      {"a waybill of blanks", invoice("10", "kg", "   "), "", "10.0", "KG", "null"},
      {"a long waybill", invoice("10", "kg", std::string(150, 'w')), "", "10.0", "KG",
       "\"" + std::string(100, 'w') + "\""},
      {"as an array, weight only", json::array({"7"}), "", "7.0", "KG", "null"},
  };
  int entry = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const serial::LockedWeight lock = lock_at("900");
    // Every case has its own entry because the saved ones stay open. The shared number "V" does no
    // harm, since open weighments are matched by entry or reference and not by number.
    const kernel::Answer answer = gross(vehicle(std::to_string(++entry), "V"), lock, c.invoice);
    if (!c.sentence.empty()) {
      EXPECT_EQ(answer.sentence, c.sentence);
      // Also clears the lock away before the next case.
      EXPECT_TRUE(reader_->take_lock(lock).has_value());  // never taken
      continue;
    }
    ASSERT_TRUE(answer.ok) << answer.sentence;
    const json details = json::parse(column(json::parse(answer.json), "details"));
    // Compared as JSON text so that 12500.0 and a null waybill are told apart from the texts
    // "12500.0" and "null".
    EXPECT_EQ(details["invoice_weight"].dump(), c.weight);
    EXPECT_EQ(details["invoice_weight_unit"], c.unit);
    EXPECT_EQ(details["waybill_number"].dump(), c.waybill);
  }

  // A bad invoice with a stale lock: the invoice's sentence.
  serial::LockedWeight stale = lock_at("900");
  // With an id the Reader never issued, the lock is bad as well, so the sentence returned shows
  // which check runs first.
  stale.lock_id = "not-issued";
  EXPECT_EQ(gross(vehicle("x", "V"), stale, invoice("0")).sentence, ENTER_INVOICE_WEIGHT);
  EXPECT_EQ(gross(vehicle("x", "V"), stale).sentence, serial::LOCK_GONE);
  // A missing key is refused while the arguments are read, and the sentence names both the
  // argument and the key.
  EXPECT_EQ(gross(vehicle("x", "V"), lock_at("900"), json{{"unit", "kg"}}).sentence,
            "The console was given \"invoice\" without its \"weight\".");
}

// A vehicle is the same if either its entry id or its client_ref matches an open gross. Without
// the rule a truck could hold two gross weights, and it would be unclear which of them its tare
// completes.
TEST_F(Saves, OneOpenWeighmentPerVehicle) {
  const std::string first = saved_gross("41");
  const kernel::Answer second = gross(vehicle("41", "KA0141"), lock_at("15000"));
  EXPECT_EQ(second.sentence, "KA0141 already has a gross weight waiting for its tare.");
  // By the vehicle's client_ref alone too.
  EXPECT_EQ(gross(json{{"client_ref", "veh-41"}, {"vehicle_number", "KA0141"}}, lock_at("15000")).sentence,
            "KA0141 already has a gross weight waiting for its tare.");

  // The tare completes the weighment, so the vehicle is free for its next gross.
  ASSERT_TRUE(tare(json{{"client_ref", first}}, lock_at("5000")).ok);
  EXPECT_TRUE(gross(vehicle("41", "KA0141"), lock_at("15000")).ok);  // tared: a new gross is accepted

  // Vehicles with an empty reference and no entry pass the vehicle check and never match each other.
  const json no_entry_a = {{"client_ref", ""}, {"vehicle_number", "A"}};
  // An empty reference must not count as a match, or the first such vehicle would block every
  // later one that has no entry.
  const json no_entry_b = {{"client_ref", ""}, {"vehicle_number", "B"}};
  const kernel::Answer a = gross(no_entry_a, lock_at("9000"));
  ASSERT_TRUE(a.ok) << a.sentence;
  // Stored as the empty text it was given, not as NULL.
  EXPECT_EQ(column(json::parse(a.json), "vehicle_client_ref"), "");
  EXPECT_TRUE(gross(no_entry_b, lock_at("9100")).ok);
}

// A query that fails must not be read as "no open weighment" or "not held here". That would let a
// second gross through, or send the tare down the path for weighments known only from the server.
TEST_F(Saves, AFailedQueryIsAnErrorNotNone) {
  {
    // The inner block releases the store before the saves below need it.
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute_batch("ALTER TABLE weighments RENAME TO weighments_gone").has_value());
  }
  // One lock serves both the gross and the tare, which works only because each failure gives it
  // back.
  const serial::LockedWeight lock = lock_at("900");
  EXPECT_EQ(gross(vehicle("1", "V"), lock).sentence, GROSS_NOT_SAVED);
  EXPECT_EQ(tare(json{{"client_ref", "w-1"}, {"gross", 20000}}, lock).sentence, TARE_NOT_SAVED);
  sign_in_person();
  EXPECT_EQ(clear(json{{"client_ref", "w-1"}, {"gross", 20000}}, "wrong truck").sentence, NOT_CLEARED);
  EXPECT_EQ(reader_->test_locks().size(), 1u);  // given back each time
}

// The net is the gross less the tare: 12340.5 less 5000.2 is 7340.3. The tare is stored on the row
// of its gross, and each half has its own upload state.
TEST_F(Saves, TareGivesTheNetInOneUnitAsDecimals) {
  const std::string ref = saved_gross("41", "12340.5");
  const kernel::Answer answer = tare(json{{"client_ref", ref}}, lock_at("5000.2"));
  ASSERT_TRUE(answer.ok) << answer.sentence;
  EXPECT_EQ(answer.json, "7340.3");
  EXPECT_EQ(column(ref, "tare"), "5000.2");
  EXPECT_EQ(column(ref, "tare_state"), "pending");
  EXPECT_EQ(column(ref, "gross_state"), "pending");
  EXPECT_GE(upload_runs(1), 1u);
  EXPECT_EQ(tare(json{{"client_ref", ref}}, lock_at("5000")).sentence, HAS_TARE);

  // An equal tare is allowed and gives a net of zero; only a tare above the gross is refused.
  const std::string equal = saved_gross("42", "9000");
  EXPECT_EQ(tare(json{{"client_ref", equal}}, lock_at("9000")).json, "0.0");
  const std::string light = saved_gross("43", "9000");
  // Half a kilogram over is enough to be refused. The weighment stays open, so the next line can
  // use it again.
  EXPECT_EQ(tare(json{{"client_ref", light}}, lock_at("9000.5")).sentence, TARE_ABOVE_GROSS);
  EXPECT_EQ(tare(json{{"client_ref", light}}, lock_at("-1")).sentence, BELOW_ZERO);
  EXPECT_EQ(tare(json{{"client_ref", ""}}, lock_at("1")).sentence, CHOOSE_WEIGHMENT_TO_COMPLETE);
  // The four are the second tare, the one above the gross, the one below zero and the one without
  // a reference. The locks of the saved weights are gone.
  EXPECT_EQ(reader_->test_locks().size(), 4u);  // the four refused locks stay issued
}

// A weighment taken elsewhere has no row here. The tare finds it in the stored setup, writes a row
// with the listed gross and then adds the tare to it.
TEST_F(Saves, TareOfAWeighmentKnownOnlyFromTheServer) {
  const json listed = {{"client_ref", "srv-1"},  {"gross_weight_kg", 12.5},
                       {"weight_unit", "MT"},    {"vehicle_entry_id", 88},
                       {"vehicle_number", "KA09"}, {"gross_weighed_at", "2024-06-03T07:00:00Z"},
                       {"driver_name", "Asha"},  {"waybill_number", "WB-3301"}};
  // The four rows cover a gross in MT, a gross without a unit, no gross at all and a unit that
  // cannot be converted.
  list_for_tare(json::array({listed,
                             {{"client_ref", "srv-2"}, {"gross_weight_kg", 4000}},
                             {{"client_ref", "srv-3"}},
                             {{"client_ref", "srv-4"}, {"gross_weight_kg", 9000}, {"weight_unit", "lb"}}}));
  // The screen sends the row as the setup listed it.
  const json from_server = station::weighment_of_server(listed);
  const kernel::Answer answer = tare(from_server, lock_at("5000"));
  ASSERT_TRUE(answer.ok) << answer.sentence;
  EXPECT_EQ(answer.json, "7.5");  // 12.5 MT less 5000 kg
  // The tare is converted to the unit of the gross before it is stored, so 5000 kg becomes 5 MT
  // and both columns of the row share one unit.
  EXPECT_EQ(column("srv-1", "tare"), "5");
  EXPECT_EQ(column("srv-1", "gross"), "12.5");
  EXPECT_EQ(column("srv-1", "gross_at"), "2024-06-03T07:00:00Z");
  // The server already has this gross, so only the tare waits to be sent. A gross marked pending
  // would be sent to the server again.
  EXPECT_EQ(column("srv-1", "gross_state"), "synced");
  EXPECT_EQ(column("srv-1", "tare_state"), "pending");
  EXPECT_EQ(column("srv-1", "vehicle_entry_id"), "88");
  EXPECT_EQ(column("srv-1", "vehicle_number"), "KA09");
  // Details are filled from the listing, and the listed row has no invoice weight or unit, so
  // those two are null.
  EXPECT_EQ(column("srv-1", "details"),
            R"({"driver_name":"Asha","invoice_weight":null,"invoice_weight_unit":null,"waybill_number":"WB-3301"})");
  EXPECT_EQ(column("srv-1", "gross_checks"), "NULL");  // not weighed from a lock here

  // A tare above such a gross is refused; the gross row stays stored.
  EXPECT_EQ(tare(json{{"client_ref", "srv-2"}, {"gross", 4000}}, lock_at("4500")).sentence, TARE_ABOVE_GROSS);
  // A listed gross without a unit is taken as KG.
  EXPECT_EQ(column("srv-2", "weight_unit"), "KG");
  EXPECT_EQ(column("srv-2", "tare"), "NULL");
  // The listing gives this weighment no gross, so there is nothing to take a tare from.
  EXPECT_EQ(tare(json{{"client_ref", "srv-3"}}, lock_at("4500")).sentence, GROSS_MISSING);
  // The refusal quotes the unit as listed. Comparing 9000 lb with 4500 kg as bare numbers would
  // give a wrong net.
  EXPECT_EQ(tare(json{{"client_ref", "srv-4"}, {"gross", 9000}, {"weight_unit", "lb"}}, lock_at("4500")).sentence,
            "This weighment's gross weight is in \"lb\", a unit this console cannot compare with kg.");
}

TEST_F(Saves, ATareIsTakenOnlyForAWeighmentHeldHereOrListedWithItsListedGross) {
  list_for_tare(json::array({{{"client_ref", "srv-5"}, {"gross_weight_kg", 20000}, {"vehicle_number", "KA05"}}}));
  // A made-up weighment, and a listed one sent back with other figures: refused, nothing stored.
  const json ghost = {{"client_ref", util::uuid_v4()}, {"gross", 999999}, {"vehicle_number", "GHOST-1"}};
  // The reference is well formed, so it is the missing listing that refuses it, not the check of
  // the reference.
  EXPECT_EQ(tare(ghost, lock_at("5000")).sentence, NOT_LISTED_FOR_TARE);
  // Each copy differs from the listing in one way: another figure, the same figure as text instead
  // of a number, and a unit the listing does not give. A field that is sent must agree with the
  // listing, although fields may be left out.
  for (const json& altered : {json{{"client_ref", "srv-5"}, {"gross", 999999}},
                              json{{"client_ref", "srv-5"}, {"gross", "20000"}},
                              json{{"client_ref", "srv-5"}, {"gross", 20000}, {"weight_unit", "MT"}}}) {
    SCOPED_TRACE(altered.dump());
    EXPECT_EQ(tare(altered, lock_at("5000")).sentence, NOT_LISTED_FOR_TARE);
  }
  // The refusal comes before the row is written, so no gross of the screen's making is left behind
  // to be tared later.
  EXPECT_EQ(weighment_count(), 0);
  EXPECT_EQ(upload_runs(0), 0u);

  // Without a stored setup nothing is listed.
  {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("DELETE FROM cache WHERE key = 'weighbridge-setup'").has_value());
  }
  EXPECT_EQ(tare(json{{"client_ref", "srv-5"}}, lock_at("5000")).sentence, NOT_LISTED_FOR_TARE);

  // As listed: the listed gross, whatever else the screen left out.
  list_for_tare(json::array({{{"client_ref", "srv-5"}, {"gross_weight_kg", 20000}, {"vehicle_number", "KA05"}}}));
  // The reference alone is enough; the gross and the vehicle number come from the listing.
  const kernel::Answer answer = tare(json{{"client_ref", "srv-5"}}, lock_at("5000"));
  ASSERT_TRUE(answer.ok) << answer.sentence;
  // Compared as a number: 20000 less 5000.
  EXPECT_EQ(json::parse(answer.json).get<double>(), 15000);
  EXPECT_EQ(column("srv-5", "gross"), "20000");
  EXPECT_EQ(column("srv-5", "vehicle_number"), "KA05");
}

// A net already has a tare taken off, so saving it as a gross would subtract the tare twice: 15000
// less 5000 would give 10000 instead of 15000.
TEST_F(Saves, ANetOrTareIsNeverSavedAsAWeighbridgeWeight) {
  // Material Preparation reads the weighbridge scale; the indicator nets off a preset tare.
  const serial::LockedWeight net = prep_net_lock("5000", "15000");
  // These three make sure the lock is really a net from the weighbridge's own scale. From another
  // scale it would be refused for a different reason and the case would prove nothing.
  ASSERT_EQ(net.mode, "N");
  ASSERT_EQ(net.weight, 15000);
  ASSERT_EQ(net.device_id, "truck");
  // An open gross for the tare half of each case, so that a refused tare cannot be put down to a
  // missing weighment.
  const std::string open_ref = saved_gross("9", "20000");
  struct Case {
    const char* name;
    serial::LockedWeight lock;
  } cases[] = {
      {"the preparation role's net", net},
      {"a net", issued_in_mode(lock_at("15000"), "N")},
      {"a tare", issued_in_mode(lock_at("5000"), "T")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gross(vehicle("1", "KA011"), c.lock).sentence, serial::NOT_GROSS_LOCK);
    EXPECT_EQ(tare(json{{"client_ref", open_ref}}, c.lock).sentence, serial::NOT_GROSS_LOCK);
    EXPECT_TRUE(reader_->check_lock(c.lock).has_value());  // refused, so still issued
  }
  // Only the gross saved at the start; none of the refused locks added a row.
  EXPECT_EQ(weighment_count(), 1);
  EXPECT_EQ(column(open_ref, "tare"), "NULL");

  // A gross the preparation role locked from that scale is the weighbridge's gross all the same.
  reads("20000", true, scale::parser::WeightMode::gross);
  // The preparation role still follows the truck scale, as prep_net_lock left it. What decides is
  // the scale and the weight mode of the lock, not the role that took it.
  const auto prep_gross = reader_->lock_weight(serial::Role::prep, std::nullopt);
  ASSERT_TRUE(prep_gross.has_value()) << prep_gross.error();
  const kernel::Answer saved = gross(vehicle("2", "KA012"), *prep_gross);
  ASSERT_TRUE(saved.ok) << saved.sentence;
  EXPECT_EQ(column(json::parse(saved.json).get<std::string>(), "gross"), "20000");
}

// A lock can be issued by the Reader and still be wrong here. The save compares the lock's scale
// with the one the weighbridge follows, or a bench weight of 12.5 kg could be stored for a truck.
TEST_F(Saves, OnlyALockOfTheWeighbridgesScaleIsTaken) {
  const serial::LockedWeight bench = lock_of_scale("bench", "12.5");
  // Shows that the lock is a current one, so the refusal below is about the scale and not about a
  // lock that is gone.
  ASSERT_TRUE(reader_->check_lock(bench).has_value());
  EXPECT_EQ(gross(vehicle("1", "KA011"), bench).sentence, serial::NOT_WEIGHBRIDGE_LOCK);
  EXPECT_EQ(weighment_count(), 0);
  const std::string ref = saved_gross("2");
  EXPECT_EQ(tare(json{{"client_ref", ref}}, bench).sentence, serial::NOT_WEIGHBRIDGE_LOCK);
  EXPECT_EQ(column(ref, "tare"), "NULL");
  EXPECT_TRUE(reader_->check_lock(bench).has_value());  // refused, so still issued

  // A lock of the scale the weighbridge followed before it was pointed at another.
  const serial::LockedWeight earlier = lock_at("15000");
  reader_->set_followed(serial::Role::weighbridge, "truck-2");
  // The scale is compared as it is followed at the time of the save, not as it was when the lock
  // was issued.
  EXPECT_EQ(gross(vehicle("3", "KA013"), earlier).sentence, serial::NOT_WEIGHBRIDGE_LOCK);
  // With no scale followed there is nothing a lock could match, so it is refused rather than let
  // through.
  reader_->set_followed(serial::Role::weighbridge, std::nullopt);
  EXPECT_EQ(gross(vehicle("3", "KA013"), earlier).sentence, serial::NOT_WEIGHBRIDGE_LOCK);
  EXPECT_EQ(weighment_count(), 1);
}

// The zero belongs to one vehicle's visit. If the first truck's zero were kept for the second, a
// deck still reading 250 kg would pass as a checked scale.
TEST_F(Saves, ASecondVehicleOnAPlatformThatNeverReadEmptyIsNotGivenTheFirstOnesZero) {
  reads("0");
  // The empty deck was read at 0 just before this truck, so its zero is known.
  const json first = json::parse(column(saved_gross("1", "15010"), "gross_checks"));
  EXPECT_EQ(first["zero"]["weight"], 0.0);

  // The first truck drives off, the deck still reads 250 kg, the next one comes on.
  reads("250");
  const json second = json::parse(column(saved_gross("2", "12000"), "gross_checks"));
  // Null, not 250 and not the earlier 0: a reading that high is not taken as an empty platform.
  EXPECT_EQ(second["zero"]["weight"], nullptr);
  // Stops the test here if there are no flags, since the next lines index the first one.
  ASSERT_GE(second["flags"].size(), 1u);
  EXPECT_EQ(second["flags"][0]["code"], "zero_missing");
  EXPECT_EQ(second["flags"][0]["message"], ZERO_MISSING);

  // Back to 150 kg (stable) for a moment between the next two: that is their zero.
  reads("150");
  const json third = json::parse(column(saved_gross("3", "9000"), "gross_checks"));
  // A reading of 150 kg does count as the empty platform, but as it is not 0 the flag changes from
  // zero_missing to zero_off.
  EXPECT_EQ(third["zero"]["weight"], 150.0);
  EXPECT_EQ(third["flags"][0]["code"], "zero_off");
}

// The client_ref names the weighment's photo folder, so separators and ".." could lead out of the
// storage folder. Such a reference is treated like a missing one.
TEST_F(Saves, AReferenceThatWouldLeaveTheStorageFolderIsRefused) {
  sign_in_person();
  for (const char* ref : {"../../outside", "a/b", "..", "x\\y"}) {
    SCOPED_TRACE(ref);
    const json weighment = {{"client_ref", ref}, {"gross", 20000}};
    // The sentence is the one for no weighment chosen, not the one for an unlisted weighment, so
    // the reference is judged before it is looked up.
    EXPECT_EQ(tare(weighment, lock_at("5000")).sentence, CHOOSE_WEIGHMENT_TO_COMPLETE);
    EXPECT_EQ(clear(weighment, "wrong truck").sentence, CHOOSE_WEIGHMENT_TO_CLEAR);
  }
  EXPECT_EQ(weighment_count(), 0);

  // An organisation id that would leave it files the photos under "unknown".
  set_org("../../evil");
  // This photo is given as an array of position and data URL. It is accepted just like the object
  // form used by the other tests.
  const kernel::Answer answer =
      gross(vehicle("1", "V"), lock_at("900"), invoice(), json::array({json::array({"front", kJpegUrl})}));
  ASSERT_TRUE(answer.ok) << answer.sentence;
  const std::string ref = json::parse(answer.json);
  // Unlike a bad reference, a bad organisation id does not stop the save; the weighment is kept
  // and only the folder changes.
  EXPECT_EQ(file_text(storage() / "orgs" / "unknown" / "weighments" / ref / "gross-front.jpg"), kJpegBytes);
}

TEST_F(Saves, PhotosThatWouldEatIntoTheDisksReserveAreRefusedAndTheLockGivenBack) {
  // A numeric organisation id is accepted and names the folder "7".
  set_org(7);
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  auto disk = std::make_shared<core::DiskSpaceForTests>();
  // Saving must leave half a GiB free. The photo is 9 bytes, so 8 bytes above the reserve is one
  // too few, and the 9 bytes set further down leave exactly the reserve, which is enough.
  disk->answer = [](const std::filesystem::path&) { return platform::DiskSpace{kGiB / 2 + 8, 10 * kGiB}; };
  // Put among the states so that the saves get these disk figures instead of the real disk's.
  states_.manage(disk);
  const json photos = json::array({{{"position", "front"}, {"data_url", kJpegUrl}}});  // 9 bytes
  const serial::LockedWeight lock = lock_at("900");
  EXPECT_EQ(gross(vehicle("1", "V1"), lock, invoice(), photos).sentence,
            "There is not enough free space on this PC to save the photos.");
  EXPECT_EQ(weighment_count(), 0);
  // The space is checked before any folder is made, so a refusal leaves nothing to tidy up.
  EXPECT_FALSE(std::filesystem::exists(storage() / "orgs" / "7" / "weighments"));
  ASSERT_EQ(reader_->test_locks().size(), 1u);

  disk->answer = [](const std::filesystem::path&) { return platform::DiskSpace{kGiB / 2 + 9, 10 * kGiB}; };
  EXPECT_TRUE(gross(vehicle("1", "V1"), lock, invoice(), photos).ok);
}

// The folder is made for every saved gross, and the photos column holds an empty list rather than
// NULL.
TEST_F(Saves, NoPhotosStillMakesTheFolder) {
  set_org(7);
  const std::string ref = saved_gross("1");
  EXPECT_TRUE(std::filesystem::is_directory(storage() / "orgs" / "7" / "weighments" / ref));
  EXPECT_EQ(column(ref, "gross_photos"), "[]");
  const json checks = json::parse(column(ref, "gross_checks"));
  // No camera spot is set in this test, so the flag is no_photos, and it comes last.
  EXPECT_EQ(checks["flags"].back()["code"], "no_photos");
}

// A setup that lists a test weight turns the daily check on. No check is stored here, so the gross
// is saved all the same but flagged.
TEST_F(Saves, TheDailyTestWeightGateReachesTheChecks) {
  {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("INSERT INTO cache (key, value, saved_at) VALUES ('weighbridge-setup', ?1, 'x')",
                                std::string(R"({"test_weights":[{"id":1,"name":"Block A"}]})"))
                    .has_value());
  }
  const std::string ref = saved_gross("1");
  const json checks = json::parse(column(ref, "gross_checks"));
  // First in the list, ahead of the zero_missing flag that this weighing raises as well.
  EXPECT_EQ(checks["flags"][0]["code"], "test_check_missing");
  // The lock was taken by nobody, so both the id and the name are null.
  EXPECT_EQ(checks["operator"], json({{"id", nullptr}, {"name", nullptr}}));
}

// Shares the helpers and runs under a suite name of its own.
class Clears : public Saves {};

TEST_F(Clears, NeedAReasonAndAWeighmentButNoSignIn) {
  const std::string ref = saved_gross("1");
  add_person("op-bo", "Bo", operators::OperatorRole::operator_, std::nullopt);
  // A reason of blanks counts as none, since it is trimmed before it is judged.
  EXPECT_EQ(clear(json{{"client_ref", ref}}, "   ").sentence, GIVE_CLEAR_REASON);
  EXPECT_EQ(clear(json{{"client_ref", ""}}, "wrong truck").sentence, CHOOSE_WEIGHMENT_TO_CLEAR);
  // A weighment that is not an object is answered like one without a reference, not with an error
  // about its type.
  EXPECT_EQ(clear(json("not an object"), "wrong truck").sentence, CHOOSE_WEIGHMENT_TO_CLEAR);
  // None of the three refusals touched the row.
  EXPECT_EQ(column(ref, "cleared_at"), "NULL");
  // Nobody is signed in, though the console has people: the clear is made all the same.
  ASSERT_TRUE(clear(json{{"client_ref", ref}}, "wrong truck").ok);
  // The gross was still waiting to be sent, so the server never learned of this weighment and the
  // clear stays local.
  EXPECT_EQ(column(ref, "clear_state"), "local");
  EXPECT_TRUE(audit_entries().empty());
}

// What a clear does depends on what the server already has. A half still pending becomes cleared
// so that it is not sent, a synced half stays synced, and the clear itself is pending when the
// server must be told and local when it need not be.
TEST_F(Clears, InEachStateWithOrWithoutASignInAndNoAuditEntry) {
  add_person("op-ada", "Ada", operators::OperatorRole::operator_, std::nullopt);
  const std::string pending_gross = saved_gross("1");
  const std::string synced_gross = saved_gross("2");
  const std::string tared = saved_gross("3");
  ASSERT_TRUE(tare(json{{"client_ref", tared}}, lock_at("5000")).ok);
  {
    auto locked = store_->lock();
    // Sets the state an accepted upload would leave; the fixture's uploader has no queues and
    // would never do it. The third weighment keeps its tare pending, for the mixed case.
    ASSERT_TRUE(locked
                    ->execute("UPDATE weighments SET gross_state = 'synced' WHERE client_ref IN (?1, ?2)", synced_gross,
                              tared)
                    .has_value());
  }
  list_for_tare(json::array({{{"client_ref", "srv-9"}, {"gross_weight_kg", 14000}, {"vehicle_number", "KA09"}}}));
  struct Case {
    const char* name;
    bool signed_in;  // the cases of nobody come first
    json weighment;
    std::string gross_state, tare_state, clear_state;
  } cases[] = {
      {"gross pending", false, {{"client_ref", pending_gross}}, "cleared", "NULL", "local"},
      {"known only from the server", false, {{"client_ref", "srv-9"}}, "synced", "NULL", "pending"},
      {"gross synced", true, {{"client_ref", synced_gross}}, "synced", "NULL", "pending"},
      {"gross synced, tare pending", true, {{"client_ref", tared}}, "synced", "cleared", "pending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.signed_in) sign_in("op-ada");
    // Counted after the sign-in, so only an entry made by the clear itself would show.
    const std::size_t audited = audit_entries().size();
    // The blanks around the reason are there to show that it is stored trimmed.
    const kernel::Answer answer = clear(c.weighment, "  wrong truck ");
    ASSERT_TRUE(answer.ok) << answer.sentence;
    EXPECT_EQ(answer.json, "null");
    const std::string ref = c.weighment["client_ref"];
    EXPECT_EQ(column(ref, "gross_state"), c.gross_state);
    EXPECT_EQ(column(ref, "tare_state"), c.tare_state);
    EXPECT_EQ(column(ref, "clear_state"), c.clear_state);
    EXPECT_EQ(column(ref, "clear_reason"), "wrong truck");
    EXPECT_EQ(column(ref, "cleared_at"), "2024-06-03T12:00:00Z");
    EXPECT_EQ(audit_entries().size(), audited);
    // A clear cannot be repeated or followed by a tare. This also covers the server's weighment,
    // which the first clear stored as a row here.
    EXPECT_EQ(clear(c.weighment, "again").sentence, ALREADY_CLEARED);
    EXPECT_EQ(tare(c.weighment, lock_at("100")).sentence, WEIGHMENT_CLEARED);
  }
  // The server's weighment is stored as the listing gives it.
  EXPECT_EQ(column("srv-9", "gross"), "14000");
  EXPECT_EQ(column("srv-9", "vehicle_number"), "KA09");
  // A cleared weighment no longer blocks the vehicle's next gross.
  EXPECT_TRUE(gross(vehicle("1", "V"), lock_at("15000")).ok);
}

// Figures never come from the screen: a weighment neither held here nor listed by the stored
// weighbridge setup is no weighment to clear, and a screen copy that differs from the listing is
// refused as the tare refuses it.
TEST_F(Clears, AWeighmentNeitherHeldNorListedIsRefused) {
  const json forged = {{"client_ref", "forged-2"}, {"gross", 77777}, {"vehicle_number", "FAKE"}};
  // No setup is stored yet, so nothing counts as listed.
  EXPECT_EQ(clear(forged, "wrong truck").sentence, NOT_LISTED_FOR_TARE);
  list_for_tare(json::array({{{"client_ref", "srv-5"}, {"gross_weight_kg", 20000}},
                             {{"client_ref", "srv-6"}, {"vehicle_number", "NO-GROSS"}}}));
  // The last copy gives a unit where the listing has none, which counts as a difference even
  // though it sends no gross.
  for (const json& refused : {forged, json{{"client_ref", "srv-5"}, {"gross", 77777}},
                              json{{"client_ref", "srv-5"}, {"weight_unit", "MT"}}}) {
    SCOPED_TRACE(refused.dump());
    EXPECT_EQ(clear(refused, "wrong truck").sentence, NOT_LISTED_FOR_TARE);
  }
  // This one is listed and matches, but the listing gives it no gross, so there are no figures to
  // store with the clear.
  EXPECT_EQ(clear(json{{"client_ref", "srv-6"}}, "wrong truck").sentence, GROSS_MISSING);
  EXPECT_EQ(weighment_count(), 0);
  EXPECT_EQ(upload_runs(0), 0u);
}

TEST_F(Saves, ListsNewestFirstInTheReadForm) {
  const std::string older = saved_gross("1");
  // The fixture's clock stands still unless advanced, so without this both rows would have the
  // same time and their order would prove nothing.
  advance(std::chrono::seconds(60));
  const std::string newer = saved_gross("2");
  const kernel::Answer answer = dispatcher_.call("weighments", json::object());
  ASSERT_TRUE(answer.ok) << answer.sentence;
  // Parsed with the ordered type because the plain one sorts its keys, which would hide the order
  // checked below.
  const auto list = nlohmann::ordered_json::parse(answer.json);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["client_ref"], newer);
  EXPECT_EQ(list[1]["client_ref"], older);
  std::vector<std::string> keys;
  for (const auto& item : list[0].items()) keys.push_back(item.key());
  // Pins both the names and their order. The checks and the photos are stored on the row but are
  // not part of this list.
  EXPECT_EQ(keys, (std::vector<std::string>{"client_ref", "vehicle_entry_id", "vehicle_client_ref", "vehicle_number",
                                            "details", "weight_unit", "gross", "gross_at", "gross_state", "tare",
                                            "tare_at", "tare_state", "message", "server_id", "cleared_at",
                                            "clear_reason", "clear_state"}));
  EXPECT_EQ(list[0]["gross_at"], "2024-06-03T12:01:00Z");
  // The column holds the details as text; the list hands them out as an object, so the screen need
  // not parse them again.
  EXPECT_TRUE(list[0]["details"].is_object());
}

TEST_F(Saves, PreviewChangesNothingAndSendsNoTrace) {
  // The empty deck is read first, which gives the vehicle after it a zero of 0 and keeps zero
  // flags out of the result.
  reads("0");
  reads("15010");
  const serial::LockedWeight lock = lock_at("15010");
  const kernel::Answer answer =
      dispatcher_.call("preview_weighing_checks", {{"locked", serial::to_json(lock)}, {"checklist", json(nullptr)}});
  ASSERT_TRUE(answer.ok) << answer.sentence;
  const json checks = json::parse(answer.json);
  // Null stands for a trace that was not sent; an empty array would mean a weighing without any
  // points.
  EXPECT_TRUE(checks["trace"].is_null());
  std::vector<std::string> codes;
  for (const auto& flag : checks["flags"]) codes.push_back(flag["code"]);
  // A null checklist counts as nothing ticked. The order is the one in which the flags are listed,
  // with the checklist before the photos.
  EXPECT_EQ(codes, (std::vector<std::string>{"checklist", "no_photos"}));
  EXPECT_EQ(checks["zero"]["weight"], 0.0);
  set_camera_spots(2);
  const json with_cameras = json::parse(dispatcher_.call("preview_weighing_checks",
                                                         {{"locked", serial::to_json(lock)}, {"checklist", ticked()}})
                                            .json);
  // Two spots are set and no photo exists yet, but the preview does not report that as failed
  // photos.
  EXPECT_TRUE(with_cameras["flags"].empty()) << with_cameras.dump();
  EXPECT_EQ(weighment_count(), 0);
  EXPECT_EQ(reader_->test_locks().size(), 1u);  // not checked, not taken
}

}  // namespace
}  // namespace weighbridge
