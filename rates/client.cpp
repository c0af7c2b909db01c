#include "rates/client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/url.hpp>
#include <exception>
#include <new>
#include <utility>

#include "rates/cause_text.h"
#include "rates/exchange.h"
#include "rates/request.h"
#include "rates/roots.h"
#include "rates/roots_data.h"
#include "rates/tls_context.h"

namespace rates {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace urls = boost::urls;

// The requests of one exchange: the first and at most nine redirects
// followed. The redirect that the last of them answers with is refused; the
// cause counts it with those followed ("stopped after 10 redirects").
constexpr int kMaxRequests = 10;

}  // namespace

struct Client::Tls {
  // The compiled-in bundle was scanned when the program was built; any
  // other text is scanned here. The roots are the context's only anchors:
  // a context they cannot be attached to is not used.
  static std::expected<std::unique_ptr<Tls>, std::string> Make(std::string_view pem) {
    auto ctx = NewTlsContext();
    if (!ctx) return std::unexpected("tls: " + ctx.error());
    auto tls = std::unique_ptr<Tls>(new Tls(pem, std::move(*ctx)));
    X509_STORE* store = SSL_CTX_get_cert_store(tls->context.native_handle());
    if (store == nullptr || !AttachRoots(store, &tls->roots)) {
      ERR_clear_error();
      return std::unexpected("tls: cannot attach the trust anchors");
    }
    return tls;
  }

  RootIndex roots;
  asio::ssl::context context;

 private:
  Tls(std::string_view pem, ossl::SslCtx ctx)
      : roots(IsEmbeddedRoots(pem) ? RootIndex(pem, EmbeddedRootBlocks()) : RootIndex(pem)),
        context(ctx.release()) {}
};

Client::Client(Settings settings) : settings_(std::move(settings)) {}
Client::~Client() = default;

std::expected<std::string, Error> Client::FetchLatest() {
  std::string address = "https://" + settings_.host + std::string(kLatestPath);
  // Whatever is thrown on the way (memory, a library's own limits) ends
  // this exchange with an error, never the process.
  try {
    return fetch(address);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ClientError(address, "out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(ClientError(address, std::string("internal error: ") + e.what()));
  } catch (...) {
    return std::unexpected(ClientError(address, "internal error"));
  }
}

std::expected<std::string, Error> Client::fetch(const std::string& address) {
  urls::url current;
  std::expected<Target, std::string> target = std::unexpected("invalid service address");
  if (auto parsed = urls::parse_uri(address)) {
    current = *parsed;
    target = TargetOf(address);
  }
  if (!target) return std::unexpected(ClientError(address, target.error()));

  // The name is looked up while TLS is set up.
  auto exchange = std::make_unique<Exchange>(settings_);
  exchange->StartLookup(*target);
  if (!tls_) {
    auto made = Tls::Make(settings_.rootsPem);
    if (!made) {
      return std::unexpected(ClientError(address, made.error()));
    }
    tls_ = std::move(*made);
  }

  http::verb method = http::verb::post;
  for (int sent = 1;; ++sent) {
    auto reply = exchange->RoundTrip(*target, method, tls_->context);
    if (!reply) {
      if (reply.error().reading) return std::unexpected(Error{std::move(reply.error().cause)});
      return std::unexpected(ClientError(target->url, reply.error().cause));
    }
    if (reply->location.empty()) return std::move(reply->body);

    urls::url next;
    auto reference = urls::parse_uri_reference(reply->location);
    if (!reference || urls::resolve(current, *reference, next).has_error()) {
      std::string why = reference ? "cannot resolve it" : reference.error().message();
      return std::unexpected(ClientError(
          target->url, "failed to parse Location header " + Quoted(reply->location) + ": " + why));
    }
    if (sent >= kMaxRequests) {
      static_assert(kMaxRequests == 10, "the cause names the bound");
      return std::unexpected(ClientError(next.buffer(), "stopped after 10 redirects"));
    }
    if (next.scheme_id() != urls::scheme::https) {
      return std::unexpected(
          ClientError(next.buffer(), "refusing redirect to a non-HTTPS address"));
    }
    target = RedirectTarget(reply->location, next.buffer());
    if (!target) return std::unexpected(ClientError(next.buffer(), target.error()));
    method = MethodAfter(reply->status, method);
    current = std::move(next);
  }
}

}  // namespace rates
