// The HTTPS exchange against the local fake service: request bytes, framing,
// gzip, redirects, certificate checks, limits and failure texts.
#include "rates/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "tests/support/fake_service.h"

namespace {

using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Spells out the request the client is expected to send, line by line and in order. The tests
// compare it with the raw bytes the service received, so a header that changes its case, place or
// spacing fails them. The Origin and Referer stay the same after a redirect to another host.
std::string headFor(const std::string& method, const std::string& target, const std::string& host,
                    bool withLength) {
  std::string head = method + " " + target + " HTTP/1.1\r\n";
  head += "Host: " + host + "\r\n";
  head +=
      "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
      "Gecko) Chrome/116.0.0.0 Safari/537.36 Edg/116.0.1938.76\r\n";
  // A POST without a body still announces a length of 0; a GET after a redirect has no length line
  // at all.
  if (withLength) head += "Content-Length: 0\r\n";
  head +=
      "Accept: */*\r\n"
      "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6\r\n"
      "Connection: keep-alive\r\n"
      "Content-Type: application/json\r\n"
      "Dnt: 1\r\n"
      "Origin: https://www.bank.test\r\n"
      "Referer: https://www.bank.test/\r\n"
      "Sec-Ch-Ua: \"Chromium\";v=\"116\", \"Not)A;Brand\";v=\"24\", \"Microsoft "
      "Edge\";v=\"116\"\r\n"
      "Sec-Ch-Ua-Mobile: ?0\r\n"
      "Sec-Ch-Ua-Platform: \"Windows\"\r\n"
      "Sec-Fetch-Dest: empty\r\n"
      "Sec-Fetch-Mode: cors\r\n"
      "Sec-Fetch-Site: same-site\r\n"
      "Accept-Encoding: gzip\r\n"
      "\r\n";
  return head;
}

std::string urlOf(const fake::Service& service,
                  const std::string& path = "/exchanges/ns/getLatest") {
  return "https://" + service.HostPort() + path;
}

// A new client for each call, so no test depends on what an earlier exchange left in one.
std::expected<std::string, rates::Error> fetch(const rates::Settings& settings) {
  rates::Client client(settings);
  return client.FetchLatest();
}

std::expected<std::string, rates::Error> fetch(const fake::Service& service) {
  return fetch(service.Settings());
}

// The handler keeps its own copy of the reply, so callers can pass a temporary, and it gives the
// same answer to each request.
fake::Handler answer(const fake::Reply& reply) {
  return [reply](const fake::Request&) { return reply; };
}

TEST(ClientTest, SendsTheRequestHeadExactly) {
  fake::Service service(answer({.body = "{}"}));
  auto body = fetch(service);
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(*body, "{}");
  auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bytes,
            headFor("POST", "/exchanges/ns/getLatest", service.HostPort(), true));
}

TEST(ClientTest, ReadsEveryFraming) {
  std::string body(100'000, 'x');
  // The letters run through the alphabet, so a piece out of place can show in the comparison,
  // where one repeated letter would hide it. At 100,000 bytes the body also needs several TLS
  // records, which hold at most 16 KiB each.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  // With kClose the end of the connection is the only mark of the end of the body, so the body is
  // taken as complete even without a close_notify.
  struct Case {
    const char* name;
    fake::Framing framing;
    bool closeNotify;
  } cases[] = {
      {"length", fake::Framing::kLength, true},
      {"chunked", fake::Framing::kChunked, true},
      {"until close", fake::Framing::kClose, true},
      {"until close, no close_notify", fake::Framing::kClose, false},
  };
  for (const Case& c : cases) {
    fake::Service service(
        answer({.body = body, .framing = c.framing, .closeNotify = c.closeNotify}));
    auto got = fetch(service);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text;
    EXPECT_EQ(*got, body) << c.name;
  }
}

TEST(ClientTest, StatusIsNotExamined) {
  for (int status : {200, 404, 500}) {
    fake::Service service(answer({.status = status, .body = "<html>oops</html>"}));
    auto got = fetch(service);
    ASSERT_TRUE(got) << status << ": " << got.error().text;
    EXPECT_EQ(*got, "<html>oops</html>");
  }
  // A 204 has no body, and that counts as success with an empty string, not as a reply cut short.
  fake::Service empty(answer({.status = 204}));
  auto got = fetch(empty);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, "");
}

TEST(ClientTest, SkipsInformationalReplies) {
  const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  for (int count : {1, 4}) {
    std::string raw;
    for (int i = 0; i < count; ++i) raw += kContinue;
    fake::Service service(answer({.raw = raw + kOk}));
    auto got = fetch(service);
    ASSERT_TRUE(got) << count << ": " << got.error().text;
    EXPECT_EQ(*got, "ok") << count;
  }
  std::string raw;
  // Four informational replies are still skipped; the fifth ends the exchange, although a complete
  // 200 follows it in the same bytes.
  for (int i = 0; i < 5; ++i) raw += kContinue;
  fake::Service service(answer({.raw = raw + kOk}));
  auto got = fetch(service);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text,
            "Post \"" + urlOf(service) + "\": too many 1xx informational responses");
}

// The body is unpacked when the Content-Encoding, with blanks trimmed and case ignored, is exactly
// gzip. A list or another name leaves the bytes as they came, and gzip data without the header is
// not detected by its content.
TEST(ClientTest, DecodesGzipOnlyWhenAnnounced) {
  const std::string text = R"({"code":0,"message":"","data":[]})";
  const std::string packed = fake::Gzip(text);
  // Two gzip members one after the other unpack to their joined contents, so "ab" and "cd" give
  // "abcd". An empty body is accepted although it is not a valid gzip stream.
  struct Case {
    const char* name;
    fake::Reply reply;
    std::string want;
  } cases[] = {
      {"gzip", {.body = text, .gzip = true}, text},
      {"upper case", {.headers = {{"Content-Encoding", "GZIP"}}, .body = packed}, text},
      {"chunked", {.body = text, .gzip = true, .framing = fake::Framing::kChunked}, text},
      {"two members",
       {.headers = {{"Content-Encoding", "gzip"}}, .body = fake::Gzip("ab") + fake::Gzip("cd")},
       "abcd"},
      {"empty body", {.headers = {{"Content-Encoding", "gzip"}}}, ""},
      {"other encoding", {.headers = {{"Content-Encoding", "br"}}, .body = packed}, packed},
      {"gzip in a list", {.headers = {{"Content-Encoding", "gzip, br"}}, .body = packed}, packed},
      {"no encoding", {.body = packed}, packed},
      // A field continued on the next line (obs-fold) is read as one line.
      {"folded", {.headers = {{"Content-Encoding", "\r\n gzip"}}, .body = packed}, text},
      {"folded over long lines",
       {.headers = {{"Content-Encoding", "\r\n" + std::string(5000, ' ') + "\r\n\tgzip \r\n "}},
        .body = packed},
       text},
  };
  for (const Case& c : cases) {
    fake::Service service(answer(c.reply));
    auto got = fetch(service);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// These failures give the bare cause, without the method and address that failures of the reply
// head carry, so the whole text is compared.
TEST(ClientTest, BrokenBodiesFailWithTheReadingCause) {
  std::string packed = fake::Gzip(std::string(5000, 'z') + "tail");
  std::string corrupt = packed;
  // A gzip member ends in 4 bytes of CRC and 4 bytes of length, so the sixth byte from the end is
  // the third of the CRC. Flipping bits there leaves the packed data and the length intact, and
  // only the checksum can fail.
  corrupt[corrupt.size() - 6] ^= 0x55;  // inside the CRC
  // The first two cases promise more than they send: 100 bytes with 5 sent, and a chunk of 5 with
  // 2 sent. The halved gzip body ends inside the packed data instead, yet gives the same text.
  // What follows a finished member is read as the start of another, so "xyz!" fails the header
  // check.
  struct Case {
    const char* name;
    fake::Reply reply;
    std::string want;
  } cases[] = {
      {"cut before the announced length",
       {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"},
       "unexpected EOF"},
      {"cut chunked body",
       {.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"},
       "unexpected EOF"},
      {"gzip cut short",
       {.headers = {{"Content-Encoding", "gzip"}}, .body = packed.substr(0, packed.size() / 2)},
       "unexpected EOF"},
      {"gzip with a bad checksum",
       {.headers = {{"Content-Encoding", "gzip"}}, .body = corrupt},
       "gzip: incorrect data check"},
      {"not gzip at all",
       {.headers = {{"Content-Encoding", "gzip"}}, .body = "{}"},
       "gzip: incorrect header check"},
      {"garbage after a member",
       {.headers = {{"Content-Encoding", "gzip"}}, .body = fake::Gzip("ab") + "xyz!"},
       "gzip: incorrect header check"},
  };
  for (const Case& c : cases) {
    fake::Service service(answer(c.reply));
    auto got = fetch(service);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text, c.want) << c.name;
  }
}

TEST(ClientTest, MalformedOrMissingReplyHeadIsAClientFailure) {
  struct Case {
    const char* name;
    std::string raw;
    std::string cause;
  } cases[] = {
      {"nothing", "", "server closed the connection before a complete reply head"},
      {"half a head", "HTTP/1.1 200 OK\r\nContent-Le",
       "server closed the connection before a complete reply head"},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", "malformed HTTP response: "},
  };
  for (const Case& c : cases) {
    fake::Service service(answer({.raw = c.raw}));
    auto got = fetch(service);
    ASSERT_FALSE(got) << c.name;
    // Only the start is compared, since the text for a malformed reply goes on after its colon.
    EXPECT_THAT(got.error().text, StartsWith("Post \"" + urlOf(service) + "\": " + c.cause))
        << c.name;
  }
}

// Redirects: /hop/N sends the client on to /hop/N+1 with the status given.
fake::Handler hops(int status, int stopAt) {
  return [status, stopAt](const fake::Request& request) {
    // The first request goes to /exchanges/ns/getLatest, which has no number, so it counts as hop
    // 0 and is sent on to /hop/1.
    int n = 0;
    if (request.target.starts_with("/hop/")) n = std::atoi(request.target.c_str() + 5);
    // At stopAt the chain ends with a plain reply. With stopAt 9 the service sees hop 0 to hop 9,
    // ten requests for nine redirects.
    if (n >= stopAt) return fake::Reply{.body = "arrived " + std::to_string(n)};
    return fake::Reply{.status = status,
                       .headers = {{"Location", "/hop/" + std::to_string(n + 1)}}};
  };
}

TEST(ClientTest, FollowsNineRedirects) {
  fake::Service service(hops(302, 9));
  auto got = fetch(service);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, "arrived 9");
  auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 10u);
  // 302 turns the POST into a GET without a body; the headers go along.
  EXPECT_EQ(requests[1].bytes, headFor("GET", "/hop/1", service.HostPort(), false));
}

TEST(ClientTest, RefusesTheTenthRedirect) {
  // The chain is far longer than the limit. The original request and /hop/1 to /hop/9 are asked;
  // the tenth redirect names /hop/10, which appears in the error but is never requested. The text
  // still says Post, although the client has been sending GET since the first 302.
  fake::Service service(hops(302, 1000));
  auto got = fetch(service);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text,
            "Post \"" + urlOf(service, "/hop/10") + "\": stopped after 10 redirects");
  EXPECT_EQ(service.Requests().size(), 10u);
}

TEST(ClientTest, RedirectStatusDecidesTheMethod) {
  // 307 and 308 repeat the POST with its Content-Length: 0, and the other three switch to a GET
  // without it. The request after the second redirect is the one checked, so the method is seen to
  // hold beyond the first hop.
  struct Case {
    int status;
    const char* method;
  } cases[] = {{301, "GET"}, {302, "GET"}, {303, "GET"}, {307, "POST"}, {308, "POST"}};
  for (const Case& c : cases) {
    fake::Service service(hops(c.status, 2));
    auto got = fetch(service);
    ASSERT_TRUE(got) << c.status << ": " << got.error().text;
    auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].bytes,
              headFor(c.method, "/hop/2", service.HostPort(), c.method == std::string("POST")))
        << c.status;
  }
}

TEST(ClientTest, RedirectWithoutLocationIsTheReply) {
  fake::Service service(answer({.status = 302, .body = "no location"}));
  auto got = fetch(service);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, "no location");
}

TEST(ClientTest, RefusesRedirectsToPlainHttp) {
  // The target is turned down for its scheme, so the error is this text and not a refused
  // connection. It quotes the address from the Location, query included, not the one first asked.
  fake::Service service(
      answer({.status = 301, .headers = {{"Location", "http://127.0.0.1:9/x?y=1"}}}));
  auto got = fetch(service);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text,
            "Post \"http://127.0.0.1:9/x?y=1\": refusing redirect to a non-HTTPS address");
  EXPECT_EQ(service.Requests().size(), 1u);
}

// By an absolute address, or a network-path reference that keeps the scheme.
TEST(ClientTest, FollowsRedirectsToAnotherHttpsHost) {
  fake::Service target(answer({.body = "elsewhere"}));
  // The second form has no scheme and takes https from the request before it. Its path
  // /moved/../moved is shortened to /moved before it is sent, so both forms lead to the same
  // request.
  for (const std::string& location :
       {urlOf(target, "/moved"), "//" + target.HostPort() + "/moved/../moved"}) {
    fake::Service first(answer({.status = 307, .headers = {{"Location", location}}}));
    rates::Settings settings = first.Settings();
    // Each hop is checked against the same roots, so they have to cover the second host as well as
    // the first.
    std::string roots = first.CaPem() + target.CaPem();  // both services' CAs
    settings.rootsPem = roots;
    auto got = fetch(settings);
    ASSERT_TRUE(got) << location << ": " << got.error().text;
    EXPECT_EQ(*got, "elsewhere");
    ASSERT_FALSE(target.Requests().empty());
    EXPECT_EQ(target.Requests().back().bytes, headFor("POST", "/moved", target.HostPort(), true))
        << location;
  }
  EXPECT_EQ(target.Requests().size(), 2u);
}

// A redirect target is refused before any connection when its host, once
// percent-decoded, holds what no DNS name can or is an address in disguise,
// when it names a user, or when its port is not 1 to 65535 in digits: the
// next hop is never asked, wherever a lenient reading would have gone.
TEST(ClientTest, RefusesRedirectTargetsItCannotVerifyOrReach) {
  struct Case {
    std::string location;
    std::string cause;
    std::string address{};  // the address resolved, when not the Location itself
  } cases[] = {
      {"https://localhost%00.evil.example:{port}/",
       R"(invalid host name "localhost\x00.evil.example")"},
      {"https://local%20host:{port}/", R"(invalid host name "local host")"},
      {"https://localhost%2F..:{port}/", R"(invalid host name "localhost/..")"},
      {"https://h%C3%A9.example/", "invalid host name \"h\xC3\xA9.example\""},
      {"https://localhost:118099/", R"(invalid port "118099" (not 1 to 65535))"},
      {"https://localhost:0/", R"(invalid port "0" (not 1 to 65535))"},
      {"https://localhost:65536/", R"(invalid port "65536" (not 1 to 65535))"},
      {"https://localhost:99999999999999999999/",
       R"(invalid port "99999999999999999999" (not 1 to 65535))"},
      {"https://localhost:-1/x", R"(invalid port "-1" (not 1 to 65535))"},
      {"https://localhost:+443/", R"(invalid port "+443" (not 1 to 65535))"},
      {"https://localhost:4.4/", R"(invalid port "4.4" (not 1 to 65535))"},
      {"https://localhost:{port}:0/", R"(invalid port "{port}:0" (not 1 to 65535))"},
      {"https://127.0.0.1.:{port}/", R"(invalid host name "127.0.0.1.")"},
      {"https://127.0.0.%31:{port}/", R"(invalid host name "127.0.0.1")"},
      {"https://a@b@localhost:{port}/", R"(invalid host "a@b@localhost")"},
      // Resolved, this one would read "https://localhost:{port}/../".
      {"//localhost:{port}../", R"(invalid port "{port}.." (not 1 to 65535))",
       "https://localhost:{port}/../"},
  };
  for (const Case& c : cases) {
    // The Location needs the port, which is known once the service exists, so the handler is set
    // afterwards, before the fetch.
    fake::Service service(nullptr);
    auto withPort = [&](std::string text) {
      // Replaces the first {port}, 6 characters, and leaves a text without one as it is; no string
      // in the cases has more than one.
      if (auto at = text.find("{port}"); at != std::string::npos) {
        text.replace(at, 6, std::to_string(service.Port()));
      }
      return text;
    };
    const std::string location = withPort(c.location);
    service.SetHandler(answer({.status = 302, .headers = {{"Location", location}}}));
    auto got = fetch(service);
    ASSERT_FALSE(got) << location;
    const std::string address = withPort(c.address.empty() ? c.location : c.address);
    EXPECT_EQ(got.error().text, "Post \"" + address + "\": " + withPort(c.cause));
    EXPECT_EQ(service.Requests().size(), 1u) << location;
  }
}

// A name percent-encoded, with the root's dot at its end, and a port with
// leading zeros: all as meant, and the Host line says so plainly.
TEST(ClientTest, FollowsARedirectToAPercentEncodedName) {
  fake::Service service(nullptr);
  const std::string port = std::to_string(service.Port());
  // %6C is an l, so the host decodes to localhost. A request for anything but /there is redirected
  // again, so the body can only come from the second hop.
  service.SetHandler([&](const fake::Request& request) {
    if (request.target == "/there") return fake::Reply{.body = "arrived"};
    return fake::Reply{.status = 307,
                       .headers = {{"Location", "https://%6Cocalhost.:00" + port + "/there"}}};
  });
  auto got = fetch(service);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, "arrived");
  ASSERT_EQ(service.Requests().size(), 2u);
  EXPECT_EQ(service.Requests()[1].bytes, headFor("POST", "/there", "localhost:" + port, true));
}

// Everything of a reply that is not body (head, chunk lines and their
// extensions, trailers, and the informational replies before it) is held to
// 1 MiB in all, and each field to 64 KiB, counted whole (blanks, line ends
// and continuation lines too), whatever the framing.
TEST(ClientTest, HoldsTheReplyHeadAndFramingToTheirLimits) {
  const std::string field = "reply header field exceeds the 64 KiB limit";
  const std::string head = "reply head exceeds the 1 MiB limit";
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  // With values below 64 KiB, a reply built from these can break only the 1 MiB total: 20 fields
  // of 60,000 bytes come to over 1,200,000, against 1,048,576 allowed.
  auto fields = [](int count, std::size_t size) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += "X-" + std::to_string(i) + ": " + std::string(size, 'v') + "\r\n";
    return text;
  };
  // Each chunk carries one byte of body under a line of extension + 6 bytes. With 1200 chunks and
  // 1000 bytes of extension that is 1,207,200 bytes of chunk lines for a body of 1200.
  auto smallChunks = [](int count, std::size_t extension) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "1;e=" + std::string(extension, 'x') + "\r\nz\r\n";
    return text;
  };
  // A field line of `size` bytes: "X:", `blanks` blanks, a value, CR LF.
  auto line = [](std::size_t size, std::size_t blanks) {
    // The 4 are "X:" and CR LF, so line(65'536, 0) has 65,532 bytes of value. The size must be at
    // least 4 + blanks, or the unsigned subtraction wraps.
    return "X:" + std::string(blanks, ' ') + std::string(size - 4 - blanks, 'v') + "\r\n";
  };
  const std::string two = "Content-Length: 2\r\n\r\nok";
  const std::string blanks(100'000, ' ');
  // An informational reply of some 960 KiB.
  const std::string early = "HTTP/1.1 100 Continue\r\n" + fields(16, 60'000) + "\r\n";
  // A folded field is counted with its continuation: 30,000 + 1 blank + 35,535 is 65,536 and
  // passes, and one byte more fails. Some cases exceed the total only in sum: the two
  // informational replies have about 960,000 bytes each, and in the mixed case some 600,000 bytes
  // of fields meet 503,000 of chunk lines.
  struct Case {
    const char* name;
    std::string raw;
    std::string cause;  // empty: the reply is taken
  } cases[] = {
      {"a field line of exactly 64 KiB", ok + line(65'536, 0) + two, ""},
      {"a field line of exactly 64 KiB with a blank", ok + line(65'536, 1) + two, ""},
      {"a field line of 64 KiB and one byte", ok + line(65'537, 0) + two, field},
      {"a field line of 64 KiB and one byte with blanks", ok + line(65'537, 2) + two, field},
      {"blanks around a short value", ok + "X-Big:" + blanks + "0123456789" + blanks + "\r\n" + two,
       field},
      {"a value of tabs", ok + "X:" + std::string(200'000, '\t') + "\r\n" + two, field},
      {"a field folded to 64 KiB", ok + line(30'000, 1) + " " + line(35'535, 0) + two, ""},
      {"a field folded past 64 KiB", ok + line(30'000, 1) + " " + line(35'536, 0) + two, field},
      {"a trailer folded past 64 KiB",
       chunked + "1\r\nz\r\n0\r\n" + line(30'000, 1) + "\t" + line(35'536, 0) + "\r\n", field},
      {"informational replies beyond the head limit together", early + early + ok + two, head},
      {"a long value", ok + "X: " + std::string(70'000, 'v') + "\r\n\r\n", field},
      {"a long name", ok + std::string(70'000, 'N') + ": v\r\n\r\n", field},
      {"a long Location",
       "HTTP/1.1 302 Found\r\nLocation: /" + std::string(70'000, 'l') + "\r\n\r\n", field},
      {"a long trailer field",
       chunked + "1\r\nz\r\n0\r\nX: " + std::string(70'000, 't') + "\r\n\r\n", field},
      {"a head of many fields", ok + fields(20, 60'000) + "\r\n", head},
      {"one endless chunk extension", chunked + "1;e=" + std::string(3 << 20, 'x'), head},
      {"many chunk extensions", chunked + smallChunks(1200, 1000) + "0\r\n\r\n", head},
      {"trailers of many fields", chunked + "1\r\nz\r\n0\r\n" + fields(40, 40'000) + "\r\n", head},
      {"head and extensions together",
       ok + fields(10, 60'000) + "Transfer-Encoding: chunked\r\n\r\n" + smallChunks(500, 1000) +
           "0\r\n\r\n",
       head},
      {"a chunk size padded with zeros",
       chunked + std::string(3 << 20, '0') + "1\r\nz\r\n0\r\n\r\n", head},
  };
  for (const Case& c : cases) {
    fake::Service service(answer({.raw = c.raw}));
    auto got = fetch(service);
    // An empty cause means that the reply has to be accepted. value_or keeps a failed fetch from
    // being read as a value, so the remaining cases still run.
    if (c.cause.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().text;
      EXPECT_EQ(got.value_or(""), "ok") << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text, "Post \"" + urlOf(service) + "\": " + c.cause) << c.name;
  }
}

TEST(ClientTest, VerifiesTheServerCertificate) {
  // The service is asked for by its address unless byName is set. The last case needs the name,
  // because its certificate does cover 127.0.0.1.
  struct Case {
    const char* name;
    fake::Certificate certificate;
    std::string cause;
    bool byName = false;  // the service asked for as localhost, not 127.0.0.1
  } cases[] = {
      {"unknown CA", fake::Certificate::kUnknownCa,
       "tls: failed to verify certificate: x509: certificate signed by unknown authority"},
      {"other host", fake::Certificate::kOtherHost,
       "tls: failed to verify certificate: x509: certificate is valid for other.example, not "
       "127.0.0.1"},
      {"expired", fake::Certificate::kExpired,
       "tls: failed to verify certificate: x509: certificate has expired or is not yet valid: "
       "current time "},
      // The subject's common name is never taken for a host name, even when
      // the alternative names hold none.
      {"a host name in the common name only", fake::Certificate::kNameInSubjectOnly,
       "tls: failed to verify certificate: x509: certificate is valid for 127.0.0.1, not "
       "localhost",
       true},
  };
  for (const Case& c : cases) {
    fake::Service service(answer({.body = "secret"}), {.certificate = c.certificate});
    rates::Settings settings = service.Settings();
    if (c.byName) settings.host = "localhost:" + std::to_string(service.Port());
    auto got = fetch(settings);
    ASSERT_FALSE(got) << c.name;
    // Only the start is compared, because the text for an expired certificate goes on with the
    // current time.
    EXPECT_THAT(got.error().text, StartsWith("Post \"https://" + settings.host +
                                             "/exchanges/ns/getLatest\": " + c.cause))
        << c.name;
    // The handshake is given up before the request is written, so the service has seen none.
    EXPECT_TRUE(service.Requests().empty()) << c.name;
  }
}

TEST(ClientTest, ChecksHostNamesAgainstTheCertificate) {
  fake::Service service(answer({.body = "by name"}));
  rates::Settings settings = service.Settings();
  settings.host = "localhost:" + std::to_string(service.Port());
  auto got = fetch(settings);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, "by name");
  EXPECT_THAT(service.Requests().at(0).bytes, HasSubstr("\r\nHost: " + settings.host + "\r\n"));

  fake::Service other(answer({}), {.certificate = fake::Certificate::kOtherHost});
  settings = other.Settings();
  settings.host = "localhost:" + std::to_string(other.Port());
  got = fetch(settings);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().text,
              HasSubstr(": tls: failed to verify certificate: x509: certificate is valid for "
                        "other.example, not localhost"));
}

TEST(ClientTest, TrustsOnlyTheGivenRoots) {
  fake::Service service(answer({.body = "x"}));
  // No roots at all fail in the same way as a root unrelated to the service: the chain ends at an
  // authority the client does not know.
  for (const std::string& roots : {std::string(), fake::SelfSignedPem("some other root")}) {
    rates::Settings settings = service.Settings();
    settings.rootsPem = roots;
    auto got = fetch(settings);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().text, HasSubstr(": tls: failed to verify certificate: x509: "
                                            "certificate signed by unknown authority"));
  }
}

TEST(ClientTest, ReportsConnectionFailures) {
  // A port that was just free: nothing listens there.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 in the zeroed structure, which lets the kernel pick a free one; getsockname
  // then reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // Default settings are enough here: the connection fails before a certificate is looked at.
  rates::Settings settings;
  settings.host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  auto got = fetch(settings);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text,
            "Post \"https://" + settings.host + "/exchanges/ns/getLatest\": connection refused");

  // A label over 63 bytes is refused by the resolver without asking a server.
  settings.host = std::string(64, 'a') + ".invalid";
  got = fetch(settings);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text,
            "Post \"https://" + settings.host + "/exchanges/ns/getLatest\": no such host");
}

TEST(ClientTest, SilentPeersRunIntoTheLimits) {
  using std::chrono::milliseconds;
  // The one exchange limit has to cover both stages: in the first case the handshake succeeds and
  // the reply never comes, in the second the handshake itself hangs.
  struct Case {
    const char* name;
    fake::Options options;
  } cases[] = {
      {"silent after the request", {}},
      {"handshake never answered", {.stallHandshake = true}},
  };
  for (const Case& c : cases) {
    fake::Service service(answer({.silent = true}), c.options);
    rates::Settings settings = service.Settings();
    settings.exchangeTimeout = milliseconds(300);
    auto start = std::chrono::steady_clock::now();
    auto got = fetch(settings);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text,
              "Post \"" + urlOf(service) + "\": exchange not finished within the 300 ms limit")
        << c.name;
    // The text alone would not show a late return. 3 seconds is ten times the limit, which leaves
    // room for a slow machine.
    EXPECT_LT(took, std::chrono::seconds(3)) << c.name;
  }
}

TEST(ClientTest, ConnectingIsBounded) {
  // A listener whose accept queue is full drops further connection attempts.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing ever accepts, and a backlog of 0 leaves hardly any room in the queue, so a few
  // attempts are enough to fill it.
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // Non-blocking: the connection is under way, which is all the test needs.
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  rates::Settings settings;
  settings.host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // Shorter than the exchange limit, so it runs out first when the connection is stuck.
  settings.connectTimeout = std::chrono::milliseconds(200);
  settings.exchangeTimeout = std::chrono::milliseconds(500);
  auto got = fetch(settings);
  // Closed only after the fetch, to keep the queue full meanwhile, and before the first check of
  // the result, since a failed ASSERT leaves the test at once.
  for (int fd : fillers) ::close(fd);
  ::close(listener);
  ASSERT_FALSE(got);
  // Depending on timing the queue may still take the connection, and then
  // the handshake waits instead; either way a limit ends the wait.
  const std::string url = "Post \"https://" + settings.host + "/exchanges/ns/getLatest\": ";
  EXPECT_THAT(got.error().text,
              AnyOf(Eq(url + "connection not established within the 200 ms limit"),
                    Eq(url + "exchange not finished within the 500 ms limit")));
}

// The body as read, and a gzip-encoded body both as received and as
// decompressed, are each held to the cap, and the cause says which.
TEST(ClientTest, CapsTheReplyBody) {
  constexpr std::size_t kLimit = 1000;
  // One letter repeated packs to far less than 1000 bytes, so the gzip cases made from these can
  // break only the cap on the unpacked body.
  std::string exact(kLimit, 'a');
  std::string over(kLimit + 1, 'a');
  // Empty gzip members, 20 bytes each, which decompress to nothing.
  const std::string empty = fake::Gzip("");
  ASSERT_EQ(empty.size(), 20u);
  // 50 members of 20 bytes are 1000 bytes received, exactly the cap, and one more makes 1020. Both
  // unpack to nothing, so only the cap on the received bytes can catch the second.
  std::string nothingAtTheCap, nothingOver;
  for (int i = 0; i < 50; ++i) nothingAtTheCap += empty;
  nothingOver = nothingAtTheCap + empty;
  const std::string read = "reply body exceeds the 1000 bytes limit";
  const std::string received = "compressed reply body exceeds the 1000 bytes limit";
  const auto gzipped = [](std::string body, fake::Framing framing = fake::Framing::kLength) {
    return fake::Reply{
        .headers = {{"Content-Encoding", "gzip"}}, .body = std::move(body), .framing = framing};
  };
  struct Case {
    const char* name;
    fake::Reply reply;
    std::string want;   // the body, or
    std::string cause;  // why there is none
  } cases[] = {
      {"length at the cap", {.body = exact}, exact},
      {"length over", {.body = over}, "", read},
      {"chunked at the cap", {.body = exact, .framing = fake::Framing::kChunked}, exact},
      {"chunked over", {.body = over, .framing = fake::Framing::kChunked}, "", read},
      {"until close over", {.body = over, .framing = fake::Framing::kClose}, "", read},
      {"gzip at the cap", {.body = exact, .gzip = true}, exact},
      {"gzip over", {.body = over, .gzip = true}, "", read},
      {"gzip received at the cap", gzipped(nothingAtTheCap), ""},
      {"gzip received over", gzipped(nothingOver), "", received},
      {"gzip received over, chunked", gzipped(nothingOver, fake::Framing::kChunked), "", received},
      {"gzip received over, until close", gzipped(nothingOver, fake::Framing::kClose), "",
       received},
  };
  for (const Case& c : cases) {
    fake::Service service(answer(c.reply));
    rates::Settings settings = service.Settings();
    settings.bodyLimit = kLimit;
    auto got = fetch(settings);
    // The cause decides, not the wanted body: the 50 empty members are accepted and rightly give
    // an empty string.
    if (c.cause.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text;
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text, "Post \"" + urlOf(service) + "\": " + c.cause) << c.name;
    }
  }
}

TEST(ClientTest, DefaultCapIsSixteenMebibytes) {
  constexpr std::size_t kMiB16 = std::size_t{16} << 20;
  EXPECT_EQ(rates::Settings{}.bodyLimit, kMiB16);
  // 16,777,216 zeros pass and one more fails. They pack to a small fraction of that, so the cap at
  // work is the one on the unpacked body.
  for (std::size_t size : {kMiB16, kMiB16 + 1}) {
    fake::Service service(answer({.body = std::string(size, '0'), .gzip = true}));
    auto got = fetch(service);
    if (size == kMiB16) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->size(), kMiB16);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text,
                "Post \"" + urlOf(service) + "\": reply body exceeds the 16 MiB limit");
    }
  }
}

TEST(ClientTest, GetLatestUsesTheInstalledClient) {
  fake::Service service(answer({.body = "{}"}));
  rates::Settings settings = service.Settings();
  // Port 1 is expected to have no listener, so the refused connection shows that GetLatest used
  // the settings just installed.
  settings.host = "127.0.0.1:1";
  rates::InstallClient(settings);
  auto got = rates::GetLatest();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text,
            "Post \"https://127.0.0.1:1/exchanges/ns/getLatest\": connection refused");
  // The second installation replaces the first. It stays in place after the test, aimed at a
  // service that is gone by then, so a later use of GetLatest needs its own InstallClient.
  rates::InstallClient(service.Settings());
  got = rates::GetLatest();
  ASSERT_TRUE(got) << got.error().text;
  // The body "{}" is not empty but the result is: unlike FetchLatest, GetLatest does not return
  // the raw text.
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(service.Requests().size(), 1u);
}

TEST(ClientTest, DefaultSettingsCarryTheBuildConstants) {
  // The checks look at the shape of the built-in values, not at a particular host or certificate.
  // The roots open with other text ahead of the first certificate, so a reader of them has to look
  // for the BEGIN line.
  rates::Settings settings = rates::DefaultSettings();
  EXPECT_FALSE(settings.host.empty());
  EXPECT_THAT(settings.origin, StartsWith("https://"));
  EXPECT_THAT(std::string(settings.rootsPem), StartsWith("##"));
  EXPECT_THAT(std::string(settings.rootsPem), HasSubstr("-----BEGIN CERTIFICATE-----"));
}

}  // namespace
