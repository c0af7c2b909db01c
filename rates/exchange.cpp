#include "rates/exchange.h"

#include <openssl/err.h>

#include <algorithm>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "rates/body_sink.h"
#include "rates/cause_text.h"
#include "rates/reply_parser.h"
#include "rates/tls_context.h"

namespace rates {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMaxInformational = 5;
// What is buffered of the connection at most: a head at its limit and one
// read beyond.
constexpr std::size_t kBufferLimit = kHeadLimit + (std::size_t{64} << 10);

}  // namespace

std::vector<tcp::endpoint> ConnectOrder(const std::vector<tcp::endpoint>& resolved) {
  // The first address's family leads; then the families take turns, each
  // in the resolver's order.
  std::vector<tcp::endpoint> first, other;
  for (const tcp::endpoint& e : resolved) {
    (e.protocol() == resolved.front().protocol() ? first : other).push_back(e);
  }
  std::vector<tcp::endpoint> order;
  order.reserve(resolved.size());
  for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
    if (i < first.size()) order.push_back(first[i]);
    if (i < other.size()) order.push_back(other[i]);
  }
  return order;
}

namespace {

// Connection attempts racing one another: the next starts when the one
// before has failed or has not connected within the stagger, the first to
// connect wins and the others are closed. Lives as long as any attempt's
// handler may still run.
struct Race : std::enable_shared_from_this<Race> {
  Race(asio::io_context& context, std::vector<tcp::endpoint> endpoints, Clock::duration delay)
      : io(context), order(std::move(endpoints)), stagger(delay), timer(context) {}

  void StartNext() {
    while (next < order.size()) {
      const std::size_t i = next++;
      auto socket = std::make_unique<tcp::socket>(io);
      beast::error_code ec;
      (void)socket->open(order[i].protocol(), ec);
      if (ec) {  // this family cannot be used here: on to the next address
        lastError = ec;
        continue;
      }
      sockets.push_back(std::move(socket));
      ++pending;
      sockets.back()->async_connect(order[i], [self = shared_from_this(), at = sockets.size() - 1](
                                                  beast::error_code e) { self->Done(at, e); });
      if (next < order.size()) {
        timer.expires_after(stagger);
        timer.async_wait([self = shared_from_this()](beast::error_code e) {
          if (!e && self->winner < 0) self->StartNext();
        });
      }
      return;
    }
  }

  void Done(std::size_t at, beast::error_code ec) {
    --pending;
    if (winner >= 0) return;
    if (!ec) {
      winner = static_cast<int>(at);
      timer.cancel();
      for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (static_cast<int>(i) != winner) CloseQuietly(*sockets[i]);
      }
      return;
    }
    if (ec == asio::error::operation_aborted) return;
    lastError = ec;
    timer.cancel();
    StartNext();  // a failure starts the next attempt at once
  }

  bool Finished() const { return winner >= 0 || (pending == 0 && next >= order.size()); }

  void Abandon() {
    timer.cancel();
    for (auto& socket : sockets) CloseQuietly(*socket);
  }

  static void CloseQuietly(tcp::socket& socket) {
    beast::error_code ignored;
    (void)socket.close(ignored);
  }

  asio::io_context& io;
  std::vector<tcp::endpoint> order;
  Clock::duration stagger;
  asio::steady_timer timer;
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  std::size_t next = 0;
  int pending = 0;
  int winner = -1;
  beast::error_code lastError = asio::error::host_not_found;
};

}  // namespace

std::expected<tcp::socket, beast::error_code> ConnectFirst(
    asio::io_context& io, const std::vector<tcp::endpoint>& resolved, Clock::time_point by,
    Clock::duration stagger) {
  auto race = std::make_shared<Race>(io, ConnectOrder(resolved), stagger);
  asio::steady_timer limit(io, by);
  bool timedOut = false;
  limit.async_wait([&timedOut](beast::error_code e) { timedOut = !e; });
  race->StartNext();
  io.restart();
  while (!race->Finished() && !timedOut && io.run_one() > 0) {
  }
  limit.cancel();
  if (race->winner < 0) {
    race->Abandon();
    // Let the closed attempts' handlers run, so nothing of the race is left
    // queued behind.
    io.restart();
    while (io.poll() > 0) {
    }
    if (timedOut) return std::unexpected(beast::error_code(beast::error::timeout));
    return std::unexpected(race->lastError);
  }
  tcp::socket won = std::move(*race->sockets[static_cast<std::size_t>(race->winner)]);
  io.restart();
  while (io.poll() > 0) {
  }
  return won;
}

// The exchange's loop as its name lookups see it: gone once the exchange
// is, so that a lookup that outlives it wakes nothing. The mutex also
// guards what each lookup found.
struct LookupLink {
  std::mutex mutex;
  asio::io_context* io = nullptr;
};

struct Exchange::Impl {
  Impl(const Settings& settings)
      : settings_(settings), deadline_(Clock::now() + settings.exchangeTimeout) {
    link_->io = &io_;
  }
  ~Impl() {
    const std::lock_guard<std::mutex> lock(link_->mutex);
    link_->io = nullptr;
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // A name lookup started ahead of the connection, and what it found (under
  // the link's mutex once its thread runs).
  struct Lookup {
    std::string host, port;
    Clock::time_point by;
    bool resolved = false;
    beast::error_code ec;
    tcp::resolver::results_type results;
  };

  // The C library's lookup blocks and cannot be interrupted, so it runs on a
  // thread of its own that ends with it and is never waited for: a lookup
  // past the limit is left behind, and none holds the process at its end.
  // It is the lookup the resolver's own thread makes (the same hints, the
  // same errors). Its result is left in the lookup, and the loop is woken
  // by being stopped, which allocates nothing and so cannot fail.
  void StartLookup(const Target& target) {
    if (target.hostIsIp) return;  // an address: nothing to look up
    lookup_ = std::make_shared<Lookup>();
    lookup_->host = target.host;
    lookup_->port = target.port;
    lookup_->by = std::min(Clock::now() + settings_.connectTimeout, deadline_);
    try {
      std::thread(LookUp, link_, lookup_).detach();
    } catch (const std::system_error& e) {
      lookup_->ec = e.code();
      lookup_->resolved = true;
    }
  }

  // Runs on the lookup's thread; nothing thrown leaves it. Of `lookup` it
  // reads `host` and `port`, which nobody changes.
  static void LookUp(const std::shared_ptr<LookupLink>& link,
                     const std::shared_ptr<Lookup>& lookup) noexcept {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    beast::error_code ec;
    (void)asio::detail::socket_ops::getaddrinfo(lookup->host.c_str(), lookup->port.c_str(), hints,
                                                &found, ec);
    tcp::resolver::results_type results;
    try {
      if (!ec && found != nullptr) {
        results = tcp::resolver::results_type::create(found, lookup->host, lookup->port);
      }
    } catch (const std::bad_alloc&) {
      ec = asio::error::no_memory;
    }
    if (found != nullptr) asio::detail::socket_ops::freeaddrinfo(found);
    const std::lock_guard<std::mutex> lock(link->mutex);
    lookup->ec = ec;
    lookup->results = std::move(results);
    lookup->resolved = true;
    if (link->io != nullptr) link->io->stop();
  }

  bool Resolved(const Lookup& lookup) const {
    const std::lock_guard<std::mutex> lock(link_->mutex);
    return lookup.resolved;
  }

  std::expected<Reply, Failure> RoundTrip(const Target& target, http::verb method,
                                          asio::ssl::context& tls) {
    std::vector<tcp::endpoint> endpoints;
    auto connectBy = std::min(Clock::now() + settings_.connectTimeout, deadline_);
    if (auto failure = Resolve(target, endpoints, connectBy)) return std::unexpected(*failure);

    auto socket = ConnectFirst(io_, endpoints, connectBy, kConnectStagger);
    if (!socket && socket.error() == beast::error::timeout) {
      return Fail(connectBy < deadline_ ? ConnectLimit() : WholeLimit());
    }
    if (!socket) return Fail(ConnectCause(socket.error()));

    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(*socket)), tls);
    auto& tcpStream = beast::get_lowest_layer(stream);
    beast::error_code ec;

    SSL* ssl = stream.native_handle();
    if (auto failure = PrepareVerification(ssl, target.host, target.hostIsIp))
      return Fail(*failure);
    TlsNote note{.host = target.host,
                 .hostIsIp = target.hostIsIp,
                 .records = records_,
                 .received = received_};
    if (!AttachTlsNote(ssl, &note)) return Fail("tls: cannot attach the connection's record");
    // The note is the connection's until the round trip ends, whichever way.
    Watch watch(*this, ssl, note, tcpStream.socket());
    tcpStream.expires_at(deadline_);
    ERR_clear_error();
    Run([&](auto done) { stream.async_handshake(asio::ssl::stream_base::client, done); }, ec);
    if (ec == beast::error::timeout) return Fail(WholeLimit());
    if (!note.failure.empty()) return Fail("tls: failed to verify certificate: " + note.failure);
    if (MustStop(note)) return Fail(StopCause(note));
    if (ec) return Fail(TlsCause(ec));
    ERR_clear_error();

    http::request<http::empty_body> request{method, target.path, 11};
    FillHead(request, target, method, settings_.origin);
    Run(
        [&](auto done) {
          http::async_write(stream, request, [done](beast::error_code e, std::size_t) { done(e); });
        },
        ec);
    if (ec == beast::error::timeout) return Fail(WholeLimit());
    if (ec) return Fail("write: " + LowerFirst(ec.message()));

    BodySink sink(settings_.bodyLimit);
    beast::flat_buffer buffer(kBufferLimit);
    std::optional<ReplyParser> parser;
    std::size_t nonBody = 0;  // of the informational replies and the reply
    for (int informational = 0;; ++informational) {
      parser.emplace(sink, settings_.bodyLimit, nonBody);
      Read(stream, buffer, *parser, true, ec);
      if (MustStop(note)) return Fail(StopCause(note));
      if (ec == beast::error::timeout) return Fail(WholeLimit());
      if (!parser->LimitCause().empty()) return Fail(parser->LimitCause());
      if (ec == http::error::body_limit) return Fail(SizeLimit(parser->Gzip()));
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return Fail(ReplyParser::HeadLimitCause());
      }
      if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
        return Fail("server closed the connection before a complete reply head");
      }
      if (ec.category() == http::make_error_code(http::error::end_of_stream).category()) {
        return Fail("malformed HTTP response: " + ec.message());
      }
      if (ec) return Fail("read: " + LowerFirst(ec.message()));
      unsigned status = parser->Status();
      if (status < 100 || status >= 200 || status == 101) break;
      if (informational + 1 >= kMaxInformational)
        return Fail("too many 1xx informational responses");
    }

    Reply reply;
    reply.status = parser->Status();
    const auto& location = parser->Location();
    if (IsRedirect(reply.status) && location && !location->empty()) {
      reply.location = *location;
      return reply;
    }

    parser->eager(true);
    Read(stream, buffer, *parser, false, ec);
    if (MustStop(note)) return Fail(StopCause(note));
    if (!parser->LimitCause().empty()) return Fail(parser->LimitCause());
    if (ec == http::error::buffer_overflow) return Fail(ReplyParser::HeadLimitCause());
    if (sink.FailureKind() == BodySink::Failure::kTooLarge) return Fail(SizeLimit(false));
    if (ec == http::error::body_limit) return Fail(SizeLimit(parser->Gzip()));
    if (ec == beast::error::timeout) return Fail(WholeLimit());
    if (sink.FailureKind() != BodySink::Failure::kNone) return ReadFail(sink.FailureText());
    if (ec == http::error::partial_message || ec == http::error::end_of_stream) {
      return ReadFail("unexpected EOF");
    }
    if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) {
      return ReadFail("malformed chunked encoding");
    }
    if (ec) return ReadFail("read: " + LowerFirst(ec.message()));
    if (!sink.Finish()) return ReadFail(sink.FailureText());
    reply.body = sink.Take();
    return reply;
  }

  static std::unexpected<Failure> Fail(std::string cause) {
    return std::unexpected(Failure{std::move(cause), false});
  }
  static std::unexpected<Failure> ReadFail(std::string cause) {
    return std::unexpected(Failure{std::move(cause), true});
  }

  std::string ConnectLimit() const {
    return "connection not established within the " + DurationText(settings_.connectTimeout) +
           " limit";
  }
  std::string WholeLimit() const {
    return "exchange not finished within the " + DurationText(settings_.exchangeTimeout) + " limit";
  }
  // The body as read or, gzip-encoded, as received: each is held to the cap.
  std::string SizeLimit(bool compressed) const {
    return std::string(compressed ? "compressed " : "") + "reply body exceeds the " +
           SizeText(settings_.bodyLimit) + " limit";
  }

  // Starts one asynchronous operation and runs the loop until it completes.
  // When the server of the connection watched asks to renegotiate, or has
  // sent more than the exchange may receive, the connection is closed at
  // once: the operation ends then, rather than wait for whatever the server
  // sends or does not send next, or work through all it has sent.
  template <class Start>
  void Run(Start start, beast::error_code& ec) {
    std::optional<beast::error_code> result;
    start([&result](beast::error_code e) { result = e; });
    io_.restart();
    while (!result && io_.run_one() > 0) {
      if (!result && watched_ != nullptr && MustStop(watched_->note) &&
          watched_->socket.is_open()) {
        beast::error_code ignored;
        (void)watched_->socket.close(ignored);
      }
    }
    ec = result.value_or(asio::error::operation_aborted);
  }

  // A connection's TLS note and socket, watched by `run` while the round
  // trip lasts; the note is detached when it ends, and what it counted is
  // the exchange's.
  struct Watch {
    Watch(Impl& owner, SSL* connection, const TlsNote& counted, tcp::socket& watched)
        : impl(owner), ssl(connection), note(counted), socket(watched) {
      impl.watched_ = this;
    }
    ~Watch() {
      impl.watched_ = nullptr;
      DetachTlsNote(ssl);
      impl.records_ = note.records;
      impl.received_ = note.received;
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    Impl& impl;
    SSL* ssl;
    const TlsNote& note;
    tcp::socket& socket;
  };

  // Reads from `stream` into `buffer` and parses until the reply head
  // (`headOnly`) or the whole reply is in. The head is parsed only when
  // whole (`ReplyParser::readyHead`). The buffer's own limit bounds every
  // line that must be whole before it can be parsed (the head, a chunk line,
  // the trailers); the parser bounds all the rest.
  template <class Stream>
  void Read(Stream& stream, beast::flat_buffer& buffer, ReplyParser& parser, bool headOnly,
            beast::error_code& ec) {
    ec = {};
    for (;;) {
      if (headOnly ? parser.is_header_done() : parser.is_done()) return;
      const ReplyParser::Head head =
          buffer.size() > 0 ? parser.ReadyHead(buffer) : ReplyParser::Head::kMore;
      if (head == ReplyParser::Head::kOverLimit) {
        ec = http::error::header_limit;
        return;
      }
      if (head == ReplyParser::Head::kReady) {
        std::size_t used = parser.Feed(buffer, ec);
        buffer.consume(used);
        if (!parser.Account(used)) {
          ec = http::error::header_limit;
          return;
        }
        if (ec && ec != http::error::need_more) return;
        bool progressed = !ec && used > 0;
        ec = {};
        if (progressed) continue;
      }
      if (buffer.size() >= buffer.max_size()) {
        ec = http::error::buffer_overflow;
        return;
      }
      std::size_t room = std::min<std::size_t>(buffer.max_size() - buffer.size(), 65536);
      auto space = buffer.prepare(room);
      std::size_t got = 0;
      Run(
          [&](auto done) {
            stream.async_read_some(space, [done, &got](beast::error_code e, std::size_t n) {
              got = n;
              done(e);
            });
          },
          ec);
      buffer.commit(got);
      if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
        // The peer closed, with or without a TLS close_notify: the end of a
        // body that runs until the connection closes, a cut otherwise.
        if (!parser.got_some()) {
          ec = http::error::end_of_stream;
          return;
        }
        ec = {};
        parser.put_eof(ec);
        return;
      }
      if (ec) return;
    }
  }

  // The addresses of `target`: the literal itself, or what the lookup
  // started ahead (`startLookup`) or now finds, by `by` at the latest.
  std::optional<Failure> Resolve(const Target& target, std::vector<tcp::endpoint>& endpoints,
                                 Clock::time_point by) {
    beast::error_code ec;
    if (target.hostIsIp) {
      // Both were checked when the target was made: an address, a port of 1
      // to 65535.
      endpoints = {tcp::endpoint(asio::ip::make_address(target.host, ec),
                                 static_cast<unsigned short>(std::stoul(target.port)))};
      return std::nullopt;
    }
    if (!lookup_ || lookup_->host != target.host || lookup_->port != target.port) {
      StartLookup(target);
    } else {
      by = std::min(by, lookup_->by);
    }
    std::shared_ptr<Lookup> lookup = std::move(lookup_);
    asio::steady_timer timer(io_, by);
    bool timedOut = false;
    timer.async_wait([&timedOut](beast::error_code e) { timedOut = !e; });
    // A stop comes from the lookup's thread once it has found what it found,
    // to end a wait for it: one that comes before the wait is cleared here.
    io_.restart();
    while (!Resolved(*lookup) && !timedOut && io_.run_one() > 0) {
    }
    if (!Resolved(*lookup)) {
      // The lookup's thread is left to end by itself.
      return Failure{by < deadline_ ? ConnectLimit() : WholeLimit(), false};
    }
    timer.cancel();
    io_.restart();
    while (io_.poll_one() > 0) {
    }
    tcp::resolver::results_type results;
    {
      const std::lock_guard<std::mutex> lock(link_->mutex);
      ec = lookup->ec;
      results = std::move(lookup->results);
    }
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    if (!ec && endpoints.empty()) ec = asio::error::host_not_found;
    if (!ec) return std::nullopt;
    if (ec == asio::error::host_not_found || ec == asio::error::no_data) {
      return Failure{"no such host", false};
    }
    return Failure{"lookup " + target.host + ": " + LowerFirst(ec.message()), false};
  }

  static std::string ConnectCause(const beast::error_code& ec) {
    if (ec == asio::error::connection_refused) return "connection refused";
    return "connect: " + LowerFirst(ec.message());
  }

  static std::string TlsCause(const beast::error_code& ec) {
    if (ec.category() == asio::error::get_ssl_category()) {
      const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
      return std::string("tls: ") + (reason != nullptr ? reason : "handshake failed");
    }
    if (ec == asio::ssl::error::stream_truncated || ec == asio::error::eof) {
      return "tls: connection closed during the handshake";
    }
    return "tls: " + LowerFirst(ec.message());
  }

  const Settings& settings_;
  Clock::time_point deadline_;
  asio::io_context io_{1};
  std::shared_ptr<LookupLink> link_ = std::make_shared<LookupLink>();
  std::shared_ptr<Lookup> lookup_;
  Watch* watched_ = nullptr;
  // TLS records and their bytes received over the exchange's connections
  // that have ended.
  std::uint64_t records_ = 0;
  std::uint64_t received_ = 0;
};

Exchange::Exchange(const Settings& settings) : impl_(std::make_unique<Impl>(settings)) {}
Exchange::~Exchange() = default;

void Exchange::StartLookup(const Target& target) {
  impl_->StartLookup(target);
}

std::expected<Reply, Failure> Exchange::RoundTrip(const Target& target, http::verb method,
                                                  asio::ssl::context& tls) {
  return impl_->RoundTrip(target, method, tls);
}

}  // namespace rates
