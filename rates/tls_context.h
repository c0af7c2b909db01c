// The TLS side of the exchange: the client context, the names each
// connection must verify, and the text that says why verification failed.
#pragma once

#include <openssl/ssl.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "rates/openssl_handles.h"

namespace rates {

/// What the TLS layer found wrong with a connection, kept per connection
/// while it is used (`AttachTlsNote`): why its certificate failed
/// verification, or that the server asked to renegotiate.
struct TlsNote {
  std::string host;
  bool hostIsIp = false;
  std::string failure;  // empty while verification found nothing wrong
  bool renegotiation = false;
};

/// The client context: TLS 1.2 and 1.3, the key-exchange groups in order of
/// preference, every peer verified, failures described into the connection's
/// `TlsNote`; no renegotiation, and a server's request for one (TLS 1.2
/// HelloRequest) marked in the note. Fails, naming what, when any of it
/// cannot be set.
std::expected<ossl::SslCtx, std::string> NewTlsContext();

/// The cause of an exchange whose server asked to renegotiate.
inline constexpr std::string_view kRenegotiationCause =
    "tls: server asked to renegotiate; renegotiation is refused";

/// Sets the server name sent and the host name or address the certificate
/// must carry. Any failure here must fail the connection: a handshake
/// without them would accept a certificate for any host. Gives the cause.
std::optional<std::string> PrepareVerification(SSL* ssl, const std::string& host, bool hostIsIp);

/// Hands `note` to the TLS layer for `ssl`; false when it cannot be.
/// `DetachTlsNote` before the note goes.
bool AttachTlsNote(SSL* ssl, TlsNote* note);
void DetachTlsNote(SSL* ssl);

}  // namespace rates
