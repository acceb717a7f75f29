// reports: BIO_new_file,BIO_s_file,SSL_CTX_use_PrivateKey_file,SSL_CTX_load_verify_locations,RAND_write_file
// packages: openssl
// A key, a trust store and a seed file opened by name through OpenSSL, whose row names it for TLS.
#include <openssl/bio.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
int f(SSL_CTX* context, const char* path) {
  BIO* by_name = BIO_new_file(path, "r");
  BIO* by_method = BIO_new(BIO_s_file());
  BIO_read_filename(by_method, path);
  BIO_free(by_name);
  BIO_free(by_method);
  return SSL_CTX_use_PrivateKey_file(context, path, SSL_FILETYPE_PEM) +
         SSL_CTX_load_verify_locations(context, path, nullptr) + RAND_write_file(path);
}
