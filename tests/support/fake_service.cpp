#include "tests/support/fake_service.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <zlib.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "rates/openssl_handles.h"

namespace fake {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace ossl = rates::ossl;
using KeyPtr = ossl::Key;
using CertPtr = ossl::Cert;

// Turns a failed call into an exception, so that the handles already held by smart pointers are
// released on the way out. Objects still held by raw pointers must be freed before calling this
// with false.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fake service: ") + what);
}

KeyPtr newKey(KeyKind kind = KeyKind::kP256) {
  KeyPtr key;
  switch (kind) {
    case KeyKind::kP256:
      key.reset(EVP_EC_gen("P-256"));
      break;
    case KeyKind::kP384:
      key.reset(EVP_EC_gen("P-384"));
      break;
    case KeyKind::kRsa:
    case KeyKind::kRsaPss:
      // Both RSA kinds get an ordinary RSA key; what sets kRsaPss apart is the padding that `sign`
      // chooses.
      key.reset(EVP_RSA_gen(2048));
      break;
  }
  // Catches a failed generator as well as a kind that no case above handles, since both leave the
  // pointer null.
  check(key != nullptr, "key generation");
  return key;
}

// Signs `cert` with `key` the way certificates of `kind` are signed.
void sign(X509* cert, EVP_PKEY* key, KeyKind kind) {
  if (kind != KeyKind::kRsaPss) {
    const EVP_MD* md = kind == KeyKind::kP384 ? EVP_sha384() : EVP_sha256();
    // X509_sign returns the length of the signature, not 1, so success is any value above zero.
    check(X509_sign(cert, key, md) > 0, "signing");
    return;
  }
  const ossl::MdCtx md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pkey = nullptr;  // belongs to `md`
  // The order matters: EVP_DigestSignInit fills in `pkey`, the padding and salt length are set on
  // it, and only then does X509_sign_ctx sign with these settings. The salt is as long as the
  // digest, 32 bytes for SHA-256.
  const bool ok = md != nullptr &&
                  EVP_DigestSignInit(md.get(), &pkey, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(pkey, RSA_PKCS1_PSS_PADDING) > 0 &&
                  EVP_PKEY_CTX_set_rsa_pss_saltlen(pkey, RSA_PSS_SALTLEN_DIGEST) > 0 &&
                  X509_sign_ctx(cert, md.get()) > 0;
  check(ok, "signing with RSASSA-PSS");
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The two certificates give values such as "hash" and "keyid:always" something to work on: the
  // first digests the subject's public key, the second copies the issuer's key identifier. Both
  // must therefore be in place before the extension is made.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  const ossl::Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so `ext` is still released here; -1 appends it after the
  // extensions already there.
  check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "certificate extension");
}

// A subject alternative name of one DNS name, its bytes as they are: the
// configuration syntax of addExtension would stop at a line feed.
void addRawDnsName(X509* cert, std::string_view name) {
  const ossl::GeneralNames names(sk_GENERAL_NAME_new_null());
  GENERAL_NAME* entry = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  const bool made = names != nullptr && entry != nullptr && text != nullptr &&
                    ASN1_STRING_set(text, name.data(), static_cast<int>(name.size())) == 1;
  // Until they are joined below, `text` and `entry` have separate owners and are freed one by one.
  // The free functions accept null, so it does not matter which allocation failed.
  if (!made) {
    ASN1_IA5STRING_free(text);
    GENERAL_NAME_free(entry);
    check(false, "alternative name");
  }
  // From here `entry` owns `text`, and freeing the entry frees both.
  GENERAL_NAME_set0_value(entry, GEN_DNS, text);
  // A successful push hands `entry` to `names`; after a failed one it still belongs to this
  // function. The call returns the new number of elements, hence the test against zero.
  if (sk_GENERAL_NAME_push(names.get(), entry) <= 0) {
    GENERAL_NAME_free(entry);
    check(false, "alternative name");
  }
  check(X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1,
        "alternative name");
}

// A certificate for `key`, signed by `issuerKey` under `issuer` (itself when
// null). Validity runs from `from` to `to` seconds relative to now. A leaf
// is issued for `altNames` (configuration syntax), or for `rawDnsName`
// alone when one is given.
CertPtr makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                        EVP_PKEY* issuerKey, bool ca, const std::string& altNames, long from,
                        long to, KeyKind kind = KeyKind::kP256, std::string_view rawDnsName = {}) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate");
  // The version field counts from zero, so 2 means X.509 version 3, the one that allows
  // extensions.
  check(X509_set_version(cert.get(), 2) == 1, "certificate version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
  // Clears the top bit, so that the 16 random bytes encode as a positive integer without an extra
  // leading zero byte: 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  const ossl::Bignum bn(BN_bin2bn(serial, sizeof serial, nullptr));
  check(bn != nullptr && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr,
        "serial number");
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), from) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), to) != nullptr,
        "validity");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("tolvane tests"), -1, -1,
                                   0) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                       -1, -1, 0) == 1,
        "subject name");
  // Without an issuer the certificate is its own signer. Its subject name must be set by now,
  // because the next line copies it as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer name");
  // Must come before the subject key identifier, which is a digest of this key.
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Taken from the issuer's subject key identifier, which each certificate made here carries. A
  // self-signed certificate goes without.
  if (issuer != nullptr)
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    if (rawDnsName.empty()) {
      addExtension(cert.get(), signer, NID_subject_alt_name, altNames.c_str());
    } else {
      addRawDnsName(cert.get(), rawDnsName);
    }
  }
  // Has to be the last step: the signature covers all that was set above, and a later change would
  // make it invalid. `kind` must fit the signing key, which is why MakePki uses one kind for the
  // whole chain.
  sign(cert.get(), issuerKey != nullptr ? issuerKey : key, kind);
  return cert;
}

// What `write` put into a memory BIO, as text.
template <typename Write>
std::string pemOf(Write write, const char* what) {
  const ossl::Bio bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr && write(bio.get()) == 1, what);
  char* data = nullptr;
  // `data` points into the memory BIO, which goes away on return, so the text is copied out below.
  const long size = BIO_get_mem_data(bio.get(), &data);
  check(size > 0 && data != nullptr, what);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string certPem(X509* cert) {
  return pemOf([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); }, "writing a certificate");
}

std::string keyPem(EVP_PKEY* key) {
  return pemOf(
      [key](BIO* bio) {
        // With no cipher and no passphrase the key is written unencrypted, and readKey can load it
        // without asking for one.
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
      },
      "writing a key");
}

ossl::Bio readBio(const std::string& pem) {
  // The BIO reads straight from the string's memory without copying it, so `pem` must outlive the
  // returned handle. In readCert and readKey the BIO is a temporary that ends with its statement,
  // well before the string.
  ossl::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  check(bio != nullptr, "a memory BIO");
  return bio;
}

CertPtr readCert(const std::string& pem) {
  CertPtr cert(PEM_read_bio_X509(readBio(pem).get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "reading a certificate");
  return cert;
}

KeyPtr readKey(const std::string& pem) {
  KeyPtr key(PEM_read_bio_PrivateKey(readBio(pem).get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "reading a key");
  return key;
}

// A file that cannot be opened gives an empty text rather than an error; readCert and readKey then
// throw when they find no PEM block in it.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Returns the value of the first header called `name`, compared without regard to case, or an
// empty text when there is none; an absent header and an empty one look alike to the caller. The
// search starts after the first line end, which skips the request line. Leading spaces are dropped
// from the value, trailing ones stay.
std::string headerValue(std::string_view head, std::string_view name) {
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    std::size_t colon = head.find(':', pos);
    std::size_t eol = head.find("\r\n", pos);
    // A colon beyond the line end belongs to a later line, so this line is no header. `pos`
    // already stands past the previous line end, so the loop moves on.
    if (colon == std::string_view::npos || eol == std::string_view::npos || colon > eol) continue;
    std::string_view key = head.substr(pos, colon - pos);
    bool same = key.size() == name.size();
    for (std::size_t i = 0; same && i < key.size(); ++i) {
      // std::tolower is undefined for negative values, which a plain char above 0x7f can have,
      // hence the casts.
      same = std::tolower(static_cast<unsigned char>(key[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) {
      std::string_view value = head.substr(colon + 1, eol - colon - 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
  }
  return {};
}

std::string render(const Reply& reply) {
  // A raw reply goes out byte for byte: status, headers, gzip and framing are all ignored.
  if (reply.raw) return *reply.raw;
  // Compression comes before framing, because Content-Length and the chunk sizes must count the
  // bytes that are sent.
  std::string body = reply.gzip ? Gzip(reply.body) : reply.body;
  std::string out =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers)
    out.append(name).append(": ").append(value).append("\r\n");
  if (reply.gzip) out += "Content-Encoding: gzip\r\n";
  switch (reply.framing) {
    case Framing::kLength:
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      break;
    case Framing::kChunked: {
      out += "Transfer-Encoding: chunked\r\n\r\n";
      // Uneven chunk sizes, so that chunk edges fall anywhere.
      std::size_t pos = 0;
      // The sizes run 1, 10, 37, 118 and so on, the last one cut to what is left: a body of 20
      // bytes goes out as chunks of 1, 10 and 9. An empty body skips the loop and sends only the
      // closing zero chunk.
      for (std::size_t size = 1; pos < body.size(); size = size * 3 + 7) {
        std::size_t n = std::min(size, body.size() - pos);
        char hex[32];
        std::snprintf(hex, sizeof hex, "%zx\r\n", n);
        out += hex;
        out.append(body, pos, n);
        out += "\r\n";
        pos += n;
      }
      out += "0\r\n\r\n";
      break;
    }
    case Framing::kClose:
      // No length is given, so the body ends where the connection does; the serving code shuts the
      // connection down after the reply.
      out += "Connection: close\r\n\r\n" + body;
      break;
  }
  return out;
}

// The TLS versions a ClientHello record offers: its supported_versions
// extension, else its legacy version; empty when it is no ClientHello.
std::vector<int> offeredVersions(const std::string& record) {
  // `at` throws when a length field points past the end of the record. The catch below turns that
  // into an empty list, so the parser needs no bounds checks of its own.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(record.at(i)); };
  auto u16 = [&](std::size_t i) { return byte(i) << 8 | byte(i + 1); };
  std::vector<int> versions;
  try {
    if (byte(0) != 0x16 || byte(5) != 0x01) return {};
    // Skips the 5 bytes of record header and the 4 bytes of handshake header; the legacy version
    // comes next, then 32 random bytes.
    std::size_t pos = 9;
    const int legacy = u16(pos);
    pos += 2 + 32;
    pos += 1 + byte(pos);  // session id
    pos += 2 + u16(pos);   // cipher suites
    pos += 1 + byte(pos);  // compression methods
    // Extensions may be missing altogether; the legacy version is then the only one offered.
    if (pos < record.size()) {
      const std::size_t end = pos + 2 + u16(pos);
      for (pos += 2; pos + 4 <= end; pos += 4 + u16(pos + 2)) {
        if (u16(pos) != 0x002b) continue;
        // The body of this extension is one length byte and then two bytes for each version. A
        // length of 4 followed by 03 04 03 03 yields 0x0304 and 0x0303.
        const std::size_t listEnd = pos + 5 + byte(pos + 4);
        for (std::size_t v = pos + 5; v + 1 < listEnd; v += 2) versions.push_back(u16(v));
        return versions;
      }
    }
    versions.push_back(legacy);
  } catch (const std::out_of_range&) {
    return {};
  }
  return versions;
}

}  // namespace

std::string Gzip(std::string_view data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  check(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) == Z_OK,
        "deflate");
  // Calls deflateEnd on each way out, including when the check below throws. It holds the address
  // of a local, so `z` must not be moved or copied from here on.
  const std::unique_ptr<z_stream, ossl::Release<deflateEnd>> stream(&z);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // The whole input is compressed in one call, which works only if the output fits. deflateBound
  // sizes the buffer for that, and any result other than Z_STREAM_END counts as a failure.
  check(deflate(&z, Z_FINISH) == Z_STREAM_END, "deflate");
  out.resize(z.total_out);
  return out;
}

// The certificate is its own issuer, valid from an hour ago for a year. Its key is dropped on
// return, so nothing else can be signed with it.
std::string SelfSignedPem(const std::string& commonName) {
  KeyPtr key = newKey();
  CertPtr cert =
      makeCertificate(key.get(), commonName, nullptr, nullptr, true, "", -3600, 86400L * 365);
  return certPem(cert.get());
}

struct Service::Impl {
  Options options;
  std::string caPem;
  CertPtr leaf;
  KeyPtr leafKey;
  CertPtr intermediate;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  unsigned short port = 0;

  // Guards the members from `stopping` to `workers`. The ones before it are set up in Start before
  // the accept thread exists and are only read afterwards, so they need no lock.
  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  Handler handler;
  std::vector<Request> requests;
  std::vector<Handshake> handshakes;
  // Bare descriptors of the connections being served, kept so that Stop can shut down sockets that
  // belong to other threads.
  std::vector<int> openSockets;
  struct Worker {
    std::thread thread;
    // Shared by the list entry and the thread itself, which sets it as its last step; it tells
    // AcceptLoop which threads it can join without a long wait.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers;
  std::thread acceptThread;

  void MakePki() {
    namespace fs = std::filesystem;
    fs::path dir = options.stateDir;
    // If all three files are there, the stored identity is used, so that services sharing a
    // directory present the same CA and leaf. The options on keys, names and validity then play no
    // part, as nothing new is made.
    if (!dir.empty() && fs::exists(dir / "ca.pem") && fs::exists(dir / "leaf.pem") &&
        fs::exists(dir / "leaf.key")) {
      caPem = readFile(dir / "ca.pem");
      leaf = readCert(readFile(dir / "leaf.pem"));
      leafKey = readKey(readFile(dir / "leaf.key"));
      return;
    }
    const KeyKind kind = options.keys;
    KeyPtr caKey = newKey(kind);
    CertPtr ca = makeCertificate(caKey.get(), "tolvane test CA", nullptr, nullptr, true, "", -86400,
                                 86400L * 3650, kind);
    caPem = certPem(ca.get());
    KeyPtr otherKey;
    CertPtr other;
    X509* issuer = ca.get();
    EVP_PKEY* issuerKey = caKey.get();
    // `caPem` keeps the first CA while the chain hangs from a second one, so a client that trusts
    // only `caPem` finds no path to a root it knows.
    if (options.certificate == Certificate::kUnknownCa) {
      otherKey = newKey(kind);
      other = makeCertificate(otherKey.get(), "tolvane private CA", nullptr, nullptr, true, "",
                              -86400, 86400L * 3650, kind);
      issuer = other.get();
      issuerKey = otherKey.get();
    }
    KeyPtr intermediateKey;
    // Moves the signer one step down: the CA signs the intermediate, and the intermediate signs
    // the leaf. `issuer` and `issuerKey` only borrow, so their owners are declared outside these
    // blocks.
    if (options.intermediate) {
      intermediateKey = newKey(kind);
      intermediate = makeCertificate(intermediateKey.get(), "tolvane test intermediate", issuer,
                                     issuerKey, true, "", -86400, 86400L * 3650, kind);
      issuer = intermediate.get();
      issuerKey = intermediateKey.get();
    }
    // For kNameInSubjectOnly, "localhost" appears in the common name alone and the alternative
    // names hold just the address. A client that dials localhost then matches only if it falls
    // back to the subject.
    std::string names = options.certificate == Certificate::kOtherHost ? "DNS:other.example"
                        : options.certificate == Certificate::kNameInSubjectOnly
                            ? "IP:127.0.0.1"
                            : "DNS:localhost,IP:127.0.0.1";
    long from = -86400, to = 86400L * 3650;
    // The leaf was valid from 30 days ago until yesterday; its issuers stay valid, so the leaf's
    // dates are the only ones out of range.
    if (options.certificate == Certificate::kExpired) {
      from = -86400L * 30;
      to = -86400;
    }
    leafKey = newKey(kind);
    const std::string commonName = options.certificate == Certificate::kNameInSubjectOnly
                                       ? "localhost"
                                       : "tolvane test service";
    leaf =
        makeCertificate(leafKey.get(), commonName, issuer, issuerKey, false, names, from, to, kind,
                        options.certificate == Certificate::kForgedLine ? kForgedLineName : "");
    if (!dir.empty()) {
      fs::create_directories(dir);
      std::ofstream(dir / "ca.pem", std::ios::binary) << caPem;
      std::ofstream(dir / "leaf.pem", std::ios::binary) << certPem(leaf.get());
      std::ofstream(dir / "leaf.key", std::ios::binary) << keyPem(leafKey.get());
    }
  }

  void Start() {
    MakePki();
    SSL_CTX* ctx = tls.native_handle();
    check(SSL_CTX_use_certificate(ctx, leaf.get()) == 1, "server certificate");
    // Set after the certificate, so that OpenSSL checks at once that the two belong together.
    check(SSL_CTX_use_PrivateKey(ctx, leafKey.get()) == 1, "server key");
    if (intermediate) check(SSL_CTX_add1_chain_cert(ctx, intermediate.get()) == 1, "chain");
    if (!options.groups.empty()) {
      check(SSL_CTX_set1_groups_list(ctx, options.groups.c_str()) == 1, "groups");
    }
    // TLS 1.3 has neither renegotiation nor the DHE cipher suites that UseHugeDhGroup selects, so
    // both features hold the service to 1.2.
    if (options.tls12Only || options.renegotiations > 0 || options.finiteFieldDhBits > 0) {
      check(SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) == 1, "TLS 1.2");
    }
    if (options.finiteFieldDhBits > 0) UseHugeDhGroup(ctx);
    SSL_CTX_set_client_hello_cb(ctx, CountClientHello, nullptr);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(64);
    // When the port asked for is 0 the system picks a free one, so the real number is read back
    // from the bound socket.
    port = acceptor.local_endpoint().port();
    // Started last: the thread uses the members set above, and a failure in an earlier step leaves
    // no thread to join.
    acceptThread = std::thread([this] { AcceptLoop(); });
  }

  // Finite-field DHE only, over a group whose modulus is a random odd
  // number of `finiteFieldDhBits` bits and whose generator is 2: what a
  // client that takes such a group must raise to powers as long as the
  // modulus.
  void UseHugeDhGroup(SSL_CTX* ctx) {
    // The chosen suites have the server sign its DH values with an RSA key, so no other kind of
    // leaf would find a common suite.
    check(options.keys == KeyKind::kRsa, "finite-field DHE needs RSA keys");
    check(SSL_CTX_set_cipher_list(ctx, "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384") == 1,
          "DHE suites");
    const ossl::Bignum p(BN_new()), g(BN_new());
    check(
        p != nullptr && g != nullptr &&
            BN_rand(p.get(), options.finiteFieldDhBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) == 1 &&
            BN_set_word(g.get(), 2) == 1,
        "DH group");
    using Params = std::unique_ptr<OSSL_PARAM, ossl::Release<OSSL_PARAM_free>>;
    using Builder = std::unique_ptr<OSSL_PARAM_BLD, ossl::Release<OSSL_PARAM_BLD_free>>;
    using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, ossl::Release<EVP_PKEY_CTX_free>>;
    const Builder build(OSSL_PARAM_BLD_new());
    check(build != nullptr &&
              OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) == 1 &&
              OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) == 1,
          "DH group");
    const Params params(OSSL_PARAM_BLD_to_param(build.get()));
    const PkeyCtx make(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    EVP_PKEY* group = nullptr;
    // Only the group's parameters are imported, no key pair.
    check(params != nullptr && make != nullptr && EVP_PKEY_fromdata_init(make.get()) == 1 &&
              EVP_PKEY_fromdata(make.get(), &group, EVP_PKEY_KEY_PARAMETERS, params.get()) == 1,
          "DH group");
    // The context takes over `group` only on success; on failure it must be freed here, before the
    // check throws.
    if (SSL_CTX_set0_tmp_dh_pkey(ctx, group) != 1) {
      EVP_PKEY_free(group);
      check(false, "DH group");
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex);
      // Set under the mutex, so that a thread in WaitForStop cannot miss it between testing the
      // flag and going to sleep.
      stopping = true;
      // Shutting down makes blocked reads and writes return. The descriptors are not closed here,
      // since each still belongs to the socket of its connection's thread.
      for (int fd : openSockets) ::shutdown(fd, SHUT_RDWR);
    }
    stopped.notify_all();
    // Wake the blocking accept.
    {
      asio::io_context wakeIo;
      tcp::socket wake(wakeIo);
      boost::system::error_code ec;
      (void)wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    }
    // Joined before the workers are collected: once the accept thread has ended, no new worker can
    // be added.
    acceptThread.join();
    std::vector<Worker> running;
    {
      std::lock_guard lock(mutex);
      // The list is taken out under the lock but joined without it. Each connection thread locks
      // the same mutex as it ends, so joining while holding it would deadlock.
      running.swap(workers);
    }
    for (auto& w : running) w.thread.join();
  }

  void AcceptLoop() {
    while (true) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      (void)acceptor.accept(*socket, ec);
      // Held for the rest of the round. Testing `stopping` and adding the socket happen under one
      // lock, so either this loop sees the flag or Stop finds the socket in the list.
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (ec) continue;
      // As production servers do: a reply written right after the handshake's
      // last flight must not wait for the client's delayed acknowledgement.
      (void)socket->set_option(tcp::no_delay(true), ec);
      // Reap connections that have finished.
      std::erase_if(workers, [](Worker& w) {
        // A thread sets `done` while it holds the mutex. Seeing it set with the mutex held here
        // means the thread has already let go of it, so the join cannot deadlock.
        if (!w.done->load()) return false;
        w.thread.join();
        return true;
      });
      int fd = socket->native_handle();
      openSockets.push_back(fd);
      auto done = std::make_shared<std::atomic<bool>>(false);
      workers.push_back(Worker{std::thread([this, socket, fd, done] {
                                 Serve(*socket);
                                 std::lock_guard held(mutex);
                                 // Removed from the list before the socket is closed; the other
                                 // way round, the system could give the number to a new descriptor
                                 // and Stop would shut that one down.
                                 std::erase(openSockets, fd);
                                 socket->close();
                                 done->store(true);
                               }),
                               done});
    }
  }

  // What a server that knows TLS 1.0 and 1.1 only answers to the ClientHello:
  // a TLS 1.1 ServerHello when the client offers 1.0 or 1.1 (the handshake
  // cannot go on from there: the test wanted the client to refuse), else a
  // protocol_version alert. Made by hand: the OpenSSL built for tolvane has
  // no TLS 1.0 or 1.1 at all.
  void AnswerAsLegacyServer(tcp::socket& socket) {
    boost::system::error_code ec;
    std::string record(5, '\0');
    asio::read(socket, asio::buffer(record), ec);
    if (ec) return;
    // The last two bytes of the record header are the length of what follows, high byte first:
    // 0x02 and 0x00 mean 512 bytes.
    const std::size_t length =
        static_cast<unsigned char>(record[3]) << 8 | static_cast<unsigned char>(record[4]);
    record.resize(5 + length);
    asio::read(socket, asio::buffer(record.data() + 5, length), ec);
    if (ec) return;
    bool old = false;
    for (int version : offeredVersions(record)) old = old || version == 0x0301 || version == 0x0302;
    std::string answer;
    if (old) {
      // Version, 32 bytes of random, an empty session id, the cipher suite and no compression, 2 +
      // 32 + 4 = 38 bytes. Literals that hold zero bytes are given their length, or they would end
      // at the first zero.
      std::string hello = "\x03\x02" + std::string(32, '\x5a') + std::string("\x00\xc0\x14\x00", 4);
      std::string message = std::string("\x02\x00", 2) + static_cast<char>(hello.size() >> 8) +
                            static_cast<char>(hello.size() & 0xff) + hello;
      // The message is 4 + 38 = 42 bytes long, so the high byte of the record length is the fixed
      // zero and one more byte holds the rest. A longer hello would need both.
      answer = std::string("\x16\x03\x02\x00", 4) + static_cast<char>(message.size()) + message;
    } else {
      answer = std::string("\x15\x03\x01\x00\x02\x02\x46", 7);
    }
    asio::write(socket, asio::buffer(answer), ec);
    (void)socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  // A server that, after the request, asks for a new handshake (a TLS 1.2
  // HelloRequest) `renegotiations` times, and completes each the client
  // takes up, before it answers; it gives up when the client refuses. Or
  // one that updates its keys `keyUpdates` times first, or writes its
  // reply in records of `recordSize` bytes, padded to `recordPadding`. On
  // the socket itself, blocking: an asio stream would not return from a
  // handshake that brings no data, nor write a record of its own.
  void ServeDirectly(tcp::socket& socket) {
    // Its writes to a client gone fail rather than raise SIGPIPE, which
    // would end the test (asio's own writes ask for that per call). A
    // signal left pending goes with the connection's thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    using Ssl = std::unique_ptr<SSL, ossl::Release<SSL_free>>;
    const Ssl ssl(SSL_new(tls.native_handle()));
    clientHellos = 0;
    // Padding is set before the handshake: the records of the keys it
    // makes keep the settings they were made with.
    if (ssl == nullptr || SSL_set_fd(ssl.get(), socket.native_handle()) != 1 ||
        (options.recordPadding > 0 &&
         SSL_set_block_padding(ssl.get(), options.recordPadding) != 1) ||
        SSL_accept(ssl.get()) != 1) {
      return;
    }
    {
      std::lock_guard lock(mutex);
      handshakes.push_back(Handshake{clientHellos, "", SSL_get_version(ssl.get())});
    }
    std::string data;
    char piece[4096];
    // Reads only up to the blank line. A request body is not waited for on this path, and the
    // recorded bytes stop at the end of the head.
    while (data.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl.get(), piece, sizeof piece);
      if (n <= 0) return;
      data.append(piece, static_cast<std::size_t>(n));
    }
    Request request;
    request.bytes = data.substr(0, data.find("\r\n\r\n") + 4);
    request.method = data.substr(0, data.find(' '));
    // The target lies between the first two spaces: in "GET /a HTTP/1.1" the method has 3
    // characters, so the target starts at 4 and is "/a".
    const std::size_t targetAt = request.method.size() + 1;
    request.target = data.substr(targetAt, data.find(' ', targetAt) - targetAt);
    Handler current;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      // The handler is copied under the lock and called without it, so that a slow handler holds
      // up no other connection and may itself call SetHandler or Requests.
      current = handler;
    }
    const Reply reply = current ? current(request) : Reply{};
    // Each read returns once a handshake record is handled, so that the
    // end of the new handshake is seen.
    SSL_clear_mode(ssl.get(), SSL_MODE_AUTO_RETRY);
    for (int i = 0; i < options.renegotiations; ++i) {
      // Sends the HelloRequest only; the client's answer is handled by the reads that follow,
      // until no renegotiation is pending.
      if (SSL_renegotiate(ssl.get()) != 1 || SSL_do_handshake(ssl.get()) != 1) return;
      while (SSL_renegotiate_pending(ssl.get()) == 1) {
        const int n = SSL_read(ssl.get(), piece, sizeof piece);
        // With automatic retry off, a read that handled a handshake record but found no data
        // reports WANT_READ, which is the normal course here. Any other error means that the
        // client refused or went away.
        if (n <= 0 && SSL_get_error(ssl.get(), n) != SSL_ERROR_WANT_READ) return;
      }
    }
    for (int i = 0; i < options.keyUpdates; ++i) {
      // Key updates exist only in TLS 1.3. With renegotiations also set, Start has limited the
      // service to 1.2, and the connection would end here without a reply.
      if (SSL_key_update(ssl.get(), SSL_KEY_UPDATE_NOT_REQUESTED) != 1 ||
          SSL_do_handshake(ssl.get()) != 1) {
        return;
      }
    }
    const std::string out = render(reply);
    // Each SSL_write starts a record of its own, so pieces of at most `recordSize` bytes set the
    // record length: 25 bytes at size 10 go out as 10, 10 and 5. Without a size, OpenSSL splits
    // the larger pieces itself.
    const std::size_t most = options.recordSize > 0 ? options.recordSize : std::size_t{1} << 20;
    for (std::size_t at = 0; at < out.size();) {
      const int n =
          SSL_write(ssl.get(), out.data() + at, static_cast<int>(std::min(out.size() - at, most)));
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
    (void)SSL_shutdown(ssl.get());
  }

  void WaitForStop() {
    std::unique_lock lock(mutex);
    stopped.wait(lock, [this] { return stopping; });
  }

  // Each connection is served on a thread of its own.
  static inline thread_local int clientHellos = 0;

  // The callback gets no pointer to the service or the connection. A thread-local counter is
  // enough, because OpenSSL calls it on the thread that runs the handshake.
  static int CountClientHello(SSL*, int*, void*) {
    ++clientHellos;
    return SSL_CLIENT_HELLO_SUCCESS;
  }

  // The order of the tests sets which option wins: a stalled handshake comes before the legacy
  // answer, and that before the direct path. Returning hands the socket back to the thread in
  // AcceptLoop, which closes it.
  void Serve(tcp::socket& socket) {
    if (options.stallHandshake) {
      WaitForStop();
      return;
    }
    if (options.legacyTlsOnly) {
      AnswerAsLegacyServer(socket);
      return;
    }
    if (options.renegotiations > 0 || options.keyUpdates > 0 || options.recordSize > 0 ||
        options.recordPadding > 0) {
      ServeDirectly(socket);
      return;
    }
    asio::ssl::stream<tcp::socket&> stream(socket, tls);
    boost::system::error_code ec;
    clientHellos = 0;
    (void)stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    {
      SSL* ssl = stream.native_handle();
      // OpenSSL gives null when it has no name for the group; the record then holds an empty text.
      const char* group = SSL_group_to_name(ssl, SSL_get_negotiated_group(ssl));
      std::lock_guard lock(mutex);
      handshakes.push_back(
          Handshake{clientHellos, group != nullptr ? group : "", SSL_get_version(ssl)});
    }
    std::string data;
    // read_until may take in more than the head, so `data` can already hold part of the body;
    // `headEnd` marks where the head stops.
    std::size_t headEnd = asio::read_until(stream, asio::dynamic_buffer(data), "\r\n\r\n", ec);
    if (ec) return;
    std::string head = data.substr(0, headEnd);
    std::size_t length = 0;
    if (std::string value = headerValue(head, "Content-Length"); !value.empty()) {
      length = std::stoul(value);
    }
    // Only the missing part is read: with a head of 100 bytes, a length of 50 and 120 bytes
    // received, 30 more are needed. Waiting for more than that would block, as the client is by
    // then waiting for its reply.
    if (data.size() < headEnd + length) {
      asio::read(stream, asio::dynamic_buffer(data),
                 asio::transfer_exactly(headEnd + length - data.size()), ec);
      if (ec) return;
    }
    Request request;
    request.bytes = data.substr(0, headEnd + length);
    std::size_t sp1 = head.find(' ');
    std::size_t sp2 = head.find(' ', sp1 + 1);
    request.method = head.substr(0, sp1);
    request.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    Handler current;
    {
      std::lock_guard lock(mutex);
      // Recorded before the reply is written, so a test that has its answer finds the request in
      // the list.
      requests.push_back(request);
      current = handler;
    }
    Reply reply = current ? current(request) : Reply{};
    // Keeps the connection open without a byte of reply until the service stops or is told to.
    if (reply.silent) {
      WaitForStop();
      return;
    }
    asio::write(stream, asio::buffer(render(reply)), ec);
    // Without `closeNotify` the connection ends with a plain TCP shutdown, which a TLS client can
    // tell apart from a proper end of the data.
    if (!ec && reply.closeNotify) (void)stream.shutdown(ec);
    (void)socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

// If Start throws, the destructor of Service does not run, and so neither does Stop. That is in
// order because Start launches its thread only as its last step.
Service::Service(Handler handler, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->handler = std::move(handler);
  impl_->Start();
}

Service::~Service() {
  // Its threads cannot outlive the service, and a destructor has nobody to
  // tell: a service that cannot stop ends the test program, saying why.
  try {
    impl_->Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake service: cannot stop: %s\n", e.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "fake service: cannot stop\n");
    std::abort();
  }
}

void Service::SetHandler(Handler handler) {
  // Applies from the next request on; a connection that has already copied the old handler
  // finishes with it.
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

unsigned short Service::Port() const {
  return impl_->port;
}

std::string Service::HostPort() const {
  return "127.0.0.1:" + std::to_string(impl_->port);
}

const std::string& Service::CaPem() const {
  return impl_->caPem;
}

std::vector<Request> Service::Requests() const {
  // Returns a copy made under the lock, since connection threads may add to the list at any
  // moment.
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<Handshake> Service::Handshakes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handshakes;
}

rates::Settings Service::Settings() const {
  // Settings for a client of this service: it dials by address and trusts the CA in `caPem` alone.
  // The short timeouts keep a test against a stalled or silent service from waiting long.
  rates::Settings settings;
  settings.host = HostPort();
  settings.origin = "https://www.bank.test";
  settings.rootsPem = impl_->caPem;
  settings.connectTimeout = std::chrono::seconds(2);
  settings.exchangeTimeout = std::chrono::seconds(5);
  return settings;
}

}  // namespace fake
