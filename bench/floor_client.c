/* The least a process can do for the program's exchange, as the floor its whole runs are
 * measured against (bench/floor.sh):
 *
 *   floor_client <host> <port> <CA file>
 *
 * looks the host up, connects to the first address that answers, makes the TLS handshake with
 * the program's settings (TLS 1.2 to 1.3, the same key-exchange groups and suites, no
 * renegotiation, the machine's OpenSSL configuration not read) trusting only <CA file>, sends
 * the program's request head byte for byte, and writes the reply's body to standard output.
 * Nothing else: no Happy Eyeballs, no time limits, no decoding, no table. The reply's framing
 * is read as the local service sends it (Content-Length, else up to the close). Exits 1 on any
 * failure, with a line on standard error. */
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kBodyLimit = 16 << 20, kHeadLimit = 64 << 10 };

static int fail(const char* what) {
  fprintf(stderr, "floor_client: %s\n", what);
  ERR_print_errors_fp(stderr);
  return 1;
}

static int connectByName(const char* host, const char* port) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  struct addrinfo* found = NULL;
  if (getaddrinfo(host, port, &hints, &found) != 0) return -1;
  int fd = -1;
  for (const struct addrinfo* a = found; a != NULL && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

static SSL_CTX* newContext(const char* caFile) {
  if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, NULL) != 1) {
    return NULL;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == NULL) return NULL;
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set1_groups_list(ctx, "*X25519MLKEM768:*X25519:P-256:P-384:P-521") != 1 ||
      SSL_CTX_set_cipher_list(ctx, "DEFAULT:!kDHE") != 1 ||
      SSL_CTX_load_verify_file(ctx, caFile) != 1) {
    SSL_CTX_free(ctx);
    return NULL;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
  (void)SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  return ctx;
}

/* The program's head (rates/request.cpp, FillHead), fields in its order. */
static int formatHead(char* out, size_t size, const char* host, const char* port) {
  return snprintf(
      out, size,
      "POST /exchanges/ns/getLatest HTTP/1.1\r\n"
      "Host: %s%s%s\r\n"
      "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
      "Gecko) Chrome/116.0.0.0 Safari/537.36 Edg/116.0.1938.76\r\n"
      "Content-Length: 0\r\n"
      "Accept: */*\r\n"
      "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6\r\n"
      "Connection: keep-alive\r\n"
      "Content-Type: application/json\r\n"
      "Dnt: 1\r\n"
      "Origin: https://www.icbc.com.cn\r\n"
      "Referer: https://www.icbc.com.cn/\r\n"
      "Sec-Ch-Ua: \"Chromium\";v=\"116\", \"Not)A;Brand\";v=\"24\", \"Microsoft "
      "Edge\";v=\"116\"\r\n"
      "Sec-Ch-Ua-Mobile: ?0\r\n"
      "Sec-Ch-Ua-Platform: \"Windows\"\r\n"
      "Sec-Fetch-Dest: empty\r\n"
      "Sec-Fetch-Mode: cors\r\n"
      "Sec-Fetch-Site: same-site\r\n"
      "Accept-Encoding: gzip\r\n"
      "\r\n",
      host, strcmp(port, "443") == 0 ? "" : ":", strcmp(port, "443") == 0 ? "" : port);
}

/* The body's length from a whole head, or -1 when it runs to the close. */
static long contentLength(const char* head) {
  for (const char* line = strstr(head, "\r\n"); line != NULL; line = strstr(line + 2, "\r\n")) {
    if (strncasecmp(line + 2, "Content-Length:", 15) == 0) return strtol(line + 17, NULL, 10);
  }
  return -1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <host> <port> <CA file>\n", argv[0]);
    return 2;
  }
  const char *host = argv[1], *port = argv[2];
  char head[2048];
  const int headLength = formatHead(head, sizeof head, host, port);
  if (headLength < 0 || (size_t)headLength >= sizeof head) return fail("host too long");

  SSL_CTX* ctx = newContext(argv[3]);
  if (ctx == NULL) return fail("cannot set up TLS");
  const int fd = connectByName(host, port);
  if (fd < 0) return fail("cannot connect");
  SSL* ssl = SSL_new(ctx);
  if (ssl == NULL || SSL_set_fd(ssl, fd) != 1 || SSL_set_tlsext_host_name(ssl, host) != 1 ||
      SSL_set1_host(ssl, host) != 1) {
    return fail("cannot set up the connection");
  }
  if (SSL_connect(ssl) != 1) return fail("handshake failed");
  if (SSL_write(ssl, head, headLength) != headLength) return fail("cannot send the request");

  char* reply = malloc(kHeadLimit + kBodyLimit);
  if (reply == NULL) return fail("out of memory");
  size_t have = 0, bodyAt = 0;
  long length = -1;
  for (;;) {
    if (bodyAt > 0 && length >= 0 && have - bodyAt >= (size_t)length) break;
    if (have == kHeadLimit + kBodyLimit) return fail("reply too large");
    const int got = SSL_read(ssl, reply + have, (int)(kHeadLimit + kBodyLimit - have));
    if (got <= 0) {
      if (bodyAt > 0 && length < 0) break; /* the body ran to the close */
      return fail("reply cut short");
    }
    have += (size_t)got;
    if (bodyAt == 0) {
      const size_t scanned = have < kHeadLimit ? have : kHeadLimit;
      const char* end = memmem(reply, scanned, "\r\n\r\n", 4);
      if (end == NULL && scanned == kHeadLimit) return fail("reply head too large");
      if (end != NULL) {
        bodyAt = (size_t)(end - reply) + 4;
        reply[bodyAt - 2] = '\0'; /* the head as a string, its last line end kept */
        length = contentLength(reply);
        if (length > kBodyLimit) return fail("reply too large");
      }
    }
  }
  const size_t bodyLength = length >= 0 ? (size_t)length : have - bodyAt;
  if (fwrite(reply + bodyAt, 1, bodyLength, stdout) != bodyLength || fflush(stdout) != 0) {
    return fail("write error");
  }
  return 0;
}
