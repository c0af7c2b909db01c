#include "rates/tls_context.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <utility>

#include "rates/cause_text.h"
#include "textkit/visible.h"

namespace rates {
namespace {

int noteIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::string timeText(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return "an unreadable time";
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return "an unreadable time";
  return buf;
}

std::string nowText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char buf[32];
  if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &tm) == nullptr ||
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) {
    return "an unknown time";
  }
  return buf;
}

// The names a certificate is valid for, as the message lists them: each on
// the line, whatever bytes it holds (a line feed there would seem to end
// the error line and start another).
std::string hostMismatch(X509* leaf, const TlsNote& note) {
  std::string dns, ips;
  const ossl::GeneralNames names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING* s = name->d.dNSName;
      if (!dns.empty()) dns += ", ";
      textkit::AppendVisible(
          dns,
          std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                           static_cast<std::size_t>(ASN1_STRING_length(s))),
          textkit::kOneLineText);
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* s = name->d.iPAddress;
      char buf[INET6_ADDRSTRLEN] = "";
      int length = ASN1_STRING_length(s);
      if ((length == 4 || length == 16) &&
          inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(s), buf, sizeof buf) !=
              nullptr) {
        if (!ips.empty()) ips += ", ";
        ips += buf;
      }
    }
  }
  std::string valid = dns;
  if (!ips.empty()) valid += (valid.empty() ? "" : ", ") + ips;
  if (valid.empty()) {
    return "x509: certificate is not valid for any names, but wanted to match " + note.host;
  }
  return "x509: certificate is valid for " + valid + ", not " + note.host;
}

std::string describeVerifyFailure(X509_STORE_CTX* store, const TlsNote& note) {
  int error = X509_STORE_CTX_get_error(store);
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return "x509: certificate signed by unknown authority";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return hostMismatch(X509_STORE_CTX_get0_cert(store), note);
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "x509: certificate has expired or is not yet valid: current time " + nowText() +
             " is after " + timeText(cert != nullptr ? X509_get0_notAfter(cert) : nullptr);
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "x509: certificate has expired or is not yet valid: current time " + nowText() +
             " is before " + timeText(cert != nullptr ? X509_get0_notBefore(cert) : nullptr);
    case X509_V_ERR_INVALID_PURPOSE:
      return "x509: certificate specifies an incompatible key usage";
    default:
      return std::string("x509: ") + X509_verify_cert_error_string(error);
  }
}

// Each record received, counted with its bytes from its header; and a
// server's request for a new handshake, which the context refuses
// (SSL_OP_NO_RENEGOTIATION answers it with a warning and goes on): marked,
// so that the exchange ends. TLS 1.3 has no such request.
void messageCallback(int writing, int version, int contentType, const void* message,
                     std::size_t length, SSL* ssl, void*) noexcept {
  auto* note = writing == 0 ? static_cast<TlsNote*>(SSL_get_ex_data(ssl, noteIndex())) : nullptr;
  if (note == nullptr || length == 0) return;
  const auto* bytes = static_cast<const unsigned char*>(message);
  if (contentType == SSL3_RT_HEADER && length >= SSL3_RT_HEADER_LENGTH) {
    ++note->records;
    note->received += SSL3_RT_HEADER_LENGTH + (std::uint64_t{bytes[3]} << 8 | bytes[4]);
    return;
  }
  if (version != TLS1_3_VERSION && contentType == SSL3_RT_HANDSHAKE &&
      bytes[0] == SSL3_MT_HELLO_REQUEST) {
    note->renegotiation = true;
  }
}

// Called from OpenSSL's C frames, which no exception may cross. A failure
// that cannot be described (memory ran out for its text) fails all the same:
// the handshake then ends with the library's own reason.
int verifyCallback(int ok, X509_STORE_CTX* store) noexcept {
  if (ok == 1) return 1;
  try {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* note =
        ssl != nullptr ? static_cast<TlsNote*>(SSL_get_ex_data(ssl, noteIndex())) : nullptr;
    if (note != nullptr && note->failure.empty()) {
      note->failure = describeVerifyFailure(store, *note);
    }
    return 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::expected<ossl::SslCtx, std::string> NewTlsContext() {
  // The machine's OpenSSL configuration plays no part: same behaviour
  // everywhere. The library's tables are left to the end of the process
  // rather than freed one by one at exit.
  if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
    return std::unexpected("cannot start the TLS library");
  }
  ossl::SslCtx owned(SSL_CTX_new(TLS_client_method()));
  if (owned == nullptr) return std::unexpected("cannot create the TLS context");
  SSL_CTX* const ctx = owned.get();
  auto failed = [](std::string what) {
    ERR_clear_error();
    return std::unexpected(std::move(what));
  };
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    return failed("cannot limit the TLS versions");
  }
  // The hybrid post-quantum group leads when this OpenSSL knows it, and the
  // first ClientHello carries key shares for it and for X25519 ("*"), so a
  // server without the hybrid group needs no second round. An OpenSSL that
  // knows neither (3.0) gets the classic list with X25519's share alone.
  if (SSL_CTX_set1_groups_list(ctx, "*X25519MLKEM768:*X25519:P-256:P-384:P-521") != 1) {
    ERR_clear_error();
    if (SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384:P-521") != 1) {
      return failed("cannot set the key-exchange groups");
    }
  }
  // The library's suites for TLS 1.2 but those of finite-field DHE.
  if (SSL_CTX_set_cipher_list(ctx, "DEFAULT:!kDHE") != 1) {
    return failed("cannot set the cipher suites");
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyCallback);
  if ((SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION) & SSL_OP_NO_RENEGOTIATION) == 0) {
    return failed("cannot refuse renegotiation");
  }
  SSL_CTX_set_msg_callback(ctx, messageCallback);
  ERR_clear_error();
  return owned;
}

std::string StopCause(const TlsNote& note) {
  if (note.renegotiation) return std::string(kRenegotiationCause);
  static_assert(kRecordLimit == 131'072, "the text names the limit");
  if (note.records > kRecordLimit) return "tls: server sent more than 131,072 records";
  if (note.received > kReceivedLimit)
    return "tls: server sent more than " + SizeText(kReceivedLimit);
  return {};
}

std::optional<std::string> PrepareVerification(SSL* ssl, const std::string& host, bool hostIsIp) {
  if (ssl == nullptr) return "tls: no connection state";
  if (!hostIsIp && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    return "tls: cannot set the server name";
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (param == nullptr) return "tls: no verification parameters";
  X509_VERIFY_PARAM_set_hostflags(
      param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  int set = hostIsIp ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                     : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  if (set != 1) return "tls: cannot set the host to verify";
  if (noteIndex() < 0) return "tls: no slot for the connection's record";
  return std::nullopt;
}

bool AttachTlsNote(SSL* ssl, TlsNote* note) {
  return noteIndex() >= 0 && SSL_set_ex_data(ssl, noteIndex(), note) == 1;
}

void DetachTlsNote(SSL* ssl) {
  (void)SSL_set_ex_data(ssl, noteIndex(), nullptr);  // cannot fail: the slot exists
}

}  // namespace rates
