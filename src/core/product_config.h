// The product configuration: config.json, compiled into the program and parsed once at first use.
//
//   const auto& product = core::product_config();
//   audit_entry.app_version = product.product_details.version;
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace core {

struct ProductDetails {
  std::string name;
  std::string version;
  std::string stage;
  bool hardware_test = false;  // the hardware-test build: built-in admin session, own credential service, no pairing
};

struct ServerDefaults {
  std::string default_url;  // scheme and host, used while the station settings name no server
  std::uint64_t request_timeout_seconds = 0;
  std::uint64_t heartbeat_seconds = 0;
};

struct ProductConfig {
  ProductDetails product_details;
  ServerDefaults server;
};

// The one parsed configuration. The first call parses under a once-guard; a document the reader
// refuses ends the program with "config.json is not valid" and the reader's description.
// Thread-safe; later calls take no lock.
const ProductConfig& product_config();

// Reads a configuration document: unknown members skipped, repeated or missing keys, wrong types,
// negative numbers and fractions refused. The failure is the reader's description with its position.
[[nodiscard]] util::Result<ProductConfig> parse_product_config(std::string_view text);

// What product_config() does with the compiled-in text: the parsed document, or the end of the
// program with "config.json is not valid: {the reader's description}" on the error stream (exit 1).
ProductConfig product_config_or_exit(std::string_view text);

// The text of config.json as compiled in.
std::string_view embedded_config_json();

// How many times product_config() has parsed the document in this process (at most once).
std::size_t product_config_parses_for_testing();

}  // namespace core
