#pragma once

#include <gnutls/gnutls.h>

#include <optional>

#include "p2p/key.hpp"

namespace korva::p2p::quic {

// The GnuTLS credential that presents our Ed25519 key as an RFC 7250 raw
// public key. One per endpoint, shared by all its sessions.
class TlsCredentials {
 public:
  explicit TlsCredentials(const SecretKey& key);
  ~TlsCredentials();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;

  gnutls_certificate_credentials_t get() const noexcept { return cred_; }

 private:
  gnutls_certificate_credentials_t cred_ = nullptr;
};

// TLS 1.3 only, QUIC-capable AEADs, raw public keys in both directions, no
// middlebox-compat change_cipher_spec (forbidden in QUIC).
inline constexpr char kTlsPriority[] =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:"
    "%DISABLE_TLS13_COMPAT_MODE:-CTYPE-ALL:+CTYPE-CLI-RAWPK:+CTYPE-SRV-RAWPK";

// The peer's Ed25519 key from its raw public key, once GnuTLS has checked its
// CertificateVerify; none when it presented no usable Ed25519 key.
std::optional<EndpointId> peer_endpoint_id(gnutls_session_t session);

}  // namespace korva::p2p::quic
