/*
 * Makes, parses and uses Ed25519 keys through OpenSSL's EVP interface. Keys are held as raw
 * 32-byte arrays, and an operation that needs OpenSSL builds its EVP objects for that one call and
 * frees them on return, so no OpenSSL state is shared between calls. On the secret side failures
 * throw, while parsing with try_parse and verifying report them in the return value.
 */
#include "p2p/key.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "core/error.hpp"
#include "core/hex.hpp"

namespace korva::p2p {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Throws rather than returning null, so callers use the result unchecked.
Pkey private_pkey(const std::array<uint8_t, 32>& seed) {
  Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!k) throw Error("cannot load Ed25519 secret key");
  return k;
}

// May return null, unlike private_pkey; try_parse and verify each test for it.
Pkey public_pkey(const std::array<uint8_t, 32>& key) {
  return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
}

}  // namespace

SecretKey SecretKey::generate() {
  std::array<uint8_t, 32> seed;
  // Any result but 1 leaves the seed without usable random bytes, so no key may be made from it.
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
    throw Error("secure random source failed");
  }
  return SecretKey(seed);
}

EndpointId SecretKey::public_key() const {
  auto k = private_pkey(seed_);
  std::array<uint8_t, 32> pub;
  size_t len = pub.size();
  // len goes in as the buffer's size and comes back as the bytes written.
  if (EVP_PKEY_get_raw_public_key(k.get(), pub.data(), &len) != 1 || len != pub.size()) {
    throw Error("cannot derive Ed25519 public key");
  }
  return EndpointId::from_bytes(pub);
}

std::array<uint8_t, 64> SecretKey::sign(std::span<const uint8_t> message) const {
  auto k = private_pkey(seed_);
  MdCtx ctx(EVP_MD_CTX_new());
  std::array<uint8_t, 64> sig;
  size_t len = sig.size();
  // The digest argument is null because Ed25519 does its own hashing; OpenSSL then takes the whole
  // message in one EVP_DigestSign call, not in pieces.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 ||
      len != sig.size()) {
    throw Error("Ed25519 signing failed");
  }
  return sig;
}

std::optional<EndpointId> EndpointId::try_parse(std::string_view hex) noexcept {
  if (hex.size() != 64) return std::nullopt;
  const auto bytes = from_hex(hex);
  if (!bytes) return std::nullopt;
  std::array<uint8_t, 32> key;
  // The 64 digits checked above decode to 32 bytes, which fill key exactly; without that check
  // longer input would run past its end.
  std::copy(bytes->begin(), bytes->end(), key.begin());
  // OpenSSL accepts any 32 bytes here; a point that does not decode fails on verify.
  if (!public_pkey(key)) return std::nullopt;
  return EndpointId(key);
}

EndpointId EndpointId::parse(std::string_view hex) {
  if (auto id = try_parse(hex)) return *id;
  throw Error("invalid endpoint id (expected 64 hex digits)");
}

std::string EndpointId::to_hex() const { return korva::to_hex(key_); }

std::string EndpointId::fmt_short() const { return to_hex().substr(0, 10); }

bool EndpointId::verify(std::span<const uint8_t> message,
                        std::span<const uint8_t> signature) const {
  auto k = public_pkey(key_);
  MdCtx ctx(EVP_MD_CTX_new());
  if (!k || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1) return false;
  // OpenSSL gives 0 for a mismatch and may give a negative value for other errors, so the result
  // is compared with 1 rather than used as a truth value.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace korva::p2p
