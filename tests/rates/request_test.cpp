// Where a request goes, read from addresses and redirect Locations without a
// socket: the authority read strictly from the text as written, names told
// from addresses, and the request target.
#include "rates/request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

// The cause of a refusal; empty for a target.
std::string causeOf(const std::expected<rates::Target, std::string>& target) {
  return target ? "" : target.error();
}

TEST(IsDnsName, LabelsOfNameCharactersWhoseLastIsNoNumber) {
  struct {
    const char* name;
    bool dns;
  } cases[] = {
      {"localhost", true},
      {"papi.icbc.com.cn", true},
      {"papi.icbc.com.cn.", true},  // one dot at the end: the root
      {"a-b_c.x1", true},
      {"1.example", true},
      {"example.0xg", true},  // not a hexadecimal number
      {"", false},
      {".", false},
      {"a..b", false},
      {".a", false},
      {"a.b..", false},
      {"127.0.0.1", false},  // the resolver reads these as addresses
      {"127.0.0.1.", false},
      {"127.1", false},
      {"2130706433", false},
      {"0x7f.1", false},
      {"127.0.0.0x1", false},
      {"host.010", false},
      {"local host", false},
      {"h\xC3\xA9.example", false},
      {"a/b", false},
      {"a@b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rates::IsDnsName(c.name), c.dns) << c.name;
  EXPECT_FALSE(rates::IsDnsName(std::string_view("a\0b", 3)));
}

TEST(IsPlainIpv4, FourDecimalNumbersUpTo255) {
  for (const char* yes : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "10.20.30.40"}) {
    EXPECT_TRUE(rates::IsPlainIpv4(yes)) << yes;
  }
  for (const char* no : {"127.0.0.01", "127.0.0.256", "127.1", "127.0.0.1.", "1.2.3.4.5", "1..2.3",
                         "0x7f.0.0.1", "+1.2.3.4", "1.2.3.4 ", "", "1234.1.1.1"}) {
    EXPECT_FALSE(rates::IsPlainIpv4(no)) << no;
  }
}

TEST(AuthorityOf, TheTextAfterTwoSlashesUpToTheFirstDelimiter) {
  struct {
    const char* reference;
    std::optional<std::string_view> authority;
  } cases[] = {
      {"https://h.example:8443/x?y#z", "h.example:8443"},
      {"https://h.example?y", "h.example"},
      {"https://h.example#z", "h.example"},
      {"https://h.example", "h.example"},
      {"HTTPS://a@b@h:1:2/x", "a@b@h:1:2"},
      {"https://", ""},
      {"//h.example:1/x", "h.example:1"},
      {"s+1.-x://h/", "h"},
      {"/x//y", std::nullopt},
      {"x//y", std::nullopt},
      {"?//y", std::nullopt},
      {"https:/h/x", std::nullopt},
      {"1x://h/", std::nullopt},  // no scheme starts with a digit
  };
  for (const auto& c : cases)
    EXPECT_EQ(rates::AuthorityOf(c.reference), c.authority) << c.reference;
}

// Every address form, and what it leads to or why it leads nowhere. The
// refusals are the forms a lenient reader would have taken elsewhere than
// the text says: text after the port taken into the path, a user's name
// taken for the host, an address percent-encoded into a name.
TEST(TargetOf, ReadsTheAuthorityStrictly) {
  struct Case {
    std::string address;
    // Expected: host, port, Host line, whether an address, request target;
    // or the cause of the refusal.
    std::string host, port, hostLine;
    bool ip = false;
    std::string path;
    std::string cause{};
  } cases[] = {
      {"https://papi.icbc.com.cn/exchanges/ns/getLatest", "papi.icbc.com.cn", "443",
       "papi.icbc.com.cn", false, "/exchanges/ns/getLatest"},
      {"https://127.0.0.1:40219/x?y=1#f", "127.0.0.1", "40219", "127.0.0.1:40219", true, "/x?y=1"},
      {"https://[::1]:8443/", "::1", "8443", "[::1]:8443", true, "/"},
      {"HTTPS://Example.COM", "Example.COM", "443", "Example.COM", false, "/"},
      {"https://h.example?q", "h.example", "443", "h.example", false, "/?q"},
      {"https://h.example:/x", "h.example", "443", "h.example", false, "/x"},
      {"https://localhost:040219/", "localhost", "40219", "localhost:40219", false, "/"},
      {"https://localhost:0000000000443/", "localhost", "443", "localhost:443", false, "/"},
      {"https://localhost:65535/", "localhost", "65535", "localhost:65535", false, "/"},
      {"https://localhost.:1/", "localhost", "1", "localhost:1", false, "/"},
      {"https://%6Cocalhost/there", "localhost", "443", "localhost", false, "/there"},
      {"http://h.example/", "", "", "", false, "", "not an https address"},
      {"https:h.example/", "", "", "", false, "", "not an https address"},
      {"https://localhost:-1/x", "", "", "", false, "", R"(invalid port "-1" (not 1 to 65535))"},
      {"https://localhost:+443/", "", "", "", false, "", R"(invalid port "+443" (not 1 to 65535))"},
      {"https://localhost:4.4/", "", "", "", false, "", R"(invalid port "4.4" (not 1 to 65535))"},
      {"https://localhost:40219:0/", "", "", "", false, "",
       R"(invalid port "40219:0" (not 1 to 65535))"},
      {"https://localhost:0/", "", "", "", false, "", R"(invalid port "0" (not 1 to 65535))"},
      {"https://localhost:65536/", "", "", "", false, "",
       R"(invalid port "65536" (not 1 to 65535))"},
      {"https://localhost:99999999999999999999/", "", "", "", false, "",
       R"(invalid port "99999999999999999999" (not 1 to 65535))"},
      {"https://localhost: 1/", "", "", "", false, "", R"(invalid port " 1" (not 1 to 65535))"},
      {"https://127.0.0.1.:40219/", "", "", "", false, "", R"(invalid host name "127.0.0.1.")"},
      {"https://127.0.0.%31:40219/", "", "", "", false, "", R"(invalid host name "127.0.0.1")"},
      {"https://127.0.0.01/", "", "", "", false, "", R"(invalid host name "127.0.0.01")"},
      {"https://0x7f.1/", "", "", "", false, "", R"(invalid host name "0x7f.1")"},
      {"https://a@b@localhost:40219/", "", "", "", false, "", R"(invalid host "a@b@localhost")"},
      {"https://user:pw@localhost/", "", "", "", false, "", R"(invalid host "user:pw@localhost")"},
      {"https://localhost%00.evil.example/", "", "", "", false, "",
       R"(invalid host name "localhost\x00.evil.example")"},
      {"https://localhost%2F..:1/", "", "", "", false, "", R"(invalid host name "localhost/..")"},
      {"https://local%zzhost/", "", "", "", false, "", R"(invalid host "local%zzhost")"},
      {"https://local%4/", "", "", "", false, "", R"(invalid host "local%4")"},
      {"https://:443/", "", "", "", false, "", R"(invalid host name "")"},
      {"https://[::1/", "", "", "", false, "", R"(invalid host "[::1")"},
      {"https://[::1]x:1/", "", "", "", false, "", R"(invalid host "[::1]x:1")"},
      {"https://[::1%25lo]/", "", "", "", false, "", R"(invalid host "[::1%25lo]")"},
      {"https://[v1.x]/", "", "", "", false, "", R"(invalid host "[v1.x]")"},
      {"https://[127.0.0.1]/", "", "", "", false, "", R"(invalid host "[127.0.0.1]")"},
  };
  for (const Case& c : cases) {
    auto target = rates::TargetOf(c.address);
    if (!c.cause.empty()) {
      EXPECT_EQ(causeOf(target), c.cause) << c.address;
      continue;
    }
    ASSERT_TRUE(target) << c.address << ": " << target.error();
    EXPECT_EQ(target->url, c.address);
    EXPECT_EQ(target->host, c.host) << c.address;
    EXPECT_EQ(target->port, c.port) << c.address;
    EXPECT_EQ(target->authority, c.hostLine) << c.address;
    EXPECT_EQ(target->hostIsIp, c.ip) << c.address;
    EXPECT_EQ(target->path, c.path) << c.address;
  }
}

// A Location with an authority is held to its text as written, even where
// the resolved address reads otherwise; one without keeps the authority of
// the address it came from.
TEST(RedirectTarget, HoldsALocationToTheAuthorityItWrote) {
  auto redirect = rates::RedirectTarget("https://localhost:40219../x", "https://localhost:40219/x");
  EXPECT_EQ(causeOf(redirect), R"(invalid port "40219.." (not 1 to 65535))");
  redirect = rates::RedirectTarget("//other.example/x", "https://localhost:40219/x");
  EXPECT_EQ(causeOf(redirect), R"(invalid host "other.example")");
  redirect = rates::RedirectTarget("//localhost:40219/y", "https://localhost:40219/y");
  ASSERT_TRUE(redirect) << redirect.error();
  EXPECT_EQ(redirect->authority, "localhost:40219");
  redirect = rates::RedirectTarget("/a/../b?c", "https://127.0.0.1:1/b?c");
  ASSERT_TRUE(redirect) << redirect.error();
  EXPECT_EQ(redirect->host, "127.0.0.1");
  EXPECT_EQ(redirect->path, "/b?c");
}

}  // namespace
