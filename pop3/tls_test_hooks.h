#pragma once
// Hooks into the TLS library loader (openssl_loader.h), for tests only: the
// program itself never changes what it loads.

#include <string>
#include <vector>

namespace pop3::testing {

// Replaces the file names tried when the TLS library is loaded (empty lists
// restore the defaults). For tests that need the load to fail.
void SetSslLibraryNames(std::vector<std::string> sslNames, std::vector<std::string> cryptoNames);
// How many times the library has been loaded in this process.
int SslLoadCount();

} // namespace pop3::testing
