// The operator steps of console start-up through the real setup: the Operators state built from the
// key store's PIN seal key, the software-version check, the session restore and the watcher, then
// the operator and audit commands through the full command table.
#include <gtest/gtest.h>

#include "serial/reader.h"

#include "audit/anchor.h"
#include "core/fake_credential_store.h"
#include "core/product_config.h"
#include "core/temp_folder.h"
#include "lib/app_version.h"
#include "lib/commands.h"
#include "lib/dispatcher.h"
#include "lib/setup.h"
#include "operators/access.h"
#include "operators/expiry.h"
#include "operators/fixture.h"
#include "operators/pin_check.h"
#include "operators/watcher.h"

namespace operators {
namespace {

using nlohmann::json;

// One start of the console over the test's folders, with the operator steps.
struct Start {
  lib::States states;
  lib::EventHub events;
  std::shared_ptr<lib::App> app;
  std::unique_ptr<SessionWatcher> watcher;
  std::unique_ptr<lib::Dispatcher> dispatcher;

  std::string call(std::string_view name, json args = json::object()) {
    return dispatcher->call(name, std::move(args)).as_json();
  }
  Operators& ops() { return states.get<Operators>(); }
  vehicle::Store& store() { return states.get<vehicle::Store>(); }
};

class Startup : public ::testing::Test {
 protected:
  std::unique_ptr<Start> start(bool hardware_test = false) {
    audit::reset_anchor_hook_for_test();
    auto s = std::make_unique<Start>();
    s->app = std::make_shared<lib::App>(s->states, root_.path() / "config", root_.path() / "data");
    s->states.manage(std::make_shared<serial::Reader>());
    auto status =
        lib::setup_console(*s->app, {credentials_, platform::KeyFileSeal::for_identity("test-machine", 1000)});
    EXPECT_TRUE(status.has_value()) << status.error();

    auto store = s->states.try_get<vehicle::Store>();
    if (hardware_test) {
      // This test program is the console's; the hardware-test build's state is made as its setup makes it.
      auto seal_key = s->app->key_store()->get(kPinSealKeyEntry);
      EXPECT_TRUE(seal_key && *seal_key);
      auto built = build_operators(**seal_key, core::product_config().product_details.version, true,
                                   util::system_clock(), LocalZone::system());
      EXPECT_TRUE(built.has_value());
      s->states.manage(*built);
    }
    // The watcher, as the setup hook starts it once setup has registered every state.
    auto watcher = watch_sessions(store, s->states.try_get<Operators>(), s->events);
    EXPECT_TRUE(watcher.has_value());
    s->watcher = std::move(*watcher);

    s->dispatcher = std::make_unique<lib::Dispatcher>(s->states, s->events, 1, 1);
    lib::register_commands(*s->dispatcher);
    return s;
  }
  void stop(std::unique_ptr<Start>& s) {
    s->watcher->stop();  // before the event hub goes
    s.reset();
  }

  ~Startup() override { audit::reset_anchor_hook_for_test(); }

  core_test::TempFolder root_{"operators-start"};
  std::shared_ptr<core_test::FakeCredentialStore> credentials_ = std::make_shared<core_test::FakeCredentialStore>();
};

TEST_F(Startup, ASessionSurvivesARestartAndPinsStillOpen) {
  auto first = start();
  EXPECT_EQ(first->call("operator_current"), "null");
  EXPECT_EQ(first->call("audit_verify"), "\"" + std::string(kNoOneCanSignIn) + "\"");
  {
    auto locked = first->store().lock();
    for (auto [id, pin, role] : {std::tuple{"op-ada", "111111", "console_admin"}, {"op-cat", "333333", "console_admin"}}) {
      auto sealed = first->ops().seal_box().seal(operators_test::phc_of(pin)).value();
      ASSERT_TRUE(locked
                      ->execute("INSERT INTO operators (id, name, role, pin_sealed, created_at, updated_at) "
                                "VALUES (?1, ?1, ?2, ?3, 'x', 'x')",
                                std::string(id), std::string(role), sealed)
                      .has_value());
    }
  }
  {
    auto person = find_by_pin(first->ops(), first->store(), "111111");
    ASSERT_TRUE(person.has_value()) << person.error();
    auto locked = first->store().lock();
    first->ops().sign_in(locked.connection(), *person, CheckedBy::console);
  }
  EXPECT_EQ(first->call("audit_verify"), R"({"entries":2,"intact":true,"broken_at":null})");
  stop(first);

  auto second = start();
  ASSERT_TRUE(second->ops().current().has_value());
  EXPECT_EQ(second->ops().current()->operator_id, "op-ada");
  EXPECT_EQ(json::parse(second->call("audit_list", {{"limit", 1}}))[0]["action"], "operator.session_resumed");
  // The PIN sealed before the restart opens under the same key-store key: an approval works.
  const auto approval = second->dispatcher->call("approval_request", {{"action", "settings_change"}, {"pin", "333333"}});
  EXPECT_TRUE(approval.ok) << approval.sentence;
  EXPECT_EQ(second->call("audit_verify"), R"({"entries":4,"intact":true,"broken_at":null})");
  EXPECT_EQ(second->call("operator_sign_out"), "null");
  EXPECT_EQ(second->call("audit_verify"), R"("Sign in first.")");
  stop(second);
}

TEST_F(Startup, TheHardwareTestBuildIsSignedInAsTheTester) {
  auto s = start(/*hardware_test=*/true);
  EXPECT_EQ(json::parse(s->call("operator_current"))["operator_id"], "hardware-test");
  EXPECT_EQ(s->call("audit_verify"), R"({"entries":1,"intact":true,"broken_at":null})");  // the version entry
  EXPECT_EQ(s->call("audit_ack_tamper", {{"reason", "bench"}}), R"("There is no tamper warning to acknowledge.")");
  s->store().audit({.action = "audit.tamper_detected"});
  EXPECT_EQ(s->call("audit_ack_tamper", {{"reason", "bench"}}), "null");
  const auto newest = json::parse(s->call("audit_list", {{"prefix", "audit."}, {"limit", 1}}));
  EXPECT_EQ(newest[0]["action"], "audit.tamper_acknowledged");
  EXPECT_EQ(newest[0]["actor_id"], "hardware-test");
  stop(s);
}

}  // namespace
}  // namespace operators
