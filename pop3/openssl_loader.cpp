#include "pop3/openssl_loader.h"

#include <string>
#include <vector>

#include <dlfcn.h>

#include "pop3/tls_test_hooks.h"

namespace pop3::detail {

namespace {

// Versioned names first: the unversioned ones exist only with development files.
std::vector<std::string> DefaultSslNames() { return {"libssl.so.3", "libssl.so"}; }
std::vector<std::string> DefaultCryptoNames() { return {"libcrypto.so.3", "libcrypto.so"}; }

struct Handles {
    void* ssl = nullptr;
    void* crypto = nullptr;
};

struct LibraryState {
    std::vector<std::string> sslNames = DefaultSslNames();
    std::vector<std::string> cryptoNames = DefaultCryptoNames();
    OpenSslApi api;
    bool loaded = false;
    int loadCount = 0;
};

LibraryState& State()
{
    static LibraryState state;
    return state;
}

void* OpenFirst(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            return handle;
        }
    }
    return nullptr;
}

void Release(Handles& h)
{
    // Reverse of the opening order, since libssl depends on libcrypto.
    if (h.ssl != nullptr) {
        dlclose(h.ssl);
    }
    if (h.crypto != nullptr) {
        dlclose(h.crypto);
    }
    h = {};
}

template <typename Function>
bool Bind(void* library, const char* name, Function& slot)
{
    slot = reinterpret_cast<Function>(dlsym(library, name));
    return slot != nullptr;
}

bool BindAll(const Handles& h, OpenSslApi& api)
{
    bool ok = true;
// Bind() stands before && ok so that it runs for every entry; one missing symbol makes the result
// false without skipping the rest.
#define QUORVANE_OPENSSL_BIND(library, name) ok = Bind(h.library, #name, api.name) && ok;
    QUORVANE_OPENSSL_FUNCTIONS(QUORVANE_OPENSSL_BIND)
#undef QUORVANE_OPENSSL_BIND
    return ok;
}

// Crypto first, then TLS; both must load, bind and initialise.
bool LoadInto(LibraryState& s)
{
    Handles h;
    h.crypto = OpenFirst(s.cryptoNames);
    // Without crypto the TLS library is not tried, and the null h.ssl ends the chain below before
    // any binding.
    h.ssl = h.crypto != nullptr ? OpenFirst(s.sslNames) : nullptr;
    OpenSslApi api;
    const bool ok = h.ssl != nullptr && BindAll(h, api)
                    && api.OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                                            nullptr) == 1;
    if (!ok) {
        Release(h);
        return false;
    }
    // The handles stay open until the program ends.
    s.api = api;
    return true;
}

} // namespace

const OpenSslApi* LoadOpenSsl()
{
    LibraryState& s = State();
    if (!s.loaded && LoadInto(s)) {
        s.loaded = true;
        ++s.loadCount;
    }
    return LoadedOpenSsl();
}

const OpenSslApi* LoadedOpenSsl()
{
    const LibraryState& s = State();
    return s.loaded ? &s.api : nullptr;
}

} // namespace pop3::detail

namespace pop3::testing {

void SetSslLibraryNames(std::vector<std::string> sslNames, std::vector<std::string> cryptoNames)
{
    detail::LibraryState& s = detail::State();
    // An empty list brings back the defaults. New names matter only until a load succeeds, since
    // later calls skip LoadInto().
    s.sslNames = sslNames.empty() ? detail::DefaultSslNames() : std::move(sslNames);
    s.cryptoNames = cryptoNames.empty() ? detail::DefaultCryptoNames() : std::move(cryptoNames);
}

int SslLoadCount() { return detail::State().loadCount; }

} // namespace pop3::testing
