/*
 * Converts vehicle records between the screens' JSON, the typed structs and the text stored in the
 * database. Incoming picture and document lists first take a quick path that accepts only
 * well-formed lists; any other value is read again from its start by a slower reader that can word
 * the fault. Outgoing views are built as ordered JSON, so the keys appear in the order the code
 * sets them. The same to_json functions for photos and documents serve both the views and the
 * stored columns, so a change to their keys affects both.
 */
#include "vehicle/records.h"

#include <fmt/format.h>

#include <optional>

#include "json/read.h"
#include "json/write.h"

namespace vehicle {
namespace {

// One picture or document of the screens: {"<name_key>": text, "data_url": text} or [text, text].
json::Status read_named_data_url(json::Input in, std::string_view expecting, std::string_view name_key,
                                 std::string& name, std::string& data_url) {
  if (in.sound() && in.kind() == json::Kind::array) {
    std::size_t count = 0;
    // Elements after the second are counted but not read, so the refusal can give the true length:
    // three elements yield "invalid length 3, expected struct PhotoIn with 2 elements".
    auto status = json::read_sequence(in, expecting, [&](json::Input element) -> json::Status {
      ++count;
      if (count == 1) return json::read_json(element, name);
      if (count == 2) return json::read_json(element, data_url);
      return {};
    });
    if (!status) return status;
    if (count != 2) return json::fail(in.fail(fmt::format("invalid length {}, expected {} with 2 elements", count, expecting)));
    return {};
  }
  // Keys other than these two are skipped, so a screen may send more than is read here.
  return json::Record(in, expecting, json::UnknownKeys::skip)
      .required(name_key, name)
      .required("data_url", data_url)
      .read();
}

// The list as the screens send it, taken straight from the value without a copy of it on the way:
// an array whose elements are each an object with the texts `name_key` and "data_url", or a pair of
// texts. None for anything else, which the reader below then reads for its fault.
template <class T>
std::optional<std::vector<T>> plain_data_url_list(const nlohmann::json& value, const std::string& name_key,
                                                  std::string T::*name) {
  // Answers none at the first element that does not fit and drops what was gathered. It reports no
  // reason, since finding one is the slower reader's task.
  if (!value.is_array()) return std::nullopt;
  std::vector<T> list;
  list.reserve(value.size());
  for (const auto& element : value) {
    const nlohmann::json* first = nullptr;
    const nlohmann::json* second = nullptr;
    // A pair is taken by position, the slot or name first and the data URL second. An array of
    // another length falls through to the last branch, because it is no object.
    if (element.is_array() && element.size() == 2) {
      first = &element[0];
      second = &element[1];
    } else if (element.is_object()) {
      const auto named = element.find(name_key);
      const auto data_url = element.find("data_url");
      if (named == element.end() || data_url == element.end()) return std::nullopt;
      first = &*named;
      second = &*data_url;
    } else {
      return std::nullopt;
    }
    // Tested before get_ref, which throws when the value is not a string.
    if (!first->is_string() || !second->is_string()) return std::nullopt;
    T item;
    item.*name = first->get_ref<const std::string&>();
    item.data_url = second->get_ref<const std::string&>();
    list.push_back(std::move(item));
  }
  return list;
}

template <class T>
util::Result<std::vector<T>> read_data_url_list(const nlohmann::json& value, std::string_view expecting,
                                                std::string_view name_key, std::string T::*name) {
  // Data URLs hold whole files in Base64, so the usual, well-formed list is copied once, straight
  // into its items. Only a value refused there pays for the second reading.
  if (auto plain = plain_data_url_list<T>(value, std::string(name_key), name)) return *std::move(plain);
  std::vector<T> list;
  auto status = json::read_value(value, [&](json::Input in) {
    return json::read_sequence(in, "a sequence", [&](json::Input element) -> json::Status {
      T item;
      // The first bad element ends the reading, and its error becomes the refusal for the whole
      // list; no partial list is answered.
      if (auto read = read_named_data_url(element, expecting, name_key, item.*name, item.data_url); !read) return read;
      list.push_back(std::move(item));
      return {};
    });
  });
  if (!status) return util::fail(status.error());
  return list;
}

template <class T>
nlohmann::ordered_json list_json(const std::vector<T>& items) {
  // Started as an array so that no items give [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : items) list.push_back(to_json(item));
  return list;
}

// An absent text becomes an explicit null, so the key is present in each view.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

// What an entry's view and a movement's begin with, in this order.
nlohmann::ordered_json record_head(const std::string& client_ref, const std::string& recorded_at,
                                   const nlohmann::json& fields, const std::vector<PhotoFile>& photos,
                                   const std::string& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["client_ref"] = client_ref;
  out["recorded_at"] = recorded_at;
  // The form comes from a json object, which keeps its keys sorted. The conversion therefore lists
  // the form's own keys alphabetically, not in the order the screen sent them.
  out["fields"] = nlohmann::ordered_json(fields);
  out["photos"] = list_json(photos);
  out["state"] = state;
  return out;
}

}  // namespace

// "struct PhotoIn" appears only in the refusal's wording. The key "slot" and the member pointer
// belong together: the text found under the one is stored in the other.
util::Result<std::vector<PhotoIn>> PhotoIn::read_list(const nlohmann::json& value) {
  return read_data_url_list<PhotoIn>(value, "struct PhotoIn", "slot", &PhotoIn::slot);
}

util::Result<std::vector<DocumentIn>> DocumentIn::read_list(const nlohmann::json& value) {
  return read_data_url_list<DocumentIn>(value, "struct DocumentIn", "name", &DocumentIn::name);
}

// photos_json writes this same shape into the photos column, which the listing reads back through
// read_photo_files. A key renamed here also changes what new rows hold, while rows already stored
// keep the old key.
nlohmann::ordered_json to_json(const PhotoFile& photo) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["slot"] = photo.slot;
  out["file"] = photo.file;
  return out;
}

nlohmann::ordered_json to_json(const DocumentFile& document) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = document.name;
  out["file"] = document.file;
  out["size"] = document.size;
  return out;
}

nlohmann::ordered_json to_json(const std::vector<PhotoFile>& photos) { return list_json(photos); }
nlohmann::ordered_json to_json(const std::vector<DocumentFile>& documents) { return list_json(documents); }

// The compact text saved in a row. An empty list is stored as "[]", so the column still holds a
// value; the listing leaves out rows where it is null.
std::string photos_json(const std::vector<PhotoFile>& photos) { return json::compact(to_json(photos)); }
std::string documents_json(const std::vector<DocumentFile>& documents) { return json::compact(to_json(documents)); }

nlohmann::ordered_json to_json(const VehicleMovement& movement) {
  auto out = record_head(movement.client_ref, movement.recorded_at, movement.fields, movement.photos, movement.state);
  out["message"] = optional_text(movement.message);
  return out;
}

// The keys after the shared head follow the order of these lines, with the movements last, each in
// its own full view.
nlohmann::ordered_json to_json(const VehicleEntry& entry) {
  auto out = record_head(entry.client_ref, entry.recorded_at, entry.fields, entry.photos, entry.state);
  out["server_id"] = optional_text(entry.server_id);
  out["gate_pass"] = optional_text(entry.gate_pass);
  out["documents"] = to_json(entry.documents);
  out["message"] = optional_text(entry.message);
  out["movements"] = list_json(entry.movements);
  return out;
}

}  // namespace vehicle
