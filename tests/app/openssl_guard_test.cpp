// The console started with OPENSSL_CONF pointing at a configuration that would break libcrypto:
// the guard removes the variables before libcrypto reads them, and children do not inherit them.
// Each case starts this test program afresh (a death test in the "threadsafe" style executes it
// again) with the variables in its environment, and checks the outcome in that process. The real
// program opens no configuration file at all at start, not even the system's default one, which a
// library's load-time initialiser would otherwise read before main.
#include "app/openssl_guard.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/temp_folder.h"
#include "host/program_driver.h"

namespace {

constexpr const char* kVariables[] = {"OPENSSL_CONF", "OPENSSL_ENGINES", "OPENSSL_MODULES", "OPENSSL_CONF_INCLUDE"};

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

// The checks made in the started process; it exits 0 when all hold, else with the failed check's
// number.
[[noreturn]] void check_guarded_process() {
  // This program links the HTTP library, whose load-time TLS set-up reads OPENSSL_CONF before
  // main: the variables must already be gone when main runs.
  for (const char* name : kVariables)
    if (std::getenv(name) != nullptr) std::_Exit(10);
  openssl_guard::init();
  openssl_guard::init();  // a second call does nothing
  for (const char* name : kVariables)
    if (std::getenv(name) != nullptr) std::_Exit(11);
  if (sha256_of_abc() != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") std::_Exit(12);
  // A process started now does not see the variables either.
  if (std::system("test -z \"${OPENSSL_CONF+set}${OPENSSL_MODULES+set}\"") != 0) std::_Exit(13);
  std::_Exit(0);
}

bool in_started_process() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

TEST(OpensslGuardDeathTest, RemovesTheVariablesBeforeLibrariesLoadAndKeepsLibcryptoUsable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the case's process starts this program anew
  const core_test::TempFolder dir("guard");
  // A configuration that activates a provider module which does not exist: loading it would make
  // libcrypto's default initialisation fail.
  const auto conf = dir / "broken.cnf";
  std::ofstream(conf) << "openssl_conf = init\n[init]\nproviders = prov\n[prov]\nmissing = missing_sect\n"
                         "[missing_sect]\nmodule = /nonexistent/missing.so\nactivate = 1\n";
  const struct {
    const char* name;
    std::vector<std::pair<const char*, std::string>> environment;
  } cases[] = {
      {"a broken configuration named",
       {{"OPENSSL_CONF", conf.string()}, {"OPENSSL_MODULES", "/nonexistent"}, {"OPENSSL_ENGINES", "/x"},
        {"OPENSSL_CONF_INCLUDE", "/y"}}},
      {"nothing set", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only this process sets them: the started one must find them as it inherited them.
    if (!in_started_process()) {
      for (const auto& [name, value] : c.environment) ::setenv(name, value.c_str(), 1);
    }
    EXPECT_EXIT(check_guarded_process(), testing::ExitedWithCode(0), "");
    for (const char* name : kVariables) ::unsetenv(name);
  }
}

// The real program, with a library preloaded that records every ".cnf" file opened and gives a
// broken configuration (a provider module that does not exist) in place of any: no configuration
// file is opened from the start to the answer, so setup opens the saved data (drawing its key and
// encrypting a new database) as libcrypto was built, whether the broken file is named in
// OPENSSL_CONF or stands in for the system's default one.
TEST(OpensslGuard, TheProgramOpensNoConfigurationFileAtStart) {
  const core_test::TempFolder dir("guard-program");
  const auto broken = dir / "broken.cnf";
  std::ofstream(broken) << "openssl_conf = init\n[init]\nproviders = prov\n[prov]\nmissing = missing_sect\n"
                           "[missing_sect]\nmodule = /nonexistent/missing.so\nactivate = 1\n";
  const struct {
    const char* name;
    std::string environment;
  } cases[] = {
      {"the default configuration replaced", ""},
      {"the broken configuration named", "OPENSSL_CONF=" + host_test::shell_word(broken.string()) + " "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opens = dir / ("opens-" + std::to_string(++n));
    const auto data = dir / ("data-" + std::to_string(n));
    const std::string env = "env LD_PRELOAD=" + host_test::shell_word(CONFIG_OPEN_RECORDER) +
                            " CONFIG_OPENS_FILE=" + host_test::shell_word(opens.string()) +
                            " CONFIG_REPLACEMENT=" + host_test::shell_word(broken.string()) + " " + c.environment;
    for (const char* command : {"station_state", "about_legal"}) {
      const auto outcome = host_test::call_program(CONSOLE_PROGRAM, data, command, "{}", {.env = env});
      ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
      if (std::string(command) == "station_state") {
        EXPECT_TRUE(nlohmann::json::parse(outcome.out)["storage_problem"].is_null()) << outcome.out;
      } else {
        EXPECT_NE(outcome.out.find("config loading off at start"), std::string::npos) << outcome.out;
      }
    }
    std::ifstream recorded(opens);
    std::string line, seen;
    while (std::getline(recorded, line)) seen += line + "\n";
    EXPECT_EQ(seen, "") << "configuration files opened";
  }
}

}  // namespace
