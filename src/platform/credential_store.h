// The system's credential store: text secrets kept per (service, entry name) for this user; stands
// in for the Windows Credential Manager. On Linux it is the Secret Service over libsecret, which
// needs a session bus; tests use an in-memory store behind the same interface.
//
// Implementations are thread-safe: the key store calls them from any thread. Secrets never reach a
// log or an error description.
//
//   auto store = platform::secret_service_credential_store();
//   auto text = store->get("com.brevant.dravenley-control-console", "signing-key");
//   if (!text) ...            // text.error().kind, text.error().description
//   else if (!*text) ...      // no such credential
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct CredentialError {
  enum class Kind {
    unavailable,  // the store refused to open the entry: there is no store to ask (no session bus, no Secret Service)
    failure,      // the store is there but the operation failed (locked, refused, broken answer)
  };
  Kind kind = Kind::failure;
  std::string description;  // the store's own description of the failure
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret of the entry; none when there is no such credential. A secret that is not UTF-8
  // is a failure ("Data is not UTF-8 encoded").
  [[nodiscard]] virtual CredentialResult<std::optional<std::string>> get(std::string_view service,
                                                                         std::string_view name) = 0;

  // Stores or replaces the secret of the entry.
  [[nodiscard]] virtual CredentialResult<void> put(std::string_view service, std::string_view name,
                                                   std::string_view text) = 0;

  // Deletes the entry; a missing entry counts as deleted.
  [[nodiscard]] virtual CredentialResult<void> remove(std::string_view service, std::string_view name) = 0;
};

// The Secret Service of the user's session bus. Every call checks for the bus first: with no
// DBUS_SESSION_BUS_ADDRESS and no $XDG_RUNTIME_DIR/bus socket, or no Secret Service on the bus, it
// fails with `unavailable` at once, without starting anything.
std::shared_ptr<CredentialStore> secret_service_credential_store();

}  // namespace platform
