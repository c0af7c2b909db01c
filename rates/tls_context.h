// The TLS side of the exchange: the client context, the names each
// connection must verify, and the text that says why verification failed.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "rates/openssl_handles.h"

namespace rates {

/// What one exchange may receive over TLS, over all its connections: records
/// of any kind (each costs work, whatever it holds: a byte of the reply, a
/// key update, nothing but padding), and their bytes as received. Replies at
/// the head and body limits, after nine redirects, in records of 256 bytes
/// or more, are within both.
inline constexpr std::uint64_t kRecordLimit = std::uint64_t{1} << 17;
inline constexpr std::uint64_t kReceivedLimit = std::uint64_t{64} << 20;

/// What the TLS layer found wrong with a connection, kept per connection
/// while it is used (`AttachTlsNote`): why its certificate failed
/// verification, that the server asked to renegotiate, or that the exchange
/// received more than it may.
struct TlsNote {
  std::string host;
  bool hostIsIp = false;
  std::string failure;  // empty while verification found nothing wrong
  bool renegotiation = false;
  // Records and their bytes received over the exchange so far, this
  // connection's included: the exchange's count before the connection is
  // set here, and taken back when it ends.
  std::uint64_t records = 0;
  std::uint64_t received = 0;
};

/// Whether the connection of `note` must end at once: its server asked to
/// renegotiate, or the exchange received more than its limits allow.
inline bool MustStop(const TlsNote& note) {
  return note.renegotiation || note.records > kRecordLimit || note.received > kReceivedLimit;
}

/// Why (`MustStop`), or the empty text.
std::string StopCause(const TlsNote& note);

/// The client context: TLS 1.2 and 1.3, the key-exchange groups in order of
/// preference, every peer verified, failures described into the connection's
/// `TlsNote`; no renegotiation, and a server's request for one (TLS 1.2
/// HelloRequest) marked in the note, as is every record received. No
/// finite-field DHE: its group is the server's to choose, and a modulus of
/// thousands of bits costs the client a second per handshake. Fails, naming
/// what, when any of it cannot be set.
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
