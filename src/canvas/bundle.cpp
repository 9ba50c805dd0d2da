#include "canvas/bundle.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "core/station_config.h"
#include "util/hex.h"
#include "station/address.h"
#include "station/http.h"
#include "station/request.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time_text.h"

namespace canvas {
namespace {

// The SHA-256 of `bytes` in lower-case hex; empty when it could not be computed.
std::string sha256_of(std::string_view bytes) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  if (sodium_init() < 0) return {};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return util::hex_lower(digest.data(), digest.size());
}

using json = nlohmann::json;

constexpr std::string_view kBundlePath = "/flow/static/canvas/";

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Code may come over https, or over plain http from this PC; any other address is not asked.
bool may_fetch_code_from(std::string_view url) {
  std::string scheme(url.substr(0, url.find(':')));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "https") return true;
  return scheme == "http" && station::check_secure(url).has_value();
}

// One file of the bundle, whole and untrimmed; none when it did not come (no answer, a status
// outside 2xx, a blank or cut-off body, or more than kBundleFileLimit bytes).
std::optional<std::string> download(station::HttpClient& client, const std::string& server, std::string_view file) {
  const std::string url = server + std::string(kBundlePath) + std::string(file);
  if (!may_fetch_code_from(url)) return std::nullopt;
  const auto answer =
      client.send({.method = "GET", .url = url, .max_body = kBundleFileLimit}, 2 * station::request_timeout());
  if (!answer || answer->status < 200 || answer->status > 299 || !answer->body || blank(*answer->body))
    return std::nullopt;
  // The page takes both files as text inside a JSON answer: bytes that are not UTF-8 never reach it.
  if (!util::is_valid_utf8(*answer->body)) {
    util::log_line("canvas bundle: {} is not UTF-8 text and was not taken", file);
    return std::nullopt;
  }
  return std::move(answer->body);
}

json hashes_of(const std::string& script, const std::string& style) {
  return {{"css", sha256_of(style)}, {"js", sha256_of(script)}};
}

struct Kept {
  std::string text;
  std::string saved_at;
};

std::optional<Kept> read_kept(core::Connection& db, std::string_view key) {
  auto query = db.prepare("SELECT value, saved_at FROM cache WHERE key = ?1", std::string(key));
  if (!query) return std::nullopt;
  const auto row = query->step();
  if (!row || !*row) return std::nullopt;
  return Kept{query->column_text(0), query->column_text(1)};
}

void write_kept(core::Connection& db, std::string_view key, const std::string& value, const std::string& saved_at) {
  // A failed write is passed over: the fresh pair is still answered.
  (void)db.execute(
      "INSERT INTO cache (key, value, saved_at) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, saved_at = excluded.saved_at",
      std::string(key), value, saved_at);
}

nlohmann::ordered_json pair_answer(std::string script, std::string style, std::string saved_at, bool offline) {
  nlohmann::ordered_json answer;
  answer["js"] = std::move(script);
  answer["css"] = std::move(style);
  answer["saved_at"] = std::move(saved_at);
  answer["offline"] = offline;
  return answer;
}

}  // namespace

nlohmann::ordered_json fetch_bundle(const core::AppHandle& app, vehicle::Store& store, const util::Clock& clock) {
  const core::StationConfig settings = core::StationConfig::load(app);
  const std::string server = station::server_address(settings);
  std::optional<std::string> script, style;
  // Only the server this console is paired with is asked.
  if (settings.auth_code) {
    station::HttpClient client(app.stop_request());
    script = download(client, server, "flow-canvas.js");
    style = download(client, server, "flow-canvas.css");
  }

  if (script && style) {
    const std::string saved_at = util::rfc3339_seconds(clock.now());
    const json hashes = hashes_of(*script, *style);
    const auto before = store.with_connection([&](core::Connection& db) {
      const auto kept = read_kept(db, kBundleHashKey);
      write_kept(db, kBundleScriptKey, *script, saved_at);
      write_kept(db, kBundleStyleKey, *style, saved_at);
      write_kept(db, kBundleHashKey, hashes.dump(), saved_at);
      return kept ? json::parse(kept->text, nullptr, false) : json();
    });
    if (before != hashes) {
      audit::NewAuditEntry entry{.action = "canvas.bundle_changed", .target = server};
      entry.old_value = before.is_object() ? std::optional<json>(before) : std::nullopt;
      entry.new_value = hashes;
      store.audit(entry);
    }
    return pair_answer(std::move(*script), std::move(*style), saved_at, false);
  }

  return store.with_connection([&](core::Connection& db) -> nlohmann::ordered_json {
    auto kept_script = read_kept(db, kBundleScriptKey);
    auto kept_style = read_kept(db, kBundleStyleKey);
    const auto kept_hashes = read_kept(db, kBundleHashKey);
    if (!kept_script || !kept_style || !kept_hashes) return nullptr;
    // A kept pair that is not the one recorded does not run.
    if (json::parse(kept_hashes->text, nullptr, false) != hashes_of(kept_script->text, kept_style->text)) return nullptr;
    return pair_answer(std::move(kept_script->text), std::move(kept_style->text), std::move(kept_script->saved_at), true);
  });
}

}  // namespace canvas
