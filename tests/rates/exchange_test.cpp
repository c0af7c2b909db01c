// The exchange's parts that stand alone: the body sink and the reading of a
// reply's fields on canned bytes, and connecting by racing the addresses of a
// name.
#include "rates/exchange.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rates/body_sink.h"
#include "rates/reply_parser.h"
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
  sink.Start(gzip, std::nullopt);
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size(); at += piece) {
    ok = sink.Write(bytes.data() + at, std::min(piece, bytes.size() - at));
  }
  if (ok) ok = sink.Finish();
  return {sink.FailureKind(), sink.FailureText(), ok ? sink.Take() : ""};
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
  sink.Start(true, std::nullopt);
  const std::string packed = fake::Gzip("first");
  ASSERT_TRUE(sink.Write(packed.data(), packed.size() / 2));
  sink.Start(false, 5);
  ASSERT_TRUE(sink.Write("plain", 5));
  ASSERT_TRUE(sink.Finish());
  EXPECT_EQ(sink.Take(), "plain");
}

using Section = rates::FieldSection::State;

struct Scanned {
  Section state;
  std::string section;  // unfolded, when done
};

// `bytes` scanned as a reply head (or trailers), arriving `piece` bytes at
// a time, then unfolded.
Scanned scanHead(std::string bytes, std::size_t piece, bool statusLine = true) {
  rates::FieldSection section(statusLine);
  Section state = Section::kMore;
  for (std::size_t size = std::min(piece, bytes.size());;
       size = std::min(size + piece, bytes.size())) {
    state = section.Scan(bytes.data(), size);
    if (state != Section::kMore || size == bytes.size()) break;
  }
  if (state != Section::kDone) return {state, ""};
  if (!statusLine) {
    section.BlankFolds(bytes.data());
    return {state, bytes.substr(0, section.end())};
  }
  const std::size_t start = section.Unfold(bytes.data());
  return {state, bytes.substr(start, section.end() - start)};
}

// A field line of `size` bytes in all: "X:", `blanks` blanks, a value, CR LF.
std::string fieldLine(std::size_t size, std::size_t blanks = 0) {
  return "X:" + std::string(blanks, ' ') + std::string(size - 4 - blanks, 'v') + "\r\n";
}

// A head's fields are counted whole, blanks and continuation lines included,
// up to 64 KiB each, and a field continued over several lines (obs-fold)
// becomes one line, each fold with the blanks around it one blank. The
// result is the same whatever pieces the head comes in.
TEST(FieldSection, CountsEachFieldWholeAndUnfoldsIt) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string end = "\r\n";
  const std::string blanks(100'000, ' ');
  struct Case {
    const char* name;
    std::string head;
    Section state;
    std::string section{};  // as unfolded; empty: the head itself
    bool statusLine = true;
  } cases[] = {
      {"fields", ok + "A: b\r\nC:d\r\n" + end + "body", Section::kDone,
       ok + "A: b\r\nC:d\r\n" + end},
      {"no field", "HTTP/1.1 204 No Content\r\n" + end, Section::kDone},
      {"not whole yet", ok + "A: b\r\n", Section::kMore},
      {"a line feed alone ends no line", ok + "A: b\nc\r\n" + end, Section::kDone},
      {"a field of 64 KiB", ok + fieldLine(65'536) + end, Section::kDone},
      {"a field of 64 KiB with blanks", ok + fieldLine(65'536, 1) + end, Section::kDone},
      {"one byte more", ok + fieldLine(65'537) + end, Section::kFieldTooLong},
      {"one byte more with blanks", ok + fieldLine(65'537, 2) + end, Section::kFieldTooLong},
      {"blanks around a short value", ok + "X-Big:" + blanks + "0123456789" + blanks + "\r\n" + end,
       Section::kFieldTooLong},
      {"tabs", ok + "X:" + std::string(200'000, '\t') + "\r\n" + end, Section::kFieldTooLong},
      {"a field too long before its end has come", ok + "X:" + blanks, Section::kFieldTooLong},
      {"a long status line is no field", "HTTP/1.1 200 " + blanks + "\r\n" + end, Section::kDone},
      {"folded", ok + "A: x \r\n \t y\r\nB:\r\n z\r\nC: w\r\n" + end, Section::kDone,
       ok + "A: x y\r\nB: z\r\nC: w\r\n" + end},
      {"folded over an empty continuation", ok + "A: x\r\n \r\n  y\r\n" + end, Section::kDone,
       ok + "A: x y\r\n" + end},
      {"folded to 64 KiB", ok + fieldLine(30'000) + " " + fieldLine(35'535) + end, Section::kDone,
       ok + fieldLine(30'000).substr(0, 29'998) + " X:" + fieldLine(35'535).substr(2) + end},
      {"folded past 64 KiB", ok + fieldLine(30'000) + " " + fieldLine(35'536) + end,
       Section::kFieldTooLong},
      {"a blank after the status line folds nothing", ok + " X: y\r\n" + end, Section::kDone},
      {"trailers", "X: a\r\n b\r\n" + end + "next", Section::kDone, "X: a   b\r\n" + end, false},
      {"no trailer", end + "next", Section::kDone, end, false},
      {"a trailer too long", fieldLine(65'537) + end, Section::kFieldTooLong, "", false},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      if (piece == 1 && c.head.size() > 10'000) continue;  // bytes one by one: the short ones
      const Scanned got = scanHead(c.head, piece, c.statusLine);
      EXPECT_EQ(got.state, c.state) << c.name << ", pieces of " << piece;
      if (c.state != Section::kDone) continue;
      EXPECT_EQ(got.section, c.section.empty() ? c.head : c.section)
          << c.name << ", pieces of " << piece;
    }
  }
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
    for (int fd : accepted_) close(fd);
    close(fd_);
  }
  bool Ok() const { return ok_; }
  unsigned short Port() const { return port_; }

  // Accepts every connection waiting in the queue, which makes room there
  // for the requests the system has left unanswered when they come again.
  void AcceptWaiting() {
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      const int fd = accept(fd_, nullptr, nullptr);
      if (fd < 0) return;
      accepted_.push_back(fd);
    }
  }

  // True when a further connection request stays unanswered for `wait`.
  bool BlackHoled(std::chrono::milliseconds wait) const {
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
  std::vector<int> accepted_;
};

// Two addresses raced: the attempt that connects wins, whether it started
// first or last, and an address that does not answer holds up no other.
TEST(ConnectFirst, TheAttemptThatConnectsWins) {
  enum class Answer {
    kAtOnce,  // 127.0.0.1, listening
    kNever,   // ::1, its queue full for good
    // ::1, its queue full until after the next attempt has started: the
    // system answers the request when it comes again (a second later)
    kLate,
  };
  struct Case {
    const char* name;
    Answer first, second;
    std::size_t winner;
    Clock::duration within;
  } cases[] = {
      {"an unanswered first address", Answer::kNever, Answer::kAtOnce, 1, std::chrono::seconds(1)},
      {"a first address answering after the second attempt started", Answer::kLate, Answer::kNever,
       0, std::chrono::seconds(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Listener>> listeners;
    std::vector<tcp::endpoint> addresses;
    for (const Answer answer : {c.first, c.second}) {
      if (answer == Answer::kAtOnce) {
        listeners.push_back(std::make_unique<Listener>(AF_INET, "127.0.0.1", 0, false));
        ASSERT_TRUE(listeners.back()->Ok());
        addresses.push_back(v4(listeners.back()->Port()));
        continue;
      }
      listeners.push_back(std::make_unique<Listener>(AF_INET6, "::1", 0, true));
      if (!listeners.back()->Ok() ||
          !listeners.back()->BlackHoled(std::chrono::milliseconds(300))) {
        GTEST_SKIP() << "no IPv6 loopback, or its full queue still answers, on this machine";
      }
      addresses.push_back(v6(listeners.back()->Port()));
    }
    std::atomic<bool> raced = false;
    std::thread opener;
    if (c.first == Answer::kLate) {
      opener = std::thread([&raced, &late = *listeners[0]] {
        std::this_thread::sleep_for(rates::kConnectStagger + std::chrono::milliseconds(150));
        for (; !raced; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
          late.AcceptWaiting();
        }
      });
    }
    boost::asio::io_context io;
    const auto start = Clock::now();
    auto got = rates::ConnectFirst(io, addresses, start + std::chrono::seconds(10),
                                   rates::kConnectStagger);
    const auto took = Clock::now() - start;
    raced = true;
    if (opener.joinable()) opener.join();
    ASSERT_TRUE(got) << got.error().message();
    boost::system::error_code ec;
    EXPECT_EQ(got->remote_endpoint(ec), addresses[c.winner]) << ec.message();
    EXPECT_GE(took, rates::kConnectStagger);
    EXPECT_LT(took, c.within);
  }
}

// A port on 127.0.0.1 that nothing listens on.
unsigned short closedPort() {
  Listener gone(AF_INET, "127.0.0.1", 0, false);
  return gone.Port();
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
  if (!silent.Ok() || !silent.BlackHoled(std::chrono::milliseconds(300))) {
    GTEST_SKIP() << "no IPv6 loopback, or its full queue still answers, on this machine";
  }
  boost::asio::io_context io;
  auto got =
      rates::ConnectFirst(io, {v6(silent.Port()), v6(silent.Port())},
                          Clock::now() + std::chrono::milliseconds(600), rates::kConnectStagger);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), boost::beast::error::timeout);
}

}  // namespace
