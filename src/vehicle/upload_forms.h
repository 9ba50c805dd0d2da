// File: vehicle/upload_forms.h
//
// The multipart forms vehicle entries and gate movements travel in, and the readers of the photo
// and document lists the records keep as JSON text. A record's form is, in order: `client_ref`,
// `recorded_at`, one text part per member of the operator's form (by member name), the photos as
// JPEG file parts (list order), then, for an entry, its documents as file parts (list order).
//
// Nothing here fails: unreadable fields give a form without member parts, photos and documents
// whose files are gone or cannot be read are left out, and every caller treats an unreadable list
// as an empty one.
//
// Thread safety: pure functions apart from reading the stored files; no lock is taken.
//
//   auto form = vehicle::record_form(fields, client_ref, recorded_at);
//   vehicle::add_photo_parts(form, app, vehicle::read_photo_files(photos).value_or({}));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "station/http.h"

namespace vehicle {

using Form = std::vector<station::FormPart>;

// A stored vehicle photo: the camera slot (front, back, side, bed_level, chassis, others) and the
// stored name of its JPEG file.
struct PhotoFile {
  std::string slot;
  std::string file;
  bool operator==(const PhotoFile&) const = default;
};

// A document attached to an entry: its name as the user's PC gave it, its stored name, its bytes.
struct DocumentFile {
  std::string name;
  std::string file;
  std::uint64_t size = 0;
  bool operator==(const DocumentFile&) const = default;
};

// A `photos` / `documents` column: a JSON array whose elements are objects with the members above
// (others ignored) or arrays of their values in field order. None when the text is not such a
// list (a missing or mistyped member, a negative or fractional size, text after the array).
std::optional<std::vector<PhotoFile>> read_photo_files(std::string_view text);
std::optional<std::vector<DocumentFile>> read_document_files(std::string_view text);

// The text parts of a record: `client_ref`, `recorded_at`, then each member of the `fields`
// object by name (byte order): a string as stored, null left out, anything else as compact JSON.
// Fields that are not a JSON object add no member parts.
Form record_form(std::string_view fields, std::string_view client_ref, std::string_view recorded_at);

// One "image/jpeg" file part per photo whose stored file can be read, in list order, named
// "vehicle_{slot}_image" ("vehicle_other_images" for `others`), with the last component of the
// stored name as file name ("photo.jpg" when there is none).
void add_photo_parts(Form& form, const core::AppHandle& app, const std::vector<PhotoFile>& photos);

// One "vehicle_documents" file part per document whose stored file can be read, in list order,
// with the document's name and the type its extension gives.
void add_document_parts(Form& form, const core::AppHandle& app, const std::vector<DocumentFile>& documents);

// The media type of a document by the extension of its name (ASCII case ignored);
// "application/octet-stream" for any other or none.
std::string_view document_content_type(std::string_view name);

}  // namespace vehicle
