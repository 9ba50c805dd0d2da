// Keeps libcrypto (and SQLCipher above it) from loading configuration files, engines or provider
// modules named in the environment: the library runs as it was built.
#pragma once

namespace openssl_guard {

// Removes OPENSSL_CONF, OPENSSL_ENGINES, OPENSSL_MODULES and OPENSSL_CONF_INCLUDE from the process
// environment, in that order, then initialises libcrypto without a configuration file. Runs at most
// once per process, whoever calls it and from whichever thread; later calls return at once.
// A variable that cannot be removed ends the process with its name and the system's error.
void init();

}  // namespace openssl_guard
