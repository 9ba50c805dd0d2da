// File: vehicle/documents.h
//
// The documents a vehicle entry may carry: what name one is stored under, whether it is a kind the
// console accepts and really is what its extension says, and the reading of its data URL with the
// size bound checked before the Base64 is decoded.
//
//   check_document  by extension: png, jpg, jpeg, docx, pdf, csv, xlsx, txt, zip, 7z, rar, mp4, mov,
//                   webm; a signature kind must begin with its signature, csv and txt must have no
//                   zero byte among their first 1,024 bytes, the videos are taken as they are
//
// Thread-safety: pure functions.
//
//   std::string name = safe_file_name("C:\\Scans\\gate pass?.pdf");     // "gate pass.pdf"
//   if (auto refusal = check_document(name, bytes)) return util::fail(*refusal);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vehicle {

inline constexpr std::size_t MAX_DOCUMENTS = 15;
inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = 10'485'760;  // 10 MiB; exactly this many is accepted

// The name a document is stored under: the part after the last "/" or "\", trimmed of Unicode
// white space, without control characters (U+0000-U+001F, U+007F-U+009F) and without any of
// " * : < > ? |; "attachment" when nothing, or only dots, is left. Never fails.
// REQUIRES: `name` is valid UTF-8 (every text read from JSON is).
std::string safe_file_name(std::string_view name);

// None when `content` is an accepted document for the extension of `name` (the safe name), else
// the refusal naming the document by `name`.
std::optional<std::string> check_document(std::string_view name, std::string_view content);

// The Base64 text of a data URL: what follows its first ",", or the whole text without one.
std::string_view data_url_payload(std::string_view data_url);

// The bytes of a document's data URL, at most MAX_DOCUMENT_BYTES of them: decoded first, then
// measured. Fails with "{name} could not be read. Attach it again." or "{name} is larger than
// 10 MB.", `name` as the screen sent it.
[[nodiscard]] util::Result<std::string> read_document_data(std::string_view name, std::string_view data_url);

// The whole check of a document the screen is about to attach: its data, then check_document on its
// safe name. Nothing is stored.
[[nodiscard]] util::Status check_vehicle_document(std::string_view name, std::string_view data_url);

}  // namespace vehicle
