/*
 * Decides from the server's answers whether the stored device token is kept, replaced or dropped.
 * The check of a kept token sends it to `/me` and sorts the outcome into accepted, unreachable or
 * revoked; station_state then saves the new description, falls back to the kept one, or forgets
 * the pairing. Pairing and unpairing go through station_send instead, which reads the envelope
 * itself. The shared state is core::StationConfig: it is loaded before a request and changed after
 * it, so the steps that follow a check compare the token again inside the update, as it may have
 * changed while the request waited.
 */
#include "station/pairing.h"

#include <fmt/format.h>

#include "audit/list.h"
#include "core/station_config.h"
#include "station/address.h"
#include "station/answer.h"
#include "station/description.h"
#include "station/setups.h"
#include "util/log.h"

namespace station {
namespace {

using json = nlohmann::json;

// The type is tested before get<bool>, so a `success` of 1 or "true" counts as not accepted
// instead of raising a type error.
bool accepted_envelope(const json& body) {
  if (!body.is_object()) return false;
  const auto success = body.find("success");
  return success != body.end() && success->is_boolean() && success->get<bool>();
}

// The refusal text of an answer, by the envelope rules.
std::string refusal_text(const HttpAnswer& answer, std::string_view address) {
  // The caller has already ruled out an accepted envelope with the same test read_envelope uses,
  // so the error's message is what comes back; kNotAccepted fills in for a successful read, which
  // has no text.
  auto read = read_envelope(answer, address);
  return read ? std::string(kNotAccepted) : read.error().message;
}

// One code point decoded from the front (or the back) of `text`; its length in bytes, 0 when the
// bytes there are not UTF-8.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

CodePoint first_code_point(std::string_view text) {
  if (text.empty()) return {};
  const auto byte = static_cast<unsigned char>(text[0]);
  // The lead byte's high bits give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
  // 11110xxx is 4. A continuation byte in front gives 0, and so does a sequence cut off by the end
  // of the text.
  std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > text.size()) return {};
  // The mask drops the length bits and each later byte adds six more. For C2 A0 the mask is 0x7F
  // >> 2 = 0x1F, which leaves 2, and (2 << 6) | 0x20 is 0xA0, the no-break space.
  char32_t value = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return {};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

// Tries suffixes of one to four bytes until one decodes to exactly its own length: for E3 80 80
// the first two tries start on a continuation byte and fail, the third gives U+3000. The equality
// matters for a stray byte at the end: in 41 80 the two-byte suffix decodes as a one-byte "A",
// which must not pass for the last character.
CodePoint last_code_point(std::string_view text) {
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    const CodePoint found = first_code_point(text.substr(text.size() - length));
    if (found.length == length) return found;
  }
  return {};
}

// The White_Space property of Unicode.
bool unicode_space(char32_t c) {
  // U+200B lies just past the 0x2000 to 0x200A range, so a zero-width space is not trimmed.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `device` describes the console as the server knows it under `token`. If another pairing was
// saved while the answer was on its way, the description is dropped without an error, so it can't
// end up beside the wrong token.
util::Status keep_description(const core::AppHandle& app, const std::string& token, const json& device) {
  return core::StationConfig::update(app, [&](core::StationConfig& settings) {
    if (settings.auth_code == token) settings.last_device = kept_description(device);
    return util::ok();
  });
}

}  // namespace

// A length of 0 ends either loop, both for an empty text and for bytes that don't decode. Text
// made of white space alone is used up by the first loop, and the second then stops at once.
std::string trim_unicode_space(std::string_view text) {
  for (CodePoint c = first_code_point(text); c.length != 0 && unicode_space(c.value); c = first_code_point(text))
    text.remove_prefix(c.length);
  for (CodePoint c = last_code_point(text); c.length != 0 && unicode_space(c.value); c = last_code_point(text))
    text.remove_suffix(c.length);
  return std::string(text);
}

std::string tamper_warning_text(std::string_view at) {
  return std::string(kTamperWarningStart) + std::string(at) + std::string(kTamperWarningEnd);
}

DeviceCheck read_device_answer(const std::optional<HttpAnswer>& answer, std::string_view address) {
  if (!answer) return {DeviceCheck::Kind::unreachable, nullptr, unreachable_message(address)};
  const json body = answer_json(answer->body);
  const long status = answer->status;
  const bool success_status = status >= 200 && status <= 299;
  // Both halves are needed: a 200 with `success` false goes on to be judged as a refusal, and a
  // 500 with `success` true is still out of reach.
  if (success_status && accepted_envelope(body)) {
    const auto data = body.find("data");
    return {DeviceCheck::Kind::accepted, data == body.end() ? json(nullptr) : *data, {}};
  }
  // 401 and 403 say no whatever their body; otherwise a 404, a 5xx, or a body that is not JSON at
  // all (a proxy's page, a redirect, garbage) may come from something in between and keeps the
  // pairing. Every other answer is the server's own, and it did not accept this console.
  const bool in_between =
      status != 401 && status != 403 && (status == 404 || (status >= 500 && status <= 599) || body.is_null());
  if (!in_between) return {DeviceCheck::Kind::revoked, nullptr, refusal_text(*answer, address)};
  util::log_line("Dravenley's answer to the console check was not the server's own (HTTP {}); kept as out of reach",
                 status);
  return {DeviceCheck::Kind::unreachable, nullptr, unreachable_message(address)};
}

DeviceCheck check_device(HttpClient& client, std::string_view address, std::string_view token,
                         std::chrono::milliseconds timeout) {
  HttpRequest request{.method = "GET", .url = std::string(address) + std::string(kMePath)};
  request.headers.emplace_back("X-Device-Token", std::string(token));
  // An address the token may not travel to is read as no answer at all, so the caller sees
  // unreachable and keeps the pairing. Nothing is sent.
  if (!check_secure(request.url)) return read_device_answer(std::nullopt, address);
  return read_device_answer(client.send(request, timeout), address);
}

util::Status forget_pairing(const core::AppHandle& app, const std::string& token) {
  return core::StationConfig::update(app, [&](core::StationConfig& settings) {
    // The comparison runs inside the update, on the settings as they are now. A refusal of token A
    // that arrives after B was paired leaves B and its description alone.
    if (settings.auth_code != token) return util::ok();
    settings.forget_device_token();
    settings.last_device.reset();
    return util::ok();
  });
}

util::Result<nlohmann::json> connect_station(const core::AppHandle& app, vehicle::Store* store,
                                             std::string_view auth_code, bool hardware_test) {
  if (hardware_test) return util::fail(std::string(kHardwareTestCannotPair));
  // Trimming comes before the empty test, so a paste of nothing but spaces or line breaks gets the
  // paste sentence and causes no request.
  const std::string code = trim_unicode_space(auth_code);
  if (code.empty()) return util::fail(std::string(kPasteAuthCode));

  const std::string address = server_address(core::StationConfig::load(app));
  HttpRequest request{.method = "POST", .url = address + std::string(kConnectPath)};
  request.headers.emplace_back("Content-Type", "application/json");
  // Trimming keeps invalid UTF-8 bytes, and a strict dump would throw on them; `replace` writes
  // U+FFFD in their place.
  request.body = json{{"auth_code", code}}.dump(-1, ' ', false, json::error_handler_t::replace);
  HttpClient client(app.stop_request());
  // The code travels in the body, where HttpClient's own test for an X-Device-Token header doesn't
  // see it. The check_secure call behind station_send is what holds this request back from an
  // address that fails it.
  auto data = station_send(client, request, address);
  if (!data) {
    if (data.error().unreachable()) return util::fail(unreachable_message(address));
    return util::fail(data.error().message);
  }

  // The accepted code itself becomes the device token. Token and description change in one update,
  // so the new token isn't saved beside the former pairing's description.
  UTIL_RETURN_IF_ERROR(core::StationConfig::update(app, [&](core::StationConfig& settings) {
    settings.auth_code = code;
    settings.device_token_unread = false;
    settings.last_device = kept_description(*data);
    return util::ok();
  }));
  if (store != nullptr) {
    // The pairing is already saved here, so a failure is logged and not returned: the caller would
    // otherwise report a failed pairing while the token is kept.
    auto kept = store->with_connection([&](core::Connection& db) { return keep_setups_for(db, *data); });
    if (!kept) util::log_line("The cached setups could not be checked against the new pairing: {}", kept.error());
  }
  return *std::move(data);
}

util::Status unpair(const core::AppHandle& app) {
  const core::StationConfig settings = core::StationConfig::load(app);
  if (settings.auth_code) {
    const std::string address = server_address(settings);
    HttpRequest request{.method = "POST", .url = address + std::string(kDisconnectPath)};
    request.headers.emplace_back("X-Device-Token", *settings.auth_code);
    HttpClient client(app.stop_request());
    (void)station_send(client, request, address);
  }
  // Runs whatever the request brought, so a console that can't reach its server can still be
  // unpaired.
  return core::StationConfig::update(app, [](core::StationConfig& kept) {
    kept.forget_device_token();
    kept.last_device.reset();
    return util::ok();
  });
}

nlohmann::ordered_json station_state(const core::AppHandle& app, vehicle::Store* store,
                                     const std::optional<std::string>& storage_problem) {
  const core::StationConfig settings = core::StationConfig::load(app);
  const std::string address = server_address(settings);
  nlohmann::ordered_json state;
  // All six keys are set up front because ordered_json keeps insertion order; the branches below
  // overwrite values and leave the order alone.
  state["server"] = address;
  state["device"] = nullptr;
  state["message"] = nullptr;
  state["offline"] = false;
  state["storage_problem"] = storage_problem ? json(*storage_problem) : json(nullptr);
  state["tamper_warning"] = nullptr;
  if (store != nullptr) {
    auto warning = store->with_connection([](core::Connection& db) { return audit::tamper_warning(db); });
    if (!warning) state["tamper_warning"] = warning.error();  // an unread log is no all-clear
    else if (*warning) state["tamper_warning"] = tamper_warning_text((*warning)->at);
  }
  // Without a token no request is made: `device` and `message` stay null and `offline` false.
  if (!settings.auth_code) return state;

  HttpClient client(app.stop_request());
  const DeviceCheck check = check_device(client, address, *settings.auth_code);
  switch (check.kind) {
    case DeviceCheck::Kind::accepted:
      if (auto kept = keep_description(app, *settings.auth_code, check.data); !kept)
        util::log_line("The console's description could not be saved: {}", kept.error());
      state["device"] = check.data;
      break;
    case DeviceCheck::Kind::unreachable:
      // With no kept description `device` is null and `offline` stays false, though the message
      // still says the server is out of reach. `offline` therefore means that an older description
      // is being shown.
      state["device"] = settings.last_device ? *settings.last_device : json(nullptr);
      state["message"] = check.message;
      state["offline"] = settings.last_device.has_value();
      break;
    case DeviceCheck::Kind::revoked:
      // The refusal is shown even when forgetting fails to save.
      if (auto forgot = forget_pairing(app, *settings.auth_code); !forgot)
        util::log_line("The ended pairing could not be saved: {}", forgot.error());
      state["message"] = check.message;
      break;
  }
  return state;
}

}  // namespace station
