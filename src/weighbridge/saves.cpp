/*
 * Saves the gross and the tare of a weighing and clears weighments, as rows in the store's
 * weighments table. A save checks the reader's lock and takes it, then takes the store's lock,
 * tests the row's state, writes photos and checks through record_weighing, and stores the result.
 * If a step fails after the reader's lock was taken, TakenLock gives it back. Once the row is
 * stored, the store's lock is released before the reader is told and the upload is started.
 * Clearing follows the same path without a reader lock or photos.
 */
#include "weighbridge/saves.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/data_folders.h"
#include "core/free_space.h"
#include "core/relative_names.h"
#include "core/station_config.h"
#include "json/write.h"
#include "station/weighbridge_listing.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/uuid.h"
#include "weighbridge/checks.h"
#include "weighbridge/net_weight.h"
#include "weighbridge/test_check_flag.h"
#include "weighbridge/weighment.h"

namespace weighbridge {
namespace {

using serial::LockedWeight;

// A lock taken from the Reader for one save: given back when the save does not keep it.
// Declare it before the store's lock handle, so the lock is given back after the store lock is
// released (the Reader saves its list through the store).
class TakenLock {
 public:
  // Build it only after take_lock has succeeded, since the destructor returns the lock unless keep
  // was called. It holds references, so the reader and the locked weight must outlive it.
  TakenLock(serial::Reader& reader, const LockedWeight& lock) : reader_(reader), lock_(lock) {}
  TakenLock(const TakenLock&) = delete;
  TakenLock& operator=(const TakenLock&) = delete;
  ~TakenLock() {
    if (!kept_) reader_.return_lock(lock_);
  }
  void keep() { kept_ = true; }

 private:
  serial::Reader& reader_;
  const LockedWeight& lock_;
  bool kept_ = false;
};

// Uses the operators' clock, so stored times follow the same clock as the rest of the operator
// handling.
std::string now_text(const Station& station) { return util::rfc3339_seconds(station.people.clock().now()); }

// The callback may be empty, and calling an empty std::function would throw.
void kick(const Station& station) {
  if (station.kick_upload) station.kick_upload();
}

// "[+|-]digits[.digits][(e|E)[+|-]digits]" (digits on at least one side of the point).
bool is_decimal_number(std::string_view text) {
  // Stricter than strtod, which would also take "inf", "nan", "0x10" or a number followed by other
  // text. "5.", ".5" and "1e3" pass; "", "." and "1e" do not.
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Anything left over after the number, such as "12 kg", makes the text invalid.
  return i == text.size();
}

// Commas are dropped wherever they stand, so "12,340.5" gives 12340.5. Unreadable text gives 0,
// which save_gross refuses along with real zeros. A number too large, such as "1e999", passes the
// syntax check and becomes infinity, which save_gross catches with its finite test.
double invoice_weight(std::string_view written) {
  std::string text;
  for (char c : util::trim_white_space(written)) {
    if (c != ',') text.push_back(c);
  }
  if (!is_decimal_number(text)) return 0;
  return std::strtod(text.c_str(), nullptr);
}

// Blank means KG, and "mt" becomes "MT". Other units are refused, even those net_weight could
// convert.
util::Result<std::string> invoice_unit(std::string_view written) {
  std::string unit;
  for (char c : util::trim_white_space(written)) unit.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (unit.empty()) return std::string("KG");
  if (unit != "KG" && unit != "MT") return util::fail(std::string(CHOOSE_INVOICE_UNIT));
  return unit;
}

// A non-object, an absent key and a key holding null all read as null, so callers test one case.
// The value is a copy and does not depend on the object's lifetime.
nlohmann::json member_or_null(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nlohmann::json(nullptr) : *found;
}

// The weighment as it reached this console, for a gross weighed elsewhere.
struct ElsewhereGross {
  double gross = 0;
  std::optional<std::string> vehicle_entry_id;
  std::string vehicle_number;
  std::string details;  // compact JSON text
  std::string weight_unit;
  std::string gross_at;
};

// Only the gross is required. An absent unit reads as KG, absent details as an empty object, and
// an absent vehicle number or time as empty text.
util::Result<ElsewhereGross> elsewhere_gross(const nlohmann::json& weighment) {
  const nlohmann::json gross = member_or_null(weighment, "gross");
  if (!gross.is_number()) return util::fail(std::string(GROSS_MISSING));
  ElsewhereGross found;
  found.gross = gross.get<double>();
  found.vehicle_entry_id = value_text(member_or_null(weighment, "vehicle_entry_id"));
  found.vehicle_number = text_member(weighment, "vehicle_number").value_or("");
  // Calling find here relies on the check above: a numeric gross can only have come from an
  // object.
  const auto details = weighment.find("details");
  found.details = json::canonical(details == weighment.end() ? nlohmann::json::object() : *details);
  found.weight_unit = text_member(weighment, "weight_unit").value_or("KG");
  found.gross_at = text_member(weighment, "gross_at").value_or("");
  return found;
}

// A gross weighed on another console, for its tare or clear here: only as the server's stored
// weighbridge setup lists it waiting for its tare, never as the screen sends it back. A screen copy
// whose gross or unit differs from the listing is refused, as is a weighment the listing does not
// hold.
util::Result<ElsewhereGross> listed_gross(core::Connection& db, const std::string& client_ref,
                                          const nlohmann::json& weighment) {
  const std::optional<nlohmann::json> listed = station::listed_for_tare(db, client_ref);
  if (!listed) return util::fail(std::string(NOT_LISTED_FOR_TARE));
  UTIL_ASSIGN_OR_RETURN(ElsewhereGross found, elsewhere_gross(*listed));
  const nlohmann::json sent_gross = member_or_null(weighment, "gross");
  // A gross the screen left out or sent as null is accepted, because the listing's value is used
  // either way. One that was sent must be a number equal to the listed one.
  if (!sent_gross.is_null() && !(sent_gross.is_number() && sent_gross.get<double>() == found.gross)) {
    return util::fail(std::string(NOT_LISTED_FOR_TARE));
  }
  const nlohmann::json sent_unit = member_or_null(weighment, "weight_unit");
  // The unit follows the same rule, compared as exact text: "kg" sent against a listed "KG" is
  // refused.
  if (!sent_unit.is_null() && sent_unit != nlohmann::json(found.weight_unit)) {
    return util::fail(std::string(NOT_LISTED_FOR_TARE));
  }
  return found;
}

// The weighment's client_ref: a non-empty text, as it is, that names one folder.
std::optional<std::string> weighment_ref(const nlohmann::json& weighment) {
  // The reference becomes a folder name under weighments when photos are saved, so it must be a
  // plain name and not a path.
  auto ref = text_member(weighment, "client_ref");
  if (!ref || ref->empty() || !core::is_plain_name(*ref)) return std::nullopt;
  return ref;
}

}  // namespace

// The two arrays run in parallel, and an array argument follows the same order: weight, unit,
// waybill. Only the weight must be present; an absent unit or waybill keeps its default. A field
// that is present but null is refused, since it is not text.
util::Result<GrossInvoice> read_gross_invoice(const nlohmann::json& value) {
  GrossInvoice invoice;
  std::string* fields[] = {&invoice.weight, &invoice.unit, &invoice.waybill};
  const char* names[] = {"weight", "unit", "waybill"};
  for (std::size_t i = 0; i < 3; ++i) {
    const nlohmann::json* field = nullptr;
    if (value.is_array() && i < value.size()) field = &value[i];
    if (value.is_object() && value.contains(names[i])) field = &value[names[i]];
    if (!value.is_array() && !value.is_object()) return util::fail("expected an object or an array");
    if (field == nullptr) {
      if (i == 0) return util::fail("missing field `weight`");
      continue;
    }
    if (!field->is_string()) return util::fail(fmt::format("`{}` must be text", names[i]));
    *fields[i] = field->get<std::string>();
  }
  return invoice;
}

// Runs under the caller's store lock, with that lock's connection, so it must not lock the store
// itself. It writes files and returns the checks and photo list as text; storing them in the row
// is left to the caller.
util::Result<Recorded> record_weighing(Station& station, core::Connection& db, std::string_view client_ref,
                                       std::string_view step, const LockedWeight& lock,
                                       const nlohmann::json& checklist, const std::vector<StagePhoto>& photos,
                                       const std::vector<std::string>& failed) {
  const core::StationConfig settings = core::StationConfig::load(station.app);
  const std::size_t camera_spots = settings.weighbridge.cameras.size();
  // Taken before any file work, so readings that arrive while photos are being written do not
  // enter the checks.
  serial::BridgeSnapshot snapshot = station.reader.snapshot();

  const std::string relative = core::org_folder(settings) + "/weighments/" + std::string(client_ref);
  {
    // Room is tested against the upper bound of the photo sizes before the weighing's folder is
    // asked for, so a full disk is reported before the first photo is written.
    UTIL_ASSIGN_OR_RETURN(const auto data, core::data_folder(station.app));
    UTIL_RETURN_IF_ERROR(
        core::check_room(station.app, data / "storage", photos_size_bound(photos), std::string(PHOTOS_NO_ROOM)));
  }
  UTIL_ASSIGN_OR_RETURN(const auto folder, core::files_folder(station.app, relative));
  UTIL_ASSIGN_OR_RETURN(const auto saved, write_photos(folder, relative, step, photos));

  const nlohmann::json checks = weighing_checks({
      .camera_spots = camera_spots,
      .snapshot = std::move(snapshot),
      .lock = lock,
      .checklist = checklist,
      .failed = failed,
      .photos_saved = saved.size(),
      .test_check = test_check_flag(station.people, db, lock),
  });
  return Recorded{json::canonical(checks), saved_photos_text(saved)};
}

// Returns the new weighment's client_ref. The invoice is checked first, so a typing mistake there
// leaves the reader's lock alone and the operator can correct it and save again.
util::Result<std::string> save_gross(Station& station, const nlohmann::json& vehicle, const LockedWeight& lock,
                                     const nlohmann::json& checklist, const std::vector<StagePhoto>& photos,
                                     const std::vector<std::string>& failed, const GrossInvoice& invoice) {
  const double weight = invoice_weight(invoice.weight);
  // The finite test is needed as well as the sign test, because infinity is greater than zero.
  if (!std::isfinite(weight) || !(weight > 0)) return util::fail(std::string(ENTER_INVOICE_WEIGHT));
  UTIL_ASSIGN_OR_RETURN(const std::string unit, invoice_unit(invoice.unit));
  const std::string waybill(util::first_chars(util::trim_white_space(invoice.waybill), WAYBILL_CHARS));

  UTIL_RETURN_IF_ERROR(station.reader.check_lock(lock));
  UTIL_RETURN_IF_ERROR(station.reader.check_lock_scale(lock, serial::Role::weighbridge));
  // The two checks come before the take, so a lock that is refused has not been taken. From the
  // guard on the next line onward, each early return gives the lock back.
  UTIL_RETURN_IF_ERROR(station.reader.take_lock(lock));
  TakenLock taken(station.reader, lock);
  // A gross must be above zero, whereas save_tare accepts a reading of exactly zero.
  if (!(lock.weight > 0)) return util::fail(std::string(NO_LOAD));

  const std::optional<std::string> entry_id = value_text(member_or_null(vehicle, "vehicle_entry_id"));
  const std::optional<std::string> vehicle_ref = text_member(vehicle, "client_ref");
  const std::string vehicle_number = text_member(vehicle, "vehicle_number").value_or("");
  if (!entry_id && !vehicle_ref) return util::fail(std::string(CHOOSE_VEHICLE));
  // An empty reference names no vehicle: it must not match another empty-referenced vehicle.
  const std::optional<std::string> match_ref = vehicle_ref && !vehicle_ref->empty() ? vehicle_ref : std::nullopt;

  // Held from the search for an open weighment until the new row is in, so no other holder of this
  // lock can add one for the same vehicle in between.
  auto locked = station.store.lock();
  core::Connection& db = locked.connection();
  {
    // A weighment is open while it has neither a tare nor a clearing time. Either the entry id or
    // the client reference is enough to match the vehicle, and one row is enough to refuse. The
    // block ends the query before the insert.
    auto open = db.prepare(
        "SELECT 1 FROM weighments WHERE tare IS NULL AND cleared_at IS NULL\n"
        "AND ((?1 IS NOT NULL AND vehicle_entry_id = ?1) OR (?2 IS NOT NULL AND vehicle_client_ref = ?2))",
        entry_id, match_ref);
    if (!open) return util::fail(std::string(GROSS_NOT_SAVED));
    auto found = open->step();
    if (!found) return util::fail(std::string(GROSS_NOT_SAVED));
    if (*found) return util::fail(fmt::format(fmt::runtime(OPEN_WEIGHMENT), vehicle_number));
  }

  nlohmann::json details = nlohmann::json::object();
  // Each key is written even when the vehicle lacks it, as null, so the stored details have the
  // same keys for each gross saved here.
  for (const char* key : {"driver_name", "formatted_vehicle_entry_id", "invoice_number", "po_reference", "vendor_name"}) {
    details[key] = member_or_null(vehicle, key);
  }
  // The invoice weight stays in its own unit beside it and is not converted. The row's weight_unit
  // belongs to the scale's gross.
  details["invoice_weight"] = weight;
  details["invoice_weight_unit"] = unit;
  details["waybill_number"] = waybill.empty() ? nlohmann::json(nullptr) : nlohmann::json(waybill);

  // Made before the photos are written because it names both their folder and the row.
  const std::string client_ref = util::uuid_v7();
  UTIL_ASSIGN_OR_RETURN(const Recorded recorded,
                        record_weighing(station, db, client_ref, "gross", lock, checklist, photos, failed));
  const auto inserted = db.execute(
      "INSERT INTO weighments (client_ref, vehicle_entry_id, vehicle_client_ref, vehicle_number, details, weight_unit,\n"
      "gross, gross_at, gross_checks, gross_photos) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      client_ref, entry_id, vehicle_ref, vehicle_number, json::canonical(details), lock.unit, lock.weight,
      now_text(station), recorded.checks, recorded.photos);
  if (!inserted) return util::fail(std::string(GROSS_NOT_SAVED));
  // Marked as kept only once the row is in; from here the reader's lock is used up and is not
  // given back.
  taken.keep();
  { auto release = std::move(locked); }
  // The block above has destroyed the store's lock handle, because the reader saves its list
  // through the store. Do not use db after that point.
  station.reader.weighing_saved();
  kick(station);
  return client_ref;
}

// Completes a weighment whose gross was saved here or on another console, and returns the net
// weight. The net is worked out for the reply; the row stores the tare.
util::Result<double> save_tare(Station& station, const nlohmann::json& weighment, const LockedWeight& lock,
                               const nlohmann::json& checklist, const std::vector<StagePhoto>& photos,
                               const std::vector<std::string>& failed) {
  UTIL_RETURN_IF_ERROR(station.reader.check_lock(lock));
  UTIL_RETURN_IF_ERROR(station.reader.check_lock_scale(lock, serial::Role::weighbridge));
  UTIL_RETURN_IF_ERROR(station.reader.take_lock(lock));
  TakenLock taken(station.reader, lock);
  if (lock.weight < 0) return util::fail(std::string(BELOW_ZERO));
  const std::optional<std::string> client_ref = weighment_ref(weighment);
  if (!client_ref) return util::fail(std::string(CHOOSE_WEIGHMENT_TO_COMPLETE));

  auto locked = station.store.lock();
  core::Connection& db = locked.connection();
  double gross = 0;
  std::string unit;
  {
    auto query = db.prepare("SELECT gross, tare, cleared_at, weight_unit FROM weighments WHERE client_ref = ?1", *client_ref);
    if (!query) return util::fail(std::string(TARE_NOT_SAVED));
    auto found = query->step();
    if (!found) return util::fail(std::string(TARE_NOT_SAVED));
    // A row found here is the authority: its gross and unit are used, and those the screen sent
    // are ignored. Clearing is tested first, so a weighment that has a tare and was then cleared
    // is reported as cleared.
    if (*found) {
      if (!query->column_is_null(2)) return util::fail(std::string(WEIGHMENT_CLEARED));
      if (!query->column_is_null(1)) return util::fail(std::string(HAS_TARE));
      gross = query->column_double(0);
      unit = query->column_text(3);
    } else {
      // The gross was weighed elsewhere, so a row is first made from the server's listing. Its
      // gross is marked synced because the server already has it, and the update further down then
      // finds the row by its client_ref.
      UTIL_ASSIGN_OR_RETURN(const ElsewhereGross elsewhere, listed_gross(db, *client_ref, weighment));
      const auto stored = db.execute(
          "INSERT INTO weighments (client_ref, vehicle_entry_id, vehicle_number, details, weight_unit, gross, gross_at, "
          "gross_state)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'synced')",
          *client_ref, elsewhere.vehicle_entry_id, elsewhere.vehicle_number, elsewhere.details, elsewhere.weight_unit,
          elsewhere.gross, elsewhere.gross_at);
      if (!stored) return util::fail(std::string(WEIGHMENT_NOT_SAVED));
      gross = elsewhere.gross;
      unit = elsewhere.weight_unit;
    }
  }

  // The stored tare is in the gross's unit, not in kilograms: with a gross of 12.5 MT and a lock
  // of 5000 kg, 5 is stored and the net is 7.5. A unit that cannot be converted stops the save
  // before any photo is written.
  UTIL_ASSIGN_OR_RETURN(const double tare, tare_in_unit(lock.weight, unit));
  if (tare_above_gross(gross, tare)) return util::fail(std::string(TARE_ABOVE_GROSS));
  UTIL_ASSIGN_OR_RETURN(const Recorded recorded,
                        record_weighing(station, db, *client_ref, "tare", lock, checklist, photos, failed));
  // Sets the tare to pending for upload and removes any message left on the row.
  const auto updated = db.execute(
      "UPDATE weighments SET tare = ?2, tare_at = ?3, tare_state = 'pending', message = NULL, tare_checks = ?4, "
      "tare_photos = ?5\nWHERE client_ref = ?1",
      *client_ref, tare, now_text(station), recorded.checks, recorded.photos);
  // An update that matches no row still succeeds in SQL, so the change count is tested too.
  if (!updated || db.changes() != 1) return util::fail(std::string(TARE_NOT_SAVED));
  taken.keep();
  { auto release = std::move(locked); }
  station.reader.weighing_saved();
  kick(station);
  return net_weight(gross, tare);
}

// The reason is trimmed and must not be blank. No reader lock is involved, so a weighment can be
// cleared with nothing on the scale.
util::Status clear_weighment(Station& station, const nlohmann::json& weighment, std::string_view reason) {
  const std::string why(util::trim_white_space(reason));
  if (why.empty()) return util::fail(std::string(GIVE_CLEAR_REASON));
  const std::optional<std::string> client_ref = weighment.is_object() ? weighment_ref(weighment) : std::nullopt;
  if (!client_ref) return util::fail(std::string(CHOOSE_WEIGHMENT_TO_CLEAR));

  auto locked = station.store.lock();
  core::Connection& db = locked.connection();
  const std::string now = now_text(station);

  std::optional<std::string> gross_state;  // none: not stored here
  {
    auto query = db.prepare("SELECT gross_state, cleared_at FROM weighments WHERE client_ref = ?1", *client_ref);
    if (!query) return util::fail(std::string(NOT_CLEARED));
    auto found = query->step();
    if (!found) return util::fail(std::string(NOT_CLEARED));
    if (*found) {
      if (!query->column_is_null(1)) return util::fail(std::string(ALREADY_CLEARED));
      gross_state = query->column_text(0);
    }
  }
  // A clearing needs uploading when the server knows the gross: either it is synced, or it is not
  // stored here and must come from the server's listing. Otherwise the clearing stays local.
  const std::string clear_state = !gross_state || *gross_state == "synced" ? "pending" : "local";
  if (gross_state) {
    // States already synced are kept, since the server has those weights. Other states become
    // cleared, and a tare that was never taken keeps its NULL state.
    const auto updated = db.execute(
        "UPDATE weighments SET cleared_at = ?2, clear_reason = ?3, clear_state = ?4,\n"
        "gross_state = CASE WHEN gross_state = 'synced' THEN gross_state ELSE 'cleared' END,\n"
        "tare_state = CASE WHEN tare_state = 'synced' THEN tare_state WHEN tare_state IS NULL THEN NULL ELSE 'cleared' "
        "END,\nmessage = NULL\nWHERE client_ref = ?1",
        *client_ref, now, why, clear_state);
    if (!updated) return util::fail(std::string(NOT_CLEARED));
  } else {
    // With no row here, one is inserted that is already cleared, from the listing and not from the
    // screen's copy. A weighment the listing does not hold is refused.
    UTIL_ASSIGN_OR_RETURN(const ElsewhereGross elsewhere, listed_gross(db, *client_ref, weighment));
    const auto stored = db.execute(
        "INSERT INTO weighments (client_ref, vehicle_entry_id, vehicle_number, details, weight_unit, gross, gross_at, "
        "gross_state,\ncleared_at, clear_reason, clear_state)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'synced', ?8, ?9, 'pending')",
        *client_ref, elsewhere.vehicle_entry_id, elsewhere.vehicle_number, elsewhere.details, elsewhere.weight_unit,
        elsewhere.gross, elsewhere.gross_at, now, why);
    if (!stored) return util::fail(std::string(NOT_CLEARED));
  }
  { auto release = std::move(locked); }
  // Started after the store's lock is released, so an upload run that needs the store does not
  // have to wait for this function.
  kick(station);
  return util::ok();
}

}  // namespace weighbridge
