/*
 * Turns the compiled-in config.json into one ProductConfig shared by the whole process.
 * product_config parses on its first call through product_config_or_exit, which ends the program
 * on a bad document, so callers never have to handle a missing configuration. parse_product_config
 * does the same reading but hands the failure back.
 */
#include "core/product_config.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "json/read.h"
#include "util/log.h"

namespace core {
namespace {

// Relaxed order is enough: the number stands alone and no other data is published through it.
std::atomic<std::size_t> parse_count{0};

}  // namespace

// Both records skip members they do not know; every declared key is required.
static json::Status read_json(json::Input in, ProductDetails& out) {
  return json::Record(in, "struct ProductDetails", json::UnknownKeys::skip)
      .required("name", out.name)
      .required("version", out.version)
      .required("stage", out.stage)
      .required("hardware_test", out.hardware_test)
      .read();
}

static json::Status read_json(json::Input in, ServerDefaults& out) {
  return json::Record(in, "struct ServerDefaults", json::UnknownKeys::skip)
      .required("default_url", out.default_url)
      .required("request_timeout_seconds", out.request_timeout_seconds)
      .required("heartbeat_seconds", out.heartbeat_seconds)
      .read();
}

// The two members are read by the overloads above, so a key missing inside either one fails the
// whole document.
static json::Status read_json(json::Input in, ProductConfig& out) {
  return json::Record(in, "struct ProductConfig", json::UnknownKeys::skip)
      .required("product_details", out.product_details)
      .required("server", out.server)
      .read();
}

util::Result<ProductConfig> parse_product_config(std::string_view text) {
  return json::read_text<ProductConfig>(text);
}

ProductConfig product_config_or_exit(std::string_view text) {
  auto parsed = parse_product_config(text);
  if (!parsed) {
    util::log_line("config.json is not valid: {}", parsed.error());
    std::exit(1);
  }
  return *std::move(parsed);
}

const ProductConfig& product_config() {
  // A function-local static: the first caller parses, callers arriving meanwhile wait for it.
  static const ProductConfig config = [] {
    // Counted before the parse, inside the initialiser, so a second parse would show as 2.
    parse_count.fetch_add(1, std::memory_order_relaxed);
    return product_config_or_exit(embedded_config_json());
  }();
  return config;
}

std::size_t product_config_parses_for_testing() { return parse_count.load(std::memory_order_relaxed); }

}  // namespace core
