// File: weighbridge/saves.h
//
// The Weighbridge screen's saves: the gross (first weighing), the tare (second weighing) and the
// clear that undoes a weighment with a reason. Each weighing takes a weight locked from the
// weighbridge scale, writes the photos taken at lock, computes the weighing checks
// (weighbridge/checks.h), stores its step as `pending` and starts the upload run.
//
// The lock is used up in one step under the Reader's lock (Reader::take_lock) before anything is
// stored, so two saves racing with one lock cannot both store a weighing; a save refused after
// that gives the lock back (Reader::return_lock), so the weight can be saved once the cause is put
// right. A clear undoes a weighment with its reason; like the weighings it needs no sign-in and
// writes no audit entry. A weighment not held here is taken for the tare or the clear only as the
// stored weighbridge setup lists it, never with figures the screen sends.
//
// Thread-safety: any thread. Lock order: the Reader's locks list is taken and given back with no
// store lock held; each save holds the vehicle::Store lock from its first query to its insert or
// update, taking the Reader's platform lock and the operators' session lock inside it.
//
//   Station station{app, store, reader, people, kick};
//   auto ref = save_gross(station, vehicle, lock, checklist, photos, failed, invoice);
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/connection.h"
#include "operators/operators.h"
#include "serial/locked_weight.h"
#include "serial/reader.h"
#include "util/result.h"
#include "vehicle/store.h"
#include "weighbridge/photos.h"

namespace weighbridge {

// The refusals of the saves ("{}": the vehicle number).
inline constexpr std::string_view ENTER_INVOICE_WEIGHT = "Enter the invoice weight from the supplier's invoice or challan.";
inline constexpr std::string_view CHOOSE_INVOICE_UNIT = "Choose the invoice weight unit: kg or MT.";
inline constexpr std::string_view NO_LOAD = "The scale shows no load. Lock the weight once the vehicle is on the weighbridge.";
inline constexpr std::string_view CHOOSE_VEHICLE = "Choose the vehicle to weigh.";
inline constexpr std::string_view OPEN_WEIGHMENT = "{} already has a gross weight waiting for its tare.";
inline constexpr std::string_view GROSS_NOT_SAVED = "The gross weight could not be saved on this PC.";
inline constexpr std::string_view BELOW_ZERO = "The scale shows a weight below zero. Zero the scale and weigh again.";
inline constexpr std::string_view CHOOSE_WEIGHMENT_TO_COMPLETE = "Choose the weighment to complete.";
inline constexpr std::string_view WEIGHMENT_CLEARED =
    "This weighment's weights were cleared. Weigh the vehicle's gross again.";
inline constexpr std::string_view HAS_TARE = "This weighment already has its tare.";
inline constexpr std::string_view GROSS_MISSING = "The gross weight of this vehicle is missing.";
inline constexpr std::string_view NOT_LISTED_FOR_TARE =
    "Dravenley does not list this weighment as waiting for its tare. Refresh the list and choose it again.";
inline constexpr std::string_view WEIGHMENT_NOT_SAVED = "The weighment could not be saved on this PC.";
inline constexpr std::string_view TARE_ABOVE_GROSS =
    "The tare is more than the gross weight. Check the vehicle is empty and weigh again.";
inline constexpr std::string_view TARE_NOT_SAVED = "The tare weight could not be saved on this PC.";
inline constexpr std::string_view GIVE_CLEAR_REASON = "Give the reason the weights are being cleared.";
inline constexpr std::string_view CHOOSE_WEIGHMENT_TO_CLEAR = "Choose the weighment to clear.";
inline constexpr std::string_view ALREADY_CLEARED = "These weights are already cleared.";
inline constexpr std::string_view NOT_CLEARED = "The weights could not be cleared on this PC.";

// A waybill keeps at most this many characters.
inline constexpr std::size_t WAYBILL_CHARS = 100;

// What the saves work with. REQUIRES: every member outlives the call.
struct Station {
  const core::AppHandle& app;
  vehicle::Store& store;
  serial::Reader& reader;
  operators::Operators& people;  // also the clock and the local time zone
  std::function<void()> kick_upload;  // starts the upload run; may be empty
};

// The supplier's invoice as the screen sends it.
struct GrossInvoice {
  std::string weight;   // as written on the invoice, digits possibly grouped with ","
  std::string unit;     // "kg" or "MT", any letter case; empty: "KG"
  std::string waybill;  // empty: none
};

// An object (keys in any order, `weight` required) or an array in field order (only the first
// element required); refuses with the cause.
[[nodiscard]] util::Result<GrossInvoice> read_gross_invoice(const nlohmann::json& value);

// The checks and photos of one weighing, as stored.
struct Recorded {
  std::string checks;  // compact JSON text
  std::string photos;  // compact JSON text, "[]" when none
};

// Writes the photos of `step` ("gross" or "tare") and computes the weighing checks.
// REQUIRES: `db` is the store's connection and the caller holds the store lock.
[[nodiscard]] util::Result<Recorded> record_weighing(Station& station, core::Connection& db,
                                                     std::string_view client_ref, std::string_view step,
                                                     const serial::LockedWeight& lock, const nlohmann::json& checklist,
                                                     const std::vector<StagePhoto>& photos,
                                                     const std::vector<std::string>& failed);

// Answers the new weighment's client_ref.
[[nodiscard]] util::Result<std::string> save_gross(Station& station, const nlohmann::json& vehicle,
                                                   const serial::LockedWeight& lock, const nlohmann::json& checklist,
                                                   const std::vector<StagePhoto>& photos,
                                                   const std::vector<std::string>& failed,
                                                   const GrossInvoice& invoice);

// Answers the net weight (gross minus tare) in the weighment's unit.
[[nodiscard]] util::Result<double> save_tare(Station& station, const nlohmann::json& weighment,
                                             const serial::LockedWeight& lock, const nlohmann::json& checklist,
                                             const std::vector<StagePhoto>& photos,
                                             const std::vector<std::string>& failed);

[[nodiscard]] util::Status clear_weighment(Station& station, const nlohmann::json& weighment, std::string_view reason);

}  // namespace weighbridge
