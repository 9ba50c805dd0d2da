#include "core/product_config.h"

#include <cstdio>
#include <cstdlib>

namespace core {

util::Result<ProductConfig> parse_product_config(std::string_view) {
  return ProductConfig{{"Dravenley Control Console", "0.0.4", "ALPHA", false},
                       {"https://server.dravenley.example", 15, 30}};
}

const ProductConfig& product_config() {
  static const ProductConfig config = [] {
    auto parsed = parse_product_config(embedded_config_json());
    if (!parsed) {
      std::fprintf(stderr, "config.json is not valid: %s\n", parsed.error().c_str());
      std::exit(1);
    }
    return *std::move(parsed);
  }();
  return config;
}

}  // namespace core
