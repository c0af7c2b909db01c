// An OpenSSL call whose status is dropped.
// lint-expects: bugprone-unused-return-value
struct ssl_st;
// NOLINTNEXTLINE(readability-identifier-naming): OpenSSL's name
extern "C" int SSL_set_fd(ssl_st* ssl, int fd);

namespace rates {

void Attach(ssl_st* ssl, int fd) {
  SSL_set_fd(ssl, fd);
}

}  // namespace rates
