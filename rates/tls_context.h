// The TLS side of the exchange: the client context, the names each
// connection must verify, and the text that says why verification failed.
#pragma once

#include <openssl/ssl.h>

#include <expected>
#include <optional>
#include <string>

#include "rates/openssl_handles.h"

namespace rates {

/// What certificate verification found wrong, kept per connection while its
/// handshake runs (`AttachVerifyNote`).
struct VerifyNote {
  std::string host;
  bool hostIsIp = false;
  std::string failure;  // empty while nothing failed
};

/// The client context: TLS 1.2 and 1.3, the key-exchange groups in order of
/// preference, every peer verified, failures described into the connection's
/// `VerifyNote`. Fails, naming what, when any of it cannot be set.
std::expected<ossl::SslCtx, std::string> NewTlsContext();

/// Sets the server name sent and the host name or address the certificate
/// must carry. Any failure here must fail the connection: a handshake
/// without them would accept a certificate for any host. Gives the cause.
std::optional<std::string> PrepareVerification(SSL* ssl, const std::string& host, bool hostIsIp);

/// Hands `note` to the verification of `ssl`'s handshake; false when it
/// cannot be. `DetachVerifyNote` after the handshake.
bool AttachVerifyNote(SSL* ssl, VerifyNote* note);
void DetachVerifyNote(SSL* ssl);

}  // namespace rates
