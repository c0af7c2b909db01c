// The TLS handshake against the local fake service: which key-exchange group
// is agreed and in how many ClientHellos, and certificate chains of every key
// kind the compiled-in roots use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>

#include "rates/client.h"
#include "tests/support/fake_service.h"

namespace {

using ::testing::StrCaseEq;

// Whether the linked OpenSSL knows the hybrid post-quantum group (3.5 does,
// the 3.0 of Debian 12 does not).
bool knowsHybridGroup() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return false;
  bool known = SSL_CTX_set1_groups_list(ctx, "X25519MLKEM768") == 1;
  SSL_CTX_free(ctx);
  return known;
}

fake::Handshake fetchThrough(fake::Service& service) {
  rates::Client client(service.Settings());
  auto got = client.FetchLatest();
  EXPECT_TRUE(got) << got.error().text;
  if (got) {
    EXPECT_EQ(*got, "ok");
  }
  auto handshakes = service.Handshakes();
  EXPECT_EQ(handshakes.size(), 1u);
  return handshakes.empty() ? fake::Handshake{} : handshakes.front();
}

const fake::Handler kOk = [](const fake::Request&) { return fake::Reply{.body = "ok"}; };

TEST(TlsTest, HybridGroupIsAgreedInOneClientHello) {
  if (!knowsHybridGroup()) GTEST_SKIP() << "this OpenSSL does not know X25519MLKEM768";
  fake::Service service(kOk, {.groups = "X25519MLKEM768:X25519:P-256"});
  fake::Handshake got = fetchThrough(service);
  EXPECT_THAT(got.group, StrCaseEq("X25519MLKEM768"));
  EXPECT_EQ(got.clientHellos, 1);
  EXPECT_EQ(got.version, "TLSv1.3");
}

// Servers without the hybrid group: X25519 needs no second ClientHello (its
// key share is in the first), the NIST curves one retry.
TEST(TlsTest, ClassicGroupsAreAgreedWithAsFewClientHellosAsCanBe) {
  struct Case {
    const char* groups;
    bool tls12Only;
    const char* group;
    int clientHellos;
    const char* version;
  } cases[] = {
      {"X25519", false, "X25519", 1, "TLSv1.3"},   {"P-256", false, "secp256r1", 2, "TLSv1.3"},
      {"P-384", false, "secp384r1", 2, "TLSv1.3"}, {"P-521", false, "secp521r1", 2, "TLSv1.3"},
      {"", true, "X25519", 1, "TLSv1.2"},          {"P-384", true, "secp384r1", 1, "TLSv1.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.groups) + (c.tls12Only ? " TLS 1.2" : ""));
    fake::Service service(kOk, {.groups = c.groups, .tls12Only = c.tls12Only});
    fake::Handshake got = fetchThrough(service);
    EXPECT_THAT(got.group, StrCaseEq(c.group));
    EXPECT_EQ(got.clientHellos, c.clientHellos);
    EXPECT_EQ(got.version, c.version);
  }
}

// The roots carry RSA and ECDSA P-256/P-384 keys; chains below them sign
// with PKCS #1 v1.5, RSASSA-PSS or ECDSA.
TEST(TlsTest, VerifiesChainsOfEveryKeyKindTheRootsUse) {
  struct Case {
    const char* name;
    fake::KeyKind keys;
  } cases[] = {
      {"RSA", fake::KeyKind::kRsa},
      {"RSASSA-PSS", fake::KeyKind::kRsaPss},
      {"ECDSA P-256", fake::KeyKind::kP256},
      {"ECDSA P-384", fake::KeyKind::kP384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool tls12Only : {false, true}) {
      fake::Service service(kOk, {.keys = c.keys, .intermediate = true, .tls12Only = tls12Only});
      rates::Client client(service.Settings());
      auto got = client.FetchLatest();
      ASSERT_TRUE(got) << (tls12Only ? "TLS 1.2: " : "TLS 1.3: ") << got.error().text;
      EXPECT_EQ(*got, "ok");
    }
    // The same kind of chain under a CA the roots do not hold is refused.
    fake::Service broken(kOk, {.certificate = fake::Certificate::kUnknownCa, .keys = c.keys});
    rates::Client client(broken.Settings());
    auto got = client.FetchLatest();
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text.find("certificate signed by unknown authority"), std::string::npos)
        << got.error().text;
  }
}

}  // namespace

// A server that asks for a new handshake after the request (TLS 1.2
// HelloRequest) ends the exchange with the cause said plainly, at its first
// request of however many: no renegotiation takes place.
TEST(TlsTest, AServerAskingToRenegotiateEndsTheExchange) {
  for (int times : {1, 50}) {
    fake::Service service(kOk, {.renegotiations = times});
    rates::Client client(service.Settings());
    auto got = client.FetchLatest();
    ASSERT_FALSE(got) << times;
    EXPECT_EQ(got.error().text, "Post \"https://" + service.HostPort() +
                                    "/exchanges/ns/getLatest\": tls: server asked to "
                                    "renegotiate; renegotiation is refused")
        << times;
    auto handshakes = service.Handshakes();
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0].version, "TLSv1.2");
    EXPECT_EQ(handshakes[0].clientHellos, 1) << times;
  }
}
