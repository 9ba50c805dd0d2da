/*
 * Turns the stored columns of a record into the ordered parts of a multipart form. The two list
 * readers share `read_list`, which gives a complete list or none, and differ only in the element
 * reader they pass in. `record_form` starts the form with its text parts, and the photo and
 * document functions append to that same form, so the order of the calls is the order of the
 * parts. A stored file that cannot be read costs its own part and not the record.
 */
#include "vehicle/upload_forms.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "json/bounded.h"
#include "core/data_folders.h"
#include "platform/file_io.h"
#include "util/text.h"
#include "vehicle/files.h"

namespace vehicle {
namespace {

using json = nlohmann::json;

// A stored photo or document is read whole into its part; larger files are not sent.
constexpr std::size_t kMaxPartBytes = 256 * 1024 * 1024;

// A JSON array of `text`, each element read by `read_element`; none when any element cannot be.
template <class T, class ReadElement>
std::optional<std::vector<T>> read_list(std::string_view text, ReadElement read_element) {
  // The leading `::` is needed: inside this namespace plain `json` is the alias for the nlohmann
  // type, not the namespace that holds `read_stored`.
  const json parsed = ::json::read_stored(text);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  std::vector<T> list;
  for (const json& element : parsed) {
    auto item = read_element(element);
    if (!item) return std::nullopt;
    list.push_back(*std::move(item));
  }
  return list;
}

// The element's member `key` (object form) or its `index`-th value (array form of `width`).
const json* field_of(const json& element, const char* key, std::size_t index, std::size_t width) {
  if (element.is_object()) {
    const auto found = element.find(key);
    return found == element.end() ? nullptr : &*found;
  }
  // The width must match exactly, so that a value is never taken from a list of another shape:
  // ["front", "a.jpg"] reads as a photo, while the same array with a third value does not. The
  // pointer refers into `element`, so callers copy the value out while the parsed text is alive.
  if (element.is_array() && element.size() == width) return &element[index];
  return nullptr;
}

std::optional<std::string> text_field(const json& element, const char* key, std::size_t index, std::size_t width) {
  const json* value = field_of(element, key, index, width);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> size_field(const json& element) {
  const json* value = field_of(element, "size", 2, 3);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // nlohmann counts unsigned values as integers too, so they are taken first: a size of 2^63 or
  // more does not fit the signed read below. A size written as 12.0 is a floating-point number and
  // was already turned away above.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto signed_size = value->get<std::int64_t>();
  if (signed_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_size);
}

// The bytes of a stored file; none when its name or the file cannot be used.
std::optional<std::string> stored_bytes(const core::AppHandle& app, const std::string& stored_name) {
  // Only a regular file inside the storage folder: a link in a stored name never sends a file
  // from elsewhere on this PC.
  auto path = find_stored_file(app, stored_name);
  if (!path) return std::nullopt;
  auto bytes = platform::read_regular_file(*path, kMaxPartBytes);
  if (!bytes) return std::nullopt;
  return *std::move(bytes);
}

std::string photo_file_name(std::string_view stored_name) {
  const auto slash = stored_name.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? stored_name : stored_name.substr(slash + 1);
  // "orgs/7/front-1.jpg" gives "front-1.jpg", and a name without a separator is used whole. A name
  // that ends in a separator leaves nothing, and bytes that are not UTF-8 cannot serve as a name,
  // so both get the fixed one.
  if (last.empty() || !util::is_valid_utf8(last)) return "photo.jpg";
  return std::string(last);
}

// Changes only the bytes A to Z, whatever the locale, so the bytes of a multi-byte UTF-8 character
// stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace

std::optional<std::vector<PhotoFile>> read_photo_files(std::string_view text) {
  return read_list<PhotoFile>(text, [](const json& element) -> std::optional<PhotoFile> {
    auto slot = text_field(element, "slot", 0, 2);
    auto file = text_field(element, "file", 1, 2);
    if (!slot || !file) return std::nullopt;
    return PhotoFile{*std::move(slot), *std::move(file)};
  });
}

std::optional<std::vector<DocumentFile>> read_document_files(std::string_view text) {
  return read_list<DocumentFile>(text, [](const json& element) -> std::optional<DocumentFile> {
    auto name = text_field(element, "name", 0, 3);
    auto file = text_field(element, "file", 1, 3);
    const auto size = size_field(element);
    if (!name || !file || !size) return std::nullopt;
    return DocumentFile{*std::move(name), *std::move(file), *size};
  });
}

Form record_form(std::string_view fields, std::string_view client_ref, std::string_view recorded_at) {
  Form form;
  json parsed = ::json::read_stored(fields);
  const bool usable = !parsed.is_discarded() && parsed.is_object();
  // An upper bound, since null members are counted here but add no part.
  form.reserve(2 + (usable ? parsed.size() : 0));
  form.push_back({.name = "client_ref", .content = std::string(client_ref)});
  form.push_back({.name = "recorded_at", .content = std::string(recorded_at)});
  if (!usable) return form;
  // nlohmann's object keeps its members in byte order of their names.
  for (auto& [name, value] : parsed.get_ref<json::object_t&>()) {
    if (value.is_null()) continue;
    // Text goes in without JSON quotes, so "5" and 5 both become the content 5. The string can be
    // moved out because `parsed` is a local copy that is not read again. `dump` would throw on
    // text that is not UTF-8; the replace handler puts a replacement character there instead. For
    // example {"b":[1, 2],"a":"x","c":null} adds a = x, then b = [1,2], and nothing for c.
    std::string content = value.is_string() ? std::move(value.get_ref<std::string&>())
                                            : value.dump(-1, ' ', false, json::error_handler_t::replace);
    form.push_back({.name = name, .content = std::move(content)});
  }
  return form;
}

void add_photo_parts(Form& form, const core::AppHandle& app, const std::vector<PhotoFile>& photos) {
  for (const PhotoFile& photo : photos) {
    auto bytes = stored_bytes(app, photo.file);
    if (!bytes) continue;
    // Several photos of the slot `others` give several parts with the same name; they are told
    // apart by file name and order.
    form.push_back({.name = photo.slot == "others" ? std::string("vehicle_other_images") : "vehicle_" + photo.slot + "_image",
                    .content = *std::move(bytes),
                    .file_name = photo_file_name(photo.file),
                    .content_type = "image/jpeg"});
  }
}

void add_document_parts(Form& form, const core::AppHandle& app, const std::vector<DocumentFile>& documents) {
  for (const DocumentFile& document : documents) {
    auto bytes = stored_bytes(app, document.file);
    if (!bytes) continue;
    // The part carries the document's own name rather than its stored one, and its type comes from
    // that name, not from the bytes.
    form.push_back({.name = "vehicle_documents",
                    .content = *std::move(bytes),
                    .file_name = document.name,
                    .content_type = std::string(document_content_type(document.name))});
  }
}

std::string_view document_content_type(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
  };
  // Only the text after the last dot counts: "Report.PDF" gives "pdf" and matches, "a.tar.gz"
  // gives "gz" and falls through to the general type, as does a name ending in a dot. The views
  // returned point at string literals, so they stay valid after the call.
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string extension = ascii_lower(name.substr(dot + 1));
    for (const auto& [known, type] : kTypes)
      if (extension == known) return type;
  }
  return "application/octet-stream";
}

}  // namespace vehicle
