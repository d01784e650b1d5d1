/*
 * Turns an Ed25519 secret key into a GnuTLS raw-public-key credential, and reads the peer's
 * Ed25519 key back out of a session. The constructor builds private key, public key and
 * certificate in turn, each step passing ownership on, and throws at the first failure. The lookup
 * of the peer's key instead answers nullopt when GnuTLS fails or the key is of another kind.
 */
#include "p2p/quic/tls.hpp"

#include <gnutls/abstract.h>

#include <cstring>
#include <string>

#include "core/error.hpp"

namespace korva::p2p::quic {

namespace {

void check(int rv, const char* what) {
  if (rv < 0) throw Error(std::string(what) + ": " + gnutls_strerror(rv));
}

// GnuTLS declares the pointer non-const even for input, hence the cast. Nothing is copied: the
// result points into `bytes`.
gnutls_datum_t datum(const std::array<uint8_t, 32>& bytes) {
  return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())};
}

}  // namespace

TlsCredentials::TlsCredentials(const SecretKey& key) {
  check(gnutls_certificate_allocate_credentials(&cred_), "allocate TLS credentials");
  gnutls_privkey_t priv = nullptr;
  gnutls_pubkey_t pub = nullptr;
  try {
    check(gnutls_privkey_init(&priv), "init TLS private key");
    const auto public_key = key.public_key().bytes();
    auto x = datum(public_key);
    auto d = datum(key.to_bytes());
    check(gnutls_privkey_import_ecc_raw(priv, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &d),
          "import Ed25519 key into TLS");
    check(gnutls_privkey_verify_params(priv), "verify Ed25519 key");
    check(gnutls_pubkey_init(&pub), "init TLS public key");
    check(gnutls_pubkey_import_privkey(pub, priv, GNUTLS_KEY_DIGITAL_SIGNATURE, 0),
          "derive TLS public key");
    gnutls_pcert_st pcert;
    // On success pcert owns pub.
    check(gnutls_pcert_import_rawpk(&pcert, pub, 0), "build raw public key certificate");
    pub = nullptr;
    // On success the credential owns pcert's contents and priv.
    int rv = gnutls_certificate_set_key(cred_, nullptr, 0, &pcert, 1, priv);
    if (rv < 0) gnutls_pcert_deinit(&pcert);
    check(rv, "set TLS key");
    priv = nullptr;
  } catch (...) {
    // A non-null pointer here is one whose ownership has not moved on. The destructor does not run
    // when the constructor throws, so `cred_` is freed here too.
    if (pub) gnutls_pubkey_deinit(pub);
    if (priv) gnutls_privkey_deinit(priv);
    gnutls_certificate_free_credentials(cred_);
    throw;
  }
}

TlsCredentials::~TlsCredentials() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

std::optional<EndpointId> peer_endpoint_id(gnutls_session_t session) {
  if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK) {
    return std::nullopt;
  }
  unsigned n = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &n);
  if (!certs || n != 1) return std::nullopt;
  gnutls_pubkey_t pk = nullptr;
  if (gnutls_pubkey_init(&pk) < 0) return std::nullopt;
  std::optional<EndpointId> out;
  // A raw public key is a DER SubjectPublicKeyInfo.
  if (gnutls_pubkey_import(pk, &certs[0], GNUTLS_X509_FMT_DER) == 0 &&
      gnutls_pubkey_get_pk_algorithm(pk, nullptr) == GNUTLS_PK_EDDSA_ED25519) {
    gnutls_ecc_curve_t curve;
    gnutls_datum_t x{};
    // The export allocates `x.data`, so it is freed below whether or not the curve and size fit.
    // The size check keeps the 32-byte copy within it.
    if (gnutls_pubkey_export_ecc_raw2(pk, &curve, &x, nullptr, 0) == 0) {
      if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) {
        std::array<uint8_t, 32> bytes;
        std::memcpy(bytes.data(), x.data, 32);
        out = EndpointId::from_bytes(bytes);
      }
      gnutls_free(x.data);
    }
  }
  gnutls_pubkey_deinit(pk);
  return out;
}

}  // namespace korva::p2p::quic
