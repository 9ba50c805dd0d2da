#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/credential_store.h"
#include "util/text.h"

namespace platform {
namespace {

// Entries are items of the default collection with two attributes: the service name (which keeps
// the hardware-test build's entries apart) and the entry name.
// clang-format off
const SecretSchema kSchema = {
    "com.brevant.dravenley.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// clang-format on

constexpr std::string_view kNoAccess = "Couldn't access platform secure storage: ";
constexpr std::string_view kFailure = "Platform secure storage failure: ";

CredentialError unavailable(std::string_view reason) {
  return {CredentialError::Kind::unavailable, std::string(kNoAccess) + std::string(reason)};
}

// Whether the session bus can be reached without starting one: GIO would otherwise try to launch
// a bus for an X11 session.
bool session_bus_exists() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
    return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat info {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A GError, freed when it goes out of scope, sorted into the two kinds.
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() {
    if (error_ != nullptr) g_error_free(error_);
  }
  GError** out() { return &error_; }
  bool is_set() const { return error_ != nullptr; }

  CredentialError describe() const {
    const std::string message = error_->message != nullptr ? error_->message : "unknown error";
    if (no_store_to_ask()) return unavailable(message);
    if (error_->domain == SECRET_ERROR && error_->code == SECRET_ERROR_IS_LOCKED)
      return {CredentialError::Kind::failure, std::string(kNoAccess) + message};
    return {CredentialError::Kind::failure, std::string(kFailure) + message};
  }

 private:
  // The bus cannot be reached, or nothing on it answers for the Secret Service.
  bool no_store_to_ask() const {
    if (error_->domain == G_IO_ERROR) return true;
    if (error_->domain != G_DBUS_ERROR) return false;
    switch (error_->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        return true;
      default:
        return false;
    }
  }

  GError* error_ = nullptr;
};

class SecretServiceStore final : public CredentialStore {
 public:
  CredentialResult<std::optional<std::string>> get(std::string_view service, std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (!session_bus_exists()) return std::unexpected(unavailable("no session bus"));
    const std::string service_text(service), name_text(name);
    Error error;
    SecretValue* value = secret_password_lookup_binary_sync(&kSchema, nullptr, error.out(), "service",
                                                            service_text.c_str(), "user", name_text.c_str(), nullptr);
    if (error.is_set()) return std::unexpected(error.describe());
    if (value == nullptr) return std::optional<std::string>();
    gsize size = 0;
    const gchar* bytes = secret_value_get(value, &size);
    std::string text(bytes, size);
    secret_value_unref(value);
    if (!util::is_valid_utf8(text))
      return std::unexpected(CredentialError{CredentialError::Kind::failure, "Data is not UTF-8 encoded"});
    return std::optional<std::string>(std::move(text));
  }

  CredentialResult<void> put(std::string_view service, std::string_view name, std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (!session_bus_exists()) return std::unexpected(unavailable("no session bus"));
    const std::string service_text(service), name_text(name);
    const std::string label = name_text + "." + service_text;
    SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
    Error error;
    secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, error.out(),
                                      "service", service_text.c_str(), "user", name_text.c_str(), nullptr);
    secret_value_unref(value);
    if (error.is_set()) return std::unexpected(error.describe());
    return {};
  }

  CredentialResult<void> remove(std::string_view service, std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (!session_bus_exists()) return std::unexpected(unavailable("no session bus"));
    const std::string service_text(service), name_text(name);
    Error error;
    // False without an error means nothing matched: already gone.
    secret_password_clear_sync(&kSchema, nullptr, error.out(), "service", service_text.c_str(), "user",
                               name_text.c_str(), nullptr);
    if (error.is_set()) return std::unexpected(error.describe());
    return {};
  }

 private:
  // One call at a time: libsecret's synchronous calls each spin a main context of their own.
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace platform
