/*
 * Fetches setup documents over HTTP with the `cache` table behind them, and ties the cached rows
 * to one organization. fetch_setup passes the server's answer through fresh_document, then either
 * saves it with store_copy or turns to stored_copy, both under the row name key_for gives.
 * refresh_setups takes that path for the sources in kSetupSources, while keep_setups_for clears
 * the same rows when a pairing names another organization. The two copy helpers take the store
 * lock themselves; keep_setups_for works on a connection whose lock its caller already holds.
 */
#include "station/setups.h"

#include <fmt/format.h>

#include <optional>

#include "core/station_config.h"
#include "station/address.h"
#include "station/answer.h"
#include "station/http.h"
#include "station/request.h"
#include "util/log.h"
#include "util/time_text.h"

namespace station {
namespace {

using json = nlohmann::json;

json body_of(const HttpAnswer& answer) { return answer_json(answer.body); }

// The setup of a fresh answer: 2xx and a JSON object with a `data` member, whose value (null
// included) is the setup; `success` is not read.
std::optional<json> fresh_document(const std::optional<HttpAnswer>& answer) {
  // An empty `answer` stands both for a request that got no answer and for one never sent because
  // its address was refused.
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  const json body = body_of(*answer);
  if (!body.is_object()) return std::nullopt;
  const auto data = body.find("data");
  if (data == body.end()) return std::nullopt;
  return *data;
}

// With the `replace` handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void store_copy(vehicle::Store& store, std::string_view key, const json& document, const std::string& saved_at) {
  auto locked = store.lock();
  auto written = locked->execute(
      "INSERT INTO cache (key, value, saved_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, saved_at = excluded.saved_at",
      std::string(key), compact(document), saved_at);
  // Only logged: the caller still gets its fresh document, and an older copy stays as it was.
  if (!written) util::log_line("The {} copy could not be stored: {}", key, written.error());
}

std::optional<SetupAnswer> stored_copy(vehicle::Store& store, std::string_view key) {
  auto locked = store.lock();
  auto query = locked->prepare("SELECT value, saved_at FROM cache WHERE key = ?1", std::string(key));
  if (!query) return std::nullopt;
  auto row = query->step();
  // A failed step and an empty result both count as no copy.
  if (!row || !*row) return std::nullopt;
  // The stored copy is a server's answer too, kept as it came.
  const std::string stored = query->column_text(0);
  json data = answer_json_text(stored);
  return SetupAnswer{std::move(data), true, query->column_text(1)};
}

// The organization a description of the console names, as compact JSON; none when it names none.
std::optional<std::string> organization_of(const json& device) {
  if (!device.is_object()) return std::nullopt;
  // The first key with a usable value wins, and its name is part of the text: {"org_id": null,
  // "organization": "North"} gives `organization="North"`, which differs from `org_id="North"`.
  for (const char* key : {"org_id", "organization_name", "organization"}) {
    const auto found = device.find(key);
    if (found == device.end() || found->is_null()) continue;
    if (found->is_string() && found->get_ref<const std::string&>().empty()) continue;
    return std::string(key) + "=" + compact(*found);
  }
  return std::nullopt;
}

}  // namespace

// For the refinery, operator "7" gives "refinery-setup:7"; the other sources ignore the operator.
std::string SetupSource::key_for(std::string_view operator_id) const {
  if (!with_operator) return std::string(cache_key);
  return std::string(cache_key) + ":" + std::string(operator_id);
}

nlohmann::ordered_json SetupAnswer::to_json() const {
  nlohmann::ordered_json answer;
  answer["data"] = data;
  answer["offline"] = offline;
  answer["saved_at"] = saved_at;
  return answer;
}

util::Result<SetupAnswer> fetch_setup(const core::AppHandle& app, vehicle::Store& store, const SetupSource& source,
                                      std::string_view operator_id, const util::Clock& clock) {
  const core::StationConfig settings = core::StationConfig::load(app);
  const std::string address = server_address(settings);
  // Must come before the token is dereferenced for the header below.
  if (!settings.auth_code) return util::fail(std::string(kConnectFirst));

  HttpRequest request{.method = "GET", .url = address + std::string(source.path)};
  request.headers.emplace_back("X-Device-Token", *settings.auth_code);
  if (source.with_operator) request.headers.emplace_back("X-Operator-Id", std::string(operator_id));
  std::optional<HttpAnswer> answer;
  // The token never travels over plain http off this PC: such an address gives no answer.
  if (check_secure(request.url)) {
    HttpClient client(app.stop_request());
    answer = client.send(request, request_timeout() * source.timeouts);
  }

  const std::string key = source.key_for(operator_id);
  if (auto document = fresh_document(answer)) {
    SetupAnswer fresh{*std::move(document), false, util::rfc3339_seconds(clock.now())};
    store_copy(store, key, fresh.data, fresh.saved_at);
    return fresh;
  }
  if (auto copy = stored_copy(store, key)) return *std::move(copy);
  return util::fail(unreachable_message(address));
}

util::Status keep_setups_for(core::Connection& db, const nlohmann::json& device) {
  const std::optional<std::string> organization = organization_of(device);
  std::optional<std::string> cached_for;
  {
    // The block ends this read statement before rows of the same table are deleted.
    UTIL_ASSIGN_OR_RETURN(auto query,
                          db.prepare("SELECT value FROM cache WHERE key = ?1", std::string(kSetupsOrganizationKey)));
    UTIL_ASSIGN_OR_RETURN(bool found, query.step());
    if (found) cached_for = query.column_text(0);
  }
  // `organization` is tested first because two empty optionals compare equal, which would keep
  // setups of unknown origin.
  if (organization && cached_for == organization) return util::ok();

  for (const SetupSource& source : kSetupSources) {
    // A failed delete returns before the organization row changes, so that row goes on naming the
    // old organization. The prefix delete below compares with substr, so no character of the key
    // acts as a wildcard.
    UTIL_RETURN_IF_ERROR(db.execute("DELETE FROM cache WHERE key = ?1", std::string(source.cache_key)));
    // Every person's copy of it.
    if (source.with_operator)
      UTIL_RETURN_IF_ERROR(db.execute("DELETE FROM cache WHERE substr(key, 1, length(?1)) = ?1", source.key_for("")));
  }
  if (!organization)
    return db.execute("DELETE FROM cache WHERE key = ?1", std::string(kSetupsOrganizationKey));
  return db.execute(
      "INSERT INTO cache (key, value, saved_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, saved_at = excluded.saved_at",
      std::string(kSetupsOrganizationKey), *organization, util::rfc3339_seconds(util::system_clock().now()));
}

bool refresh_setups(const core::AppHandle& app, vehicle::Store& store, kernel::EventHub& events,
                    SetupRefresh& refresh, const std::function<std::string()>& operator_id,
                    const util::Clock& clock) {
  if (!refresh.try_begin()) return false;
  bool refreshed = false;
  for (const SetupSource& source : kSetupSources) {
    // Asked at this source's turn, so a sign-in during the earlier fetches counts. An empty
    // function is not called, since that would throw.
    const std::string who = source.with_operator && operator_id ? operator_id() : std::string();
    // A failure here does not stop the remaining sources.
    auto answer = fetch_setup(app, store, source, who, clock);
    if (source.cache_key == kVehicleEntrySetup.cache_key) refreshed = answer.has_value() && !answer->offline;
  }
  // Cleared before the event goes out, so a refresh started in reply to it is not turned away.
  refresh.end();
  if (refreshed) events.emit(kSetupRefreshedEvent, nullptr);
  return true;
}

}  // namespace station
