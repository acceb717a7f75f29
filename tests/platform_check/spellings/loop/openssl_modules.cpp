// reports: OSSL_PROVIDER_load
// packages: openssl
// A provider, a shared library, loaded through OpenSSL.
#include <openssl/provider.h>
bool f(const char* name) { return OSSL_PROVIDER_load(nullptr, name) != nullptr; }
