// File: vehicle/records.h
//
// The shapes of vehicle entries and gate movements as they cross the command interface and as
// they are stored, and their JSON texts:
//
//   PhotoIn, DocumentIn   a picture or a document sent by the screens: a name (slot or file name)
//                         and a data URL; read from an object or a two-element array, in field order
//   PhotoFile             a stored picture: `slot`, `file` (the name relative to the console's
//                         storage, "orgs/..." with "/" separators)
//   DocumentFile          a stored attachment: `name` (its safe file name), `file`, `size` (bytes)
//   VehicleEntry,         a row of `vehicle_entries` / `vehicle_movements` as the listing reads it
//   VehicleMovement
//
// The `photos` and `documents` columns hold photos_json / documents_json texts: compact arrays of
// objects with the keys in field order. Reading them back never fails a caller: a text that does
// not read gives none and the caller uses an empty list.
//
// Thread-safety: plain values and pure functions.
//
//   UTIL_ASSIGN_OR_RETURN(auto photos, call.args.read<std::vector<PhotoIn>>("photos", PhotoIn::read_list));
//   std::string column = photos_json(saved);   // [{"slot":"front","file":"orgs/7/.../front-1.jpg"}]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"
#include "vehicle/upload_forms.h"

namespace vehicle {

struct PhotoIn {
  std::string slot;
  std::string data_url;

  // The `photos` argument: an array of objects with `slot` and `data_url` (other keys ignored) or
  // of [slot, data_url] pairs. Fails with the reader's fault for anything else.
  [[nodiscard]] static util::Result<std::vector<PhotoIn>> read_list(const nlohmann::json& value);
};

struct DocumentIn {
  std::string name;
  std::string data_url;

  // The `documents` argument (present and not null): as PhotoIn::read_list, with `name`.
  [[nodiscard]] static util::Result<std::vector<DocumentIn>> read_list(const nlohmann::json& value);
};

// PhotoFile, DocumentFile and the readers of their stored lists (read_photo_files,
// read_document_files) live with the upload forms, which send them.

nlohmann::ordered_json to_json(const PhotoFile& photo);
nlohmann::ordered_json to_json(const DocumentFile& document);
nlohmann::ordered_json to_json(const std::vector<PhotoFile>& photos);
nlohmann::ordered_json to_json(const std::vector<DocumentFile>& documents);

// The stored texts of the lists: compact JSON arrays, keys in field order.
std::string photos_json(const std::vector<PhotoFile>& photos);
std::string documents_json(const std::vector<DocumentFile>& documents);

struct VehicleMovement {
  std::string client_ref;
  std::string recorded_at;
  nlohmann::json fields;  // null when the stored text is not JSON
  std::vector<PhotoFile> photos;
  std::string state;
  std::optional<std::string> message;
};

struct VehicleEntry {
  std::string client_ref;
  std::string recorded_at;
  nlohmann::json fields;  // null when the stored text is not JSON
  std::vector<PhotoFile> photos;
  std::string state;
  std::optional<std::string> server_id;
  std::optional<std::string> message;
  std::optional<std::string> gate_pass;
  std::vector<DocumentFile> documents;
  std::vector<VehicleMovement> movements;  // oldest first
};

// The screens' view: `client_ref`, `recorded_at`, `fields`, `photos`, `state`, `message` for a
// movement; `client_ref`, `recorded_at`, `fields`, `photos`, `state`, `server_id`, `gate_pass`,
// `documents`, `message`, `movements` for an entry. None is null.
nlohmann::ordered_json to_json(const VehicleMovement& movement);
nlohmann::ordered_json to_json(const VehicleEntry& entry);

}  // namespace vehicle
