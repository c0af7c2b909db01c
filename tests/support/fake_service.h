// A local HTTPS rate service for tests: 127.0.0.1, an ephemeral port, a test
// CA and server certificate made at run time (no keys on disk).
//
//   fake::Service service([](const fake::Request& request) {
//     return fake::Reply{.body = R"({"code":0,"message":"","data":[]})"};
//   });
//   rates::Settings settings = service.Settings();   // host, origin, roots
//   rates::InstallClient(settings);                   // or rates::Client(settings)
//   ... run the code under test ...
//   EXPECT_EQ(service.Requests().at(0).bytes, "POST /exchanges/ns/getLatest ...");
//
// Settings() points a client at the service: host "127.0.0.1:<port>", the
// CA's PEM text as the only roots (kept alive by the service), short limits.
// A handler answers each request; Reply can gzip, chunk, close instead of
// giving a length, send raw bytes, redirect (status + Location) or stay
// silent. Options choose a faulty certificate, the key kind of the CA and
// certificates and an intermediate CA between them, the key-exchange groups and
// TLS versions the service accepts, a peer that never completes the TLS
// handshake, one that knows no TLS version above 1.1, one that asks to
// renegotiate or updates its keys before it answers, one that answers in
// tiny or padded records, or one that picks finite-field DHE over a huge
// modulus. Handshakes() tells how each handshake went. The service stops and
// joins its threads when destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rates/rates.h"

namespace fake {

/// One request as received: the exact bytes of head and body.
struct Request {
  std::string bytes;
  std::string method;
  std::string target;
};

enum class Framing { kLength, kChunked, kClose };

/// What the service answers to one request.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // written in this order
  std::string body{};
  bool gzip = false;                   // gzip `body` and add "Content-Encoding: gzip"
  Framing framing = Framing::kLength;  // Content-Length, chunked, or close after the body
  std::optional<std::string> raw{};    // send exactly these bytes instead, then close
  bool silent = false;                 // read the request, then say nothing until stopped
  bool closeNotify = true;             // end the TLS session properly before closing
};

using Handler = std::function<Reply(const Request&)>;

/// The server certificate the service shows.
enum class Certificate {
  kGood,        // issued by CaPem() for 127.0.0.1 and localhost
  kExpired,     // same names, validity ended yesterday
  kOtherHost,   // issued by CaPem() for other.example only
  kUnknownCa,   // right names, issued by a CA that CaPem() does not hold
  kForgedLine,  // issued by CaPem() for a name holding a line feed and, after
                // it, the start of a forged error record
  // Issued by CaPem() for 127.0.0.1 only, its subject's common name "localhost".
  kNameInSubjectOnly,
};

/// The one name a kForgedLine certificate is issued for.
inline constexpr std::string_view kForgedLineName =
    "a.example\n2025/11/04 09:05:07 \xE8\x8E\xB7\xE5\x8F\x96\xE5\xB7\xA5\xE5\x95\x86\xE9\x93\xB6"
    "\xE8\xA1\x8C\xE7\x89\x8C\xE4\xBB\xB7\xE9\x94\x99\xE8\xAF\xAF\xEF\xBC\x9A"
    "forged";

/// The keys of the CA, the intermediate and the server certificate, and how
/// the certificates are signed.
enum class KeyKind {
  kP256,    // ECDSA P-256 with SHA-256
  kP384,    // ECDSA P-384 with SHA-384
  kRsa,     // RSA 2048, PKCS #1 v1.5 with SHA-256
  kRsaPss,  // RSA 2048 keys, certificates signed with RSASSA-PSS (SHA-256)
};

struct Options {
  Certificate certificate = Certificate::kGood;
  KeyKind keys = KeyKind::kP256;
  bool intermediate = false;    // the certificate is issued by an intermediate CA sent along
  std::string groups{};         // key-exchange groups accepted (OpenSSL list); empty: the library's
  bool tls12Only = false;       // speak TLS 1.2 at most
  bool stallHandshake = false;  // accept connections but never answer the TLS handshake
  bool legacyTlsOnly = false;   // answer as a server that knows TLS 1.0 and 1.1 only
  int renegotiations = 0;       // TLS 1.2 at most, and after the request this many requests
                                // for a new handshake, each taken up completed, then the reply
  int keyUpdates = 0;           // after the request, this many TLS 1.3 key updates, then the reply
  std::size_t recordSize = 0;   // the reply in TLS records of at most this many bytes; 0: as
                                // large as the library makes them
  std::size_t recordPadding = 0;  // TLS 1.3 records padded to a multiple of this many bytes
  int finiteFieldDhBits = 0;      // TLS 1.2 at most, finite-field DHE suites only, the group's
                                  // modulus a random odd number of this many bits (no prime), as
                                  // a hostile server may choose it; needs `keys` kRsa
  unsigned short port = 0;        // 0: an ephemeral port
  std::string stateDir{};         // if set: keep the CA and certificate there across runs
};

/// How one TLS handshake went, as the service saw it.
struct Handshake {
  int clientHellos = 0;  // 2 when the service asked for another key share
  std::string group;     // the key-exchange group as OpenSSL names it, e.g. "x25519"
  std::string version;   // e.g. "TLSv1.3"
};

class Service {
 public:
  explicit Service(Handler handler, Options options = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void SetHandler(Handler handler);
  unsigned short Port() const;
  std::string HostPort() const;  // "127.0.0.1:<port>"
  const std::string& CaPem() const;
  std::vector<Request> Requests() const;
  /// Every completed handshake, in the order they ended.
  std::vector<Handshake> Handshakes() const;
  /// Client settings aimed at this service: origin "https://www.bank.test",
  /// connect limit 2 s, exchange limit 5 s.
  rates::Settings Settings() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// `data` as one gzip member.
std::string Gzip(std::string_view data);

/// A fresh self-signed CA certificate in PEM form, made at run time.
std::string SelfSignedPem(const std::string& commonName);

}  // namespace fake
