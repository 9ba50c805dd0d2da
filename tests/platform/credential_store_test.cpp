// The Secret Service layer where no session bus exists: every operation is refused at once as
// "not available", so setup's probe chooses key files.
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/key_store.h"
#include "core/temp_folder.h"

namespace platform {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value unsets the variable for the life of the object. The environment belongs to the
  // whole process, so code running meanwhile sees the change too.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old text is copied because the pointer from getenv may no longer be valid once the
    // variable is changed.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // A variable that was unset before is removed again, not left behind empty.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SecretServiceCredentialStore, WithoutASessionBusEveryOperationIsUnavailable) {
  core_test::TempFolder runtime;  // no "bus" socket in it
  // Both variables are changed so that the session bus of the desktop running the test cannot be
  // found: no address is given, and the runtime folder holds no socket.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().c_str());
  auto store = secret_service_credential_store();
  const std::string expected = "Couldn't access platform secure storage: no session bus";

  auto got = store->get("com.brevant.dravenley-control-console", "keystore-probe");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, CredentialError::Kind::unavailable);
  EXPECT_EQ(got.error().description, expected);
  auto put = store->put("com.brevant.dravenley-control-console", "keystore-probe", "1");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().kind, CredentialError::Kind::unavailable);
  auto removed = store->remove("com.brevant.dravenley-control-console", "keystore-probe");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().description, expected);
}

TEST(SecretServiceCredentialStore, ABusAddressThatLeadsNowhereIsUnavailable) {
  core_test::TempFolder runtime;
  const std::string address = "unix:path=" + (runtime.path() / "no-such-socket").string();
  // The address is well formed but its socket does not exist, so the failure comes from
  // connecting, not from a missing address.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  auto got = secret_service_credential_store()->get("com.brevant.dravenley-control-console", "x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, CredentialError::Kind::unavailable);
  // Only the prefix is compared, as the rest of the text depends on why the connection failed.
  EXPECT_TRUE(got.error().description.starts_with("Couldn't access platform secure storage: "))
      << got.error().description;
}

TEST(SecretServiceCredentialStore, WithoutASessionBusTheProbeChoosesKeyFiles) {
  core_test::TempFolder runtime;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().c_str());
  const core::Credentials credentials{secret_service_credential_store(), "com.brevant.dravenley-control-console"};
  // The probe has to turn the store's refusal into a choice of key files, not pass it on as an
  // error.
  EXPECT_EQ(core::probe_key_store_kind(credentials), core::KeyStoreKind::file);
}

}  // namespace
}  // namespace platform
