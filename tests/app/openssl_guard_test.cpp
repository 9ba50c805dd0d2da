// The console started with OPENSSL_CONF pointing at a configuration that would break libcrypto:
// the guard removes the variable before libcrypto reads it, and children do not inherit it.
#include "app/openssl_guard.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Runs this test program again as a child in the given mode and returns its exit code.
int run_child(const std::string& mode, const std::string& extra_env) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string command = extra_env + " GUARD_CHILD=" + mode + " '" + self +
                              "' --gtest_filter=OpensslGuard.ChildEntry > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sha256_of_abc() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest("abc", 3, digest, &size, EVP_sha256(), nullptr) != 1) return "";
  char hex[3];
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    text += hex;
  }
  return text;
}

// Not a test of its own: the body the child processes run (it passes trivially in the parent).
TEST(OpensslGuard, ChildEntry) {
  const char* mode = std::getenv("GUARD_CHILD");
  if (mode == nullptr) return;
  const std::string m = mode;
  if (m == "guarded") {
    openssl_guard::init();
    openssl_guard::init();  // a second call does nothing
    for (const char* name : {"OPENSSL_CONF", "OPENSSL_ENGINES", "OPENSSL_MODULES", "OPENSSL_CONF_INCLUDE"})
      if (std::getenv(name) != nullptr) std::_Exit(10);
    if (sha256_of_abc() != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") std::_Exit(11);
    // A grandchild started now does not see the variable either.
    if (std::system("test -z \"${OPENSSL_CONF+set}\"") != 0) std::_Exit(12);
    std::_Exit(0);
  }
  std::_Exit(30);
}

TEST(OpensslGuard, RemovesTheVariablesAndKeepsLibcryptoUsable) {
  const auto dir = std::filesystem::temp_directory_path() / ("guard-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A configuration that activates a provider module which does not exist: loading it would
  // make libcrypto's default initialisation fail.
  const auto conf = dir / "broken.cnf";
  std::ofstream(conf) << "openssl_conf = init\n[init]\nproviders = prov\n[prov]\nmissing = missing_sect\n"
                         "[missing_sect]\nmodule = /nonexistent/missing.so\nactivate = 1\n";
  const std::string env = "OPENSSL_CONF='" + conf.string() + "' OPENSSL_MODULES=/nonexistent OPENSSL_ENGINES=/x "
                          "OPENSSL_CONF_INCLUDE=/y";
  // This test program links the HTTP library, whose load-time TLS set-up reads OPENSSL_CONF before
  // main: the digest works only because the variables were gone before any library loaded.
  EXPECT_EQ(run_child("guarded", env), 0);
  EXPECT_EQ(run_child("guarded", ""), 0);  // nothing set: nothing to remove
  std::filesystem::remove_all(dir);
}

}  // namespace
