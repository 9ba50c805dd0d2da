// The operator tests that meet the server: the operators fixture (a real database, a manual clock)
// plus the test server on loopback and a console paired with it through real station settings.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/station_config.h"
#include "core/test_app.h"
#include "operators/fixture.h"
#include "operators/people.h"
#include "test_server.h"

namespace operators_test {

// Gives the operator tests a running test server and a console already paired with it. The
// constructor registers this token with the server's organization and saves the same one in the
// console's settings, which is what makes the two a pair. Tests then change people on the server
// side and read the local database to see what reached it.
inline constexpr const char* kToken = "TOKEN-1";

class ServerFixture : public OperatorsFixture {
 protected:
  // The order matters: the server has to run before pair() asks for its address, and the key store
  // is registered before pair() saves the token through app_.
  ServerFixture() {
    EXPECT_TRUE(server_.start());
    server_.with_organization([](test_server::Organization& org) { org.add_paired_console(kToken); });
    app_.register_key_store(core::KeyStoreKind::file);
    pair(kToken);
  }

  // Without an address the test server's own is used. Calling it again overwrites the pairing, for
  // instance with another token or with none.
  void pair(std::optional<std::string> token, std::optional<std::string> address = std::nullopt) {
    core::StationConfig settings;
    settings.server = address ? *address : server_.url();
    settings.auth_code = std::move(token);
    ASSERT_TRUE(core::StationConfig::save_with_token(app_, settings).has_value());
  }

  void add_remote(const std::string& id, const std::string& name, const std::string& role, const std::string& pin,
                  bool active = true, bool must_change = false) {
    server_.with_organization([&](test_server::Organization& org) {
      org.add_person({.operator_id = id, .name = name, .role = role, .pin = pin, .must_change = must_change,
                      .is_active = active});
    });
  }
  // An id that nobody has changes nothing and reports nothing.
  void change_remote(const std::string& id, const std::function<void(test_server::Person&)>& change) {
    server_.with_organization([&](test_server::Organization& org) {
      for (auto& person : org.people)
        if (person.operator_id == id) change(person);
    });
  }

  std::vector<operators::OperatorRow> people() {
    auto locked = store_->lock();
    return operators::list_operators(locked.connection(), ops_->now_seconds());
  }
  std::vector<std::uint8_t> sealed_of(const std::string& id) {
    auto locked = store_->lock();
    auto query = locked->prepare("SELECT pin_sealed FROM operators WHERE id = ?1", id);
    // A failed query, a missing row and a null column all give an empty result, so callers cannot
    // tell them apart.
    if (!query || !query->step().value_or(false) || query->column_is_null(0)) return {};
    return query->column_blob(0);
  }

  test_server::TestServer server_;
  core_test::TestApp app_;
};

}  // namespace operators_test
