// An OpenSSL setter that is a macro, its failure dropped. clang-tidy sees the
// call it expands to, but not under a cast to void, which it takes as meant.
// lint-expects: unchecked-macro-setter bugprone-unused-return-value
struct ssl_ctx_st;
// NOLINTNEXTLINE(readability-identifier-naming): OpenSSL's name
extern "C" long SSL_CTX_ctrl(ssl_ctx_st* ctx, int cmd, long larg, void* parg);
// NOLINTNEXTLINE(readability-identifier-naming): OpenSSL's name
#define SSL_CTX_set_min_proto_version(ctx, version) SSL_CTX_ctrl(ctx, 123, version, nullptr)

namespace rates {

void Configure(ssl_ctx_st* ctx) {
  SSL_CTX_set_min_proto_version(ctx, 0x0303);
  (void)SSL_CTX_set_min_proto_version(ctx, 0x0303);
}

}  // namespace rates
