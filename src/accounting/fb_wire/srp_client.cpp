#include "accounting/fb_wire/srp_client.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <array>
#include <initializer_list>

#include "accounting/fb_wire/byte_cursor.hpp"
#include "accounting/fb_wire/packet_stream.hpp"
#include "shared/ascii.hpp"

namespace vontrel::accounting::fb_wire {

// Outside the anonymous namespace: SrpClient::Keys, a class other files
// see, holds these numbers.
struct BnFree {
  void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

namespace {

// The group of the server's Srp plugin (generator 2).
constexpr const char* group_prime_hex =
    "E67D2E994B2F900C3F41F08F5BB2627ED0D49EE1FE767A52EFCD565CD6E768812C3E1E9CE8F0A8BEA6CB13CD29DDEBF7A96D4A93B55D488"
    "DF099A15C89DCB0640738EB2CBDD9A8F7BAB561AB1B0DC1C6CDABF303264A08D1BCA932D1F1EE428B619D970F342ABA9A65793B8B2F041"
    "AE5364350C16F735F56ECBCA87BD57B29E7";
constexpr unsigned long group_generator = 2;
constexpr int private_key_bytes = 32;

struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;

Bn bn_new() { return Bn(BN_new()); }

std::string bn_bytes(const BIGNUM* n) {
  std::string out(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

Bn bn_from_bytes(std::string_view bytes) {
  return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}

std::string sha1(std::initializer_list<std::string_view> parts) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  for (std::string_view part : parts) EVP_DigestUpdate(ctx, part.data(), part.size());
  EVP_DigestFinal_ex(ctx, digest.data(), &length);
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string upper_hex(const BIGNUM* n) {
  char* text = BN_bn2hex(n);
  std::string out(text == nullptr ? "" : text);
  OPENSSL_free(text);
  return out;
}

bool all_hex(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !letter) return false;
  }
  return true;
}

struct Group {
  Bn prime = bn_new();
  Bn generator = bn_new();
  Group() {
    BIGNUM* p = prime.get();
    BN_hex2bn(&p, group_prime_hex);
    BN_set_word(generator.get(), group_generator);
  }
};

const Group& group() {
  static const Group g;
  return g;
}

}  // namespace

struct SrpClient::Keys {
  Bn private_key = bn_new();
  Bn public_key = bn_new();
};

SrpClient::SrpClient(std::unique_ptr<Keys> keys) : keys_(std::move(keys)) {}
SrpClient::SrpClient(SrpClient&&) noexcept = default;
SrpClient& SrpClient::operator=(SrpClient&&) noexcept = default;
SrpClient::~SrpClient() = default;

Result<SrpServerData> parse_srp_server_data(std::string_view data) {
  ByteCursor cursor(data);
  SrpServerData out;
  auto salt_length = cursor.little_endian(2);
  if (!salt_length) return std::unexpected(salt_length.error());
  auto salt = cursor.take(*salt_length);
  if (!salt) return std::unexpected(salt.error());
  auto key_length = cursor.little_endian(2);
  if (!key_length) return std::unexpected(key_length.error());
  auto key = cursor.take(*key_length);
  if (!key) return std::unexpected(key.error());
  out.salt = std::string(*salt);
  out.public_key = std::string(*key);
  return out;
}

Result<SrpClient> SrpClient::create() {
  auto keys = std::make_unique<Keys>();
  std::array<unsigned char, private_key_bytes> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return fail("error: no random bytes for the authentication key");
  }
  BN_bin2bn(random.data(), static_cast<int>(random.size()), keys->private_key.get());
  BnCtx ctx(BN_CTX_new());
  BN_mod_exp(keys->public_key.get(), group().generator.get(), keys->private_key.get(), group().prime.get(), ctx.get());
  return SrpClient(std::move(keys));
}

std::string SrpClient::public_key_hex() const { return upper_hex(keys_->public_key.get()); }

namespace {

// The server's public key B: a hexadecimal number of at most 2048 digits that
// is not 0 modulo N.
Result<Bn> server_key_read(std::string_view hex, BN_CTX* ctx) {
  const Group& g = group();
  if (!all_hex(hex) || hex.size() > 2 * 1024) {
    return fail(malformed_answer("the server's authentication key is not a hexadecimal number"));
  }
  Bn server_key = bn_new();
  {
    BIGNUM* b = server_key.get();
    const std::string key(hex);
    if (BN_hex2bn(&b, key.c_str()) == 0) return fail(malformed_answer("the server's authentication key"));
  }
  Bn reduced = bn_new();
  BN_nnmod(reduced.get(), server_key.get(), g.prime.get(), ctx);
  if (BN_is_zero(reduced.get())) return fail(malformed_answer("the server's authentication key is 0"));
  return server_key;
}

// What both sides hash: the user upper-cased, and N, g, A and B as bytes.
struct SrpTranscript {
  std::string user;
  std::string prime_bytes;
  std::string generator_bytes;
  std::string a_bytes;
  std::string b_bytes;
};

// K = H(S), S = (B - k * g^x) ^ (a + u * x) mod N, the exponent reduced mod
// N as the server does.
std::string session_key_compute(const SrpTranscript& t, std::string_view password, const SrpServerData& server,
                                const BIGNUM* server_key, const BIGNUM* private_key, BN_CTX* ctx) {
  const Group& g = group();
  // k = H(N, g), the generator padded to the length of N
  const std::string padded_generator = std::string(t.prime_bytes.size() - t.generator_bytes.size(), '\0') +
                                       t.generator_bytes;
  Bn k = bn_from_bytes(sha1({t.prime_bytes, padded_generator}));
  // u = H(A, B)
  Bn u = bn_from_bytes(sha1({t.a_bytes, t.b_bytes}));
  // x = H(salt, H(user ":" password))
  const std::string inner = sha1({t.user, ":", password});
  Bn x = bn_from_bytes(sha1({server.salt, inner}));

  Bn gx = bn_new();
  BN_mod_exp(gx.get(), g.generator.get(), x.get(), g.prime.get(), ctx);
  Bn kgx = bn_new();
  BN_mod_mul(kgx.get(), k.get(), gx.get(), g.prime.get(), ctx);
  Bn base = bn_new();
  BN_mod_sub(base.get(), server_key, kgx.get(), g.prime.get(), ctx);
  Bn ux = bn_new();
  BN_mod_mul(ux.get(), u.get(), x.get(), g.prime.get(), ctx);
  Bn exponent = bn_new();
  BN_mod_add(exponent.get(), private_key, ux.get(), g.prime.get(), ctx);
  Bn shared_secret = bn_new();
  BN_mod_exp(shared_secret.get(), base.get(), exponent.get(), g.prime.get(), ctx);
  return sha1({bn_bytes(shared_secret.get())});
}

// M = H(H(N) ^ H(g) mod N, H(user), salt, A, B, K)
std::string proof_compute(const SrpTranscript& t, const SrpServerData& server, const std::string& session_key,
                          BN_CTX* ctx) {
  const Group& g = group();
  Bn hn = bn_from_bytes(sha1({t.prime_bytes}));
  Bn hg = bn_from_bytes(sha1({t.generator_bytes}));
  Bn group_hash = bn_new();
  BN_mod_exp(group_hash.get(), hn.get(), hg.get(), g.prime.get(), ctx);
  return sha1({bn_bytes(group_hash.get()), sha1({t.user}), server.salt, t.a_bytes, t.b_bytes, session_key});
}

}  // namespace

Result<SrpProof> SrpClient::prove(std::string_view user_in, std::string_view password,
                                  const SrpServerData& server) const {
  const Group& g = group();
  BnCtx ctx(BN_CTX_new());
  auto server_key = server_key_read(server.public_key, ctx.get());
  if (!server_key) return std::unexpected(server_key.error());

  const SrpTranscript transcript{shared::ascii_upper(user_in), bn_bytes(g.prime.get()), bn_bytes(g.generator.get()),
                                 bn_bytes(keys_->public_key.get()), bn_bytes(server_key->get())};
  const std::string session_key = session_key_compute(transcript, password, server, server_key->get(),
                                                      keys_->private_key.get(), ctx.get());
  const std::string proof = proof_compute(transcript, server, session_key, ctx.get());

  SrpProof out;
  Bn proof_number = bn_from_bytes(proof);
  out.proof_hex = upper_hex(proof_number.get());
  out.session_key.assign(session_key.begin(), session_key.end());
  return out;
}

}  // namespace vontrel::accounting::fb_wire
