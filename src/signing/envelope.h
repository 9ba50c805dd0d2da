// File: signing/envelope.h
//
// The signed envelope of everything the console exports for another console to read: the data
// export's "manifest.json" (kind "console_data") and the hardware export (kind "devices"). An
// envelope names its format and kind, says when and by whom it was made, carries the content as a
// JSON value and is signed with the console's Ed25519 key (RFC 8032, pure form) over the canonical
// JSON text of its other six members. The signature covers values, not spelling: a file re-indented,
// reordered or with other escapes still opens. Content holding a secret's key ("pin", "token", ...)
// is refused both ways.
//
//   util::Result<signing::Envelope> sealed = signing::seal(key, "devices", source, payload, clock);
//   std::string file_text = sealed->serialize_pretty();
//   util::Result<signing::Opened> opened = signing::open(file_text, "devices", signing::to_hex(key.public_key()));
//
// Every failure is one sentence for the person. All calls are pure and thread-safe; they share only
// the read-only key pair.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/signing_key.h"
#include "util/clock.h"
#include "util/result.h"

namespace signing {

// The format word every envelope carries.
inline constexpr std::string_view kFormat = "dravenley-console-export";

// The two kinds of envelope.
inline constexpr std::string_view kConsoleData = "console_data";
inline constexpr std::string_view kDevices = "devices";

// A sealed envelope; its members are written in this order.
struct Envelope {
  std::string format;       // always kFormat
  std::string kind;         // "console_data" or "devices"
  std::string exported_at;  // UTC, whole seconds, "Z": "2025-03-14T09:30:15Z"
  nlohmann::json source;    // who exported
  std::string public_key;   // the signer's 32-byte key, 64 lower-case hexadecimal characters
  nlohmann::json payload;   // the content
  std::string signature;    // 64-byte Ed25519 signature, 128 lower-case hexadecimal characters

  // The envelope as one compact JSON object, members in field order (the data export's form).
  std::string serialize() const;
  // The same members pretty-printed with a two-space indent (the hardware export's form).
  std::string serialize_pretty() const;
};

// What a successful open gives back.
struct Opened {
  std::string signer;      // the file's `public_key`, character for character
  nlohmann::json payload;
  nlohmann::json source;
  bool from_this_console = false;  // `public_key` equals the caller's own key text exactly
};

// Seals `payload` as an envelope of `kind`, signed with `key` at the clock's current UTC second.
// `source` and `payload` are taken over. Fails with "The export would contain "{key}", which must
// never leave the console." when the payload holds a forbidden key (the source is not searched).
[[nodiscard]] util::Result<Envelope> seal(const core::ConsoleSigningKey& key, std::string_view kind,
                                          nlohmann::json source, nlohmann::json payload,
                                          const util::Clock& clock = util::system_clock());

// Reads, checks and unpacks an envelope file's text (or bytes) of `expected_kind`. `own_key` is this
// console's public key as to_hex gives it. Accepts a file signed by any key; who may import it is the
// caller's decision. Sentences, the first failure winning:
//   "This is not a Dravenley console export file."  (not one JSON object with the seven members of
//       the right types, a repeated member name, text after it, or another format word)
//   "This file holds more values than its size allows, so it can't be imported."  (values past what
//       json::read_bounded takes for a text of its size; refused while it is read)
//   "This file holds {found}, not {expected}."  (another kind; "_" in {found} shown as a space)
//   "This file was changed after it was exported, so it can't be imported."  (bad hexadecimal, wrong
//       length, invalid key, or a signature that does not verify)
//   "This file contains "{key}" and can't be imported."  (a forbidden key in the payload)
[[nodiscard]] util::Result<Opened> open(std::string_view data, std::string_view expected_kind,
                                        std::string_view own_key);

// The bytes an envelope's signature covers: the canonical JSON text of the object with the members
// exported_at, format (always kFormat), kind, payload, public_key and source.
std::string signed_bytes(std::string_view kind, std::string_view exported_at, const nlohmann::json& source,
                         std::string_view public_key, const nlohmann::json& payload);

// The first forbidden key in `value`, spelled as it is there, searching depth first (array elements
// in order, object members in sorted key order, each key before its value); none when it holds none.
// Keys are compared with A-Z lower-cased against: pin, token, secret, auth_code, pin_sealed,
// private_key, device_token, setup_sealed.
std::optional<std::string> check_no_secrets(const nlohmann::json& value);

// Each byte as two lower-case hexadecimal digits, in order.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace signing
