// The exchange's parts that stand alone: the body sink on canned bytes, and
// connecting by racing the addresses of a name.
#include "rates/exchange.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "rates/body_sink.h"
#include "tests/support/fake_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using tcp = boost::asio::ip::tcp;
using Failure = rates::BodySink::Failure;

constexpr std::size_t kLimit = 1000;

struct Sunk {
  Failure failure = Failure::kNone;
  std::string text;
  std::string body;
};

// `bytes` through a sink with a limit of 1,000 bytes, in pieces of `piece`.
Sunk sink(const std::string& bytes, bool gzip, std::size_t piece) {
  rates::BodySink sink(kLimit);
  sink.start(gzip, std::nullopt);
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size(); at += piece) {
    ok = sink.write(bytes.data() + at, std::min(piece, bytes.size() - at));
  }
  if (ok) ok = sink.finish();
  return {sink.failure(), sink.failureText(), ok ? sink.take() : ""};
}

TEST(BodySink, KeepsGunzipsAndCapsTheBody) {
  const std::string text = std::string(600, 'a') + "end";
  const std::string packed = fake::Gzip(text);
  std::string badCrc = packed;
  badCrc[badCrc.size() - 6] ^= 0x55;
  struct Case {
    const char* name;
    std::string bytes;
    bool gzip;
    Failure failure;
    std::string text;  // the failure's text, or the body
  } cases[] = {
      {"plain", text, false, Failure::kNone, text},
      {"plain at the cap", std::string(kLimit, 'x'), false, Failure::kNone,
       std::string(kLimit, 'x')},
      {"plain over the cap", std::string(kLimit + 1, 'x'), false, Failure::kTooLarge, ""},
      {"gzip", packed, true, Failure::kNone, text},
      {"two gzip members", packed + fake::Gzip("+more"), true, Failure::kNone, text + "+more"},
      {"gzip at the cap", fake::Gzip(std::string(kLimit, 'x')), true, Failure::kNone,
       std::string(kLimit, 'x')},
      {"gzip unpacking past the cap", fake::Gzip(std::string(100 * kLimit, 'x')), true,
       Failure::kTooLarge, ""},
      {"gzip cut short", packed.substr(0, packed.size() / 2), true, Failure::kTruncated,
       "unexpected EOF"},
      {"gzip with a bad checksum", badCrc, true, Failure::kCorrupt, "gzip: incorrect data check"},
      {"not gzip at all", text, true, Failure::kCorrupt, "gzip: incorrect header check"},
      {"gzip then other bytes", packed + "trailing", true, Failure::kCorrupt,
       "gzip: incorrect header check"},
      {"empty gzip body", "", true, Failure::kNone, ""},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      Sunk got = sink(c.bytes, c.gzip, piece);
      EXPECT_EQ(got.failure, c.failure) << c.name << ", pieces of " << piece;
      EXPECT_EQ(c.failure == Failure::kNone ? got.body : got.text, c.text)
          << c.name << ", pieces of " << piece;
    }
  }
}

TEST(BodySink, StartsAfreshForEachBody) {
  rates::BodySink sink(kLimit);
  sink.start(true, std::nullopt);
  const std::string packed = fake::Gzip("first");
  ASSERT_TRUE(sink.write(packed.data(), packed.size() / 2));
  sink.start(false, 5);
  ASSERT_TRUE(sink.write("plain", 5));
  ASSERT_TRUE(sink.finish());
  EXPECT_EQ(sink.take(), "plain");
}

tcp::endpoint v4(unsigned short port) {
  return {boost::asio::ip::make_address("127.0.0.1"), port};
}
tcp::endpoint v6(unsigned short port) {
  return {boost::asio::ip::make_address("::1"), port};
}

TEST(ConnectOrder, FamiliesTakeTurnsAfterTheFirst) {
  EXPECT_EQ(rates::ConnectOrder({v6(1), v6(2), v6(3), v4(4), v4(5)}),
            (std::vector<tcp::endpoint>{v6(1), v4(4), v6(2), v4(5), v6(3)}));
  EXPECT_EQ(rates::ConnectOrder({v4(1), v6(2), v4(3)}),
            (std::vector<tcp::endpoint>{v4(1), v6(2), v4(3)}));
  EXPECT_EQ(rates::ConnectOrder({v4(1), v4(2)}), (std::vector<tcp::endpoint>{v4(1), v4(2)}));
  EXPECT_EQ(rates::ConnectOrder({}), std::vector<tcp::endpoint>{});
}

// A listening socket on `address`; with `filled` its accept queue is full,
// so that the system leaves further connection requests unanswered, as a
// black-holed route does.
class Listener {
 public:
  Listener(int family, const char* address, unsigned short port, bool filled) {
    fd_ = socket(family, SOCK_STREAM, 0);
    sockaddr_storage storage{};
    socklen_t size;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      inet_pton(AF_INET6, address, &a->sin6_addr);
      int only = 1;
      setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
      size = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      inet_pton(AF_INET, address, &a->sin_addr);
      size = sizeof *a;
    }
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&storage), size) == 0 && listen(fd_, 0) == 0;
    socklen_t length = sizeof storage;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    for (int i = 0; filled && ok_ && i < 4; ++i) {
      int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK, 0);
      // Non-blocking: the request only has to take a place in the queue.
      (void)connect(fd, reinterpret_cast<sockaddr*>(&storage), size);
      fillers_.push_back(fd);
    }
  }
  ~Listener() {
    for (int fd : fillers_) close(fd);
    close(fd_);
  }
  bool ok() const { return ok_; }
  unsigned short port() const { return port_; }

  // True when a further connection request stays unanswered for `wait`.
  bool blackHoled(std::chrono::milliseconds wait) const {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port_);
    inet_pton(AF_INET6, "::1", &a.sin6_addr);
    (void)connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);  // in progress; poll tells
    pollfd p{fd, POLLOUT, 0};
    const bool answered = poll(&p, 1, static_cast<int>(wait.count())) > 0;
    close(fd);
    return !answered;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  unsigned short port_ = 0;
  std::vector<int> fillers_;
};

TEST(ConnectFirst, AnUnansweredFirstAddressDoesNotHoldUpTheNext) {
  Listener working(AF_INET, "127.0.0.1", 0, false);
  ASSERT_TRUE(working.ok());
  Listener silent(AF_INET6, "::1", working.port(), true);
  if (!silent.ok() || !silent.blackHoled(std::chrono::milliseconds(300))) {
    GTEST_SKIP() << "no IPv6 loopback, or its full queue still answers, on this machine";
  }
  boost::asio::io_context io;
  const auto start = Clock::now();
  auto got = rates::ConnectFirst(io, {v6(working.port()), v4(working.port())},
                                 start + std::chrono::seconds(10), rates::kConnectStagger);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->remote_endpoint(), v4(working.port()));
  EXPECT_GE(took, rates::kConnectStagger);
  EXPECT_LT(took, std::chrono::seconds(1));
}

// A port on 127.0.0.1 that nothing listens on.
unsigned short closedPort() {
  Listener gone(AF_INET, "127.0.0.1", 0, false);
  return gone.port();
}

TEST(ConnectFirst, WhenEveryAddressFailsTheLastCauseIsGiven) {
  boost::asio::io_context io;
  auto got = rates::ConnectFirst(io, {v4(closedPort()), v4(closedPort())},
                                 Clock::now() + std::chrono::seconds(10), rates::kConnectStagger);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), boost::asio::error::connection_refused);
}

TEST(ConnectFirst, TheLimitEndsAnUnansweredRace) {
  Listener silent(AF_INET6, "::1", 0, true);
  if (!silent.ok() || !silent.blackHoled(std::chrono::milliseconds(300))) {
    GTEST_SKIP() << "no IPv6 loopback, or its full queue still answers, on this machine";
  }
  boost::asio::io_context io;
  auto got =
      rates::ConnectFirst(io, {v6(silent.port()), v6(silent.port())},
                          Clock::now() + std::chrono::milliseconds(600), rates::kConnectStagger);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), boost::beast::error::timeout);
}

}  // namespace
