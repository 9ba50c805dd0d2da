/*
 * Collects what the console can say about itself into one JSON answer: product, cryptography
 * library, key storage, identity, scale devices and tamper state. about_legal loads the station
 * settings once and takes both the devices and the identity from that copy, so the two belong
 * together. Most parts always give some value, with text or null for what is absent; a failed
 * tamper query instead fails the whole answer.
 */
#include "devices/about_legal.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "audit/list.h"
#include "core/data_folders.h"
#include "core/product_config.h"
#include "core/station_config.h"
#include "scale/config.h"
#include "scale/module.h"
#include "scale/seal.h"
#include "util/text.h"

namespace devices {
namespace {

nlohmann::ordered_json product_details() {
  const auto& details = core::product_config().product_details;
  nlohmann::ordered_json app;
  app["name"] = details.name;
  app["version"] = details.version;
  app["stage"] = details.stage;
  app["hardware_test"] = details.hardware_test;
  return app;
}

// The identity object with its keys in sorted order.
nlohmann::ordered_json sorted(const nlohmann::json& value) { return nlohmann::ordered_json::parse(value.dump()); }

// The members are assigned in alphabetical order because ordered_json keeps insertion order; this
// gives the same key order that sorted() gives the identity.
nlohmann::ordered_json device_object(vehicle::Store& store, const scale::config::DeviceConfig& device,
                                     const scale::driver::ProfileRegistry& profiles) {
  // Computed once, so both hashes and `verified` describe the same seal.
  const scale::DeviceSeal seal = scale::device_seal(store, device, profiles);
  nlohmann::ordered_json object;
  object["config_hash"] = seal.config_hash;
  object["id"] = device.id;
  object["legal_for_trade"] = device.legal_for_trade();
  object["name"] = device.name;
  object["seal_hash"] = seal.seal_hash;
  object["verified"] = seal.verified;
  return object;
}

}  // namespace

std::string key_protection(const core::KeyStore& keys) {
  if (keys.kind() == core::KeyStoreKind::os) return kProtectionSystemStore;
  // The path is shown both when the secret is in use and when protection is unusable. It may hold
  // bytes that are not UTF-8, which the JSON writer would reject, hence the lossy conversion.
  const std::string secret = keys.seal_secret_file() ? util::lossy_utf8(keys.seal_secret_file()->string()) : "";
  switch (keys.file_protection()) {
    case platform::KeyFileSeal::Protection::machine_user_and_secret:
      return fmt::format(fmt::runtime(kProtectionSecret), secret);
    case platform::KeyFileSeal::Protection::machine_and_user: return kProtectionMachineOnly;
    // Leaves the switch for the unusable sentence below, which also catches a value outside the
    // enumeration.
    case platform::KeyFileSeal::Protection::unusable: break;
  }
  return fmt::format(fmt::runtime(kProtectionUnusable), secret);
}

std::string openssl_text(int selector) {
  const char* text = OpenSSL_version(selector);
  return util::lossy_utf8(text == nullptr ? "" : text);
}

nlohmann::ordered_json openssl_facts() {
  nlohmann::ordered_json facts;
  facts["version"] = openssl_text(OPENSSL_VERSION);
  facts["config_dir"] = openssl_text(OPENSSL_DIR);
  facts["engines_dir"] = openssl_text(OPENSSL_ENGINES_DIR);
  facts["modules_dir"] = openssl_text(OPENSSL_MODULES_DIR);
  // Becomes an array of three texts; the first two are reported by the linked OpenSSL, the third
  // is a constant of this program.
  facts["build_options"] = {openssl_text(OPENSSL_PLATFORM), openssl_text(OPENSSL_CFLAGS), kConfigLoadingOff};
  return facts;
}

util::Result<nlohmann::ordered_json> about_legal(const core::AppHandle& app, vehicle::Store& store, const core::KeyStore& keys,
                                   const kernel::StorageProblem& problem,
                                   const scale::driver::ProfileRegistry& profiles) {
  const core::StationConfig settings = core::StationConfig::load(app);
  const auto document = scale::config::DevicesConfig::from_value(settings.devices);

  nlohmann::ordered_json answer;
  answer["app"] = product_details();
  answer["serial_module_version"] = scale::MODULE_VERSION;
  answer["serial_module_checksum"] = scale::module_checksum();
  answer["openssl"] = openssl_facts();
  answer["database"] = kDatabaseKind;
  answer["keystore"] = core::key_store_kind_text(keys.kind());
  answer["key_protection"] = key_protection(keys);
  answer["binding"] = sorted(core::console_identity(settings));
  // Set explicitly so that a console without devices answers [] and not null.
  answer["devices"] = nlohmann::ordered_json::array();
  for (const auto& device : document.devices) answer["devices"].push_back(device_object(store, device, profiles));
  answer["notice"] = kPeripheralNotice;
  // Both branches must have one type, so the null is wrapped too.
  answer["storage_problem"] =
      problem.sentence ? nlohmann::ordered_json(*problem.sentence) : nlohmann::ordered_json(nullptr);
  UTIL_ASSIGN_OR_RETURN(const auto tamper,
                        store.with_connection([](core::Connection& db) { return audit::tamper_warning(db); }));
  // Null means the query succeeded and found no warning; a query that failed has already returned
  // above.
  answer["tamper"] = tamper ? tamper->serialize() : nlohmann::ordered_json(nullptr);
  return answer;
}

}  // namespace devices
