// The trust-anchor index on PEM text.
//
// The first input byte chooses the form of the rest: PEM text as it is, or
// the bytes of one DER certificate that is put into a PEM block here (twice
// when asked, between comment lines) so that mutations reach the DER walker.
// Checked: the index holds no more candidates than the text has BEGIN lines;
// the certificates that parse are distinct and no more than the candidates;
// looking up the subject of each of them finds an anchor with that subject
// and puts every loaded certificate with an equal subject (as OpenSSL
// compares names) into the store; and a block holding a DER certificate that
// OpenSSL reads is loaded. The index is also attached to a
// store that then verifies the first certificate, for chain building through
// the lookup method.
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "rates/openssl_handles.h"
#include "rates/roots.h"

namespace {

using fuzzcheck::Show;

std::string base64Lines(std::string_view der) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out, line;
  for (std::size_t i = 0; i < der.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint8_t>(der[i]) << 16;
    if (i + 1 < der.size()) group |= static_cast<std::uint8_t>(der[i + 1]) << 8;
    if (i + 2 < der.size()) group |= static_cast<std::uint8_t>(der[i + 2]);
    line.push_back(kAlphabet[group >> 18 & 63]);
    line.push_back(kAlphabet[group >> 12 & 63]);
    line.push_back(i + 1 < der.size() ? kAlphabet[group >> 6 & 63] : '=');
    line.push_back(i + 2 < der.size() ? kAlphabet[group & 63] : '=');
    if (line.size() == 64) out += line + "\n", line.clear();
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

// Whether the front of `in` is one DER value throughout, taking it off:
// low tag numbers, definite lengths in their shortest form, SEQUENCE and SET
// constructed and the other universal types primitive. OpenSSL also reads
// BER forms (a primitive SET OF, a padded length) and, since it keeps the
// bytes it read for names and the signed part, writes them back unchanged,
// so reading and writing alone does not tell DER from BER.
bool derValue(std::string_view& in, int depth) {
  if (depth > 32 || in.size() < 2) return false;
  const auto tag = static_cast<std::uint8_t>(in[0]);
  if ((tag & 0x1f) == 0x1f) return false;
  std::size_t length = static_cast<std::uint8_t>(in[1]);
  std::size_t head = 2;
  if (length == 0x80) return false;  // indefinite
  if (length > 0x80) {
    const std::size_t count = length & 0x7f;
    if (count > 4 || in.size() < 2 + count || in[2] == 0) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i)
      length = length << 8 | static_cast<std::uint8_t>(in[2 + i]);
    if (length < 0x80) return false;
    head += count;
  }
  if (in.size() - head < length) return false;
  std::string_view content = in.substr(head, length);
  in.remove_prefix(head + length);
  const bool constructed = (tag & 0x20) != 0;
  const bool universal = (tag & 0xc0) == 0;
  const bool setOrSequence = (tag & 0x1f) == 0x10 || (tag & 0x1f) == 0x11;
  if (universal && setOrSequence != constructed) return false;
  while (constructed && !content.empty()) {
    if (!derValue(content, depth + 1)) return false;
  }
  return true;
}

// The certificate in `der` when it is DER and OpenSSL reads all of it and
// writes it back byte for byte.
rates::X509Ptr strictDer(std::string_view der) {
  std::string_view whole = der;
  if (!derValue(whole, 0) || !whole.empty()) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  rates::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (cert == nullptr) return nullptr;
  unsigned char* out = nullptr;
  const int n = i2d_X509(cert.get(), &out);
  const rates::ossl::Bytes again(out);
  const bool same = p == reinterpret_cast<const unsigned char*>(der.data()) + der.size() &&
                    again != nullptr && n == static_cast<int>(der.size()) &&
                    std::string_view(reinterpret_cast<const char*>(again.get()), der.size()) == der;
  if (!same) return nullptr;
  return cert;
}

bool inStore(X509_STORE* store, X509* cert) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* held = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (held != nullptr && X509_cmp(held, cert) == 0) return true;
  }
  return false;
}

std::size_t beginLines(std::string_view pem) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = pem.find("-----BEGIN ", at)) != std::string_view::npos; ++at) {
    if (at == 0 || pem[at - 1] == '\n') ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string pem;
  rates::X509Ptr expected;
  if (flags & 1) {
    const std::string block = "Title\n=====\n-----BEGIN CERTIFICATE-----\n" + base64Lines(rest) +
                              "-----END CERTIFICATE-----\n";
    pem = "## comment\n\n" + block + ((flags & 2) ? "\n" + block : "");
    expected = strictDer(rest);
  } else {
    pem = std::string(rest);
  }

  {
    rates::RootIndex index(pem);
    const std::string what = "PEM " + Show(pem);
    FUZZ_CHECK(index.size() <= beginLines(pem),
               what + ": " + std::to_string(index.size()) + " candidates");
    const std::vector<rates::X509Ptr> certs = index.ParseAll();
    FUZZ_CHECK(certs.size() <= index.size(), what);
    for (std::size_t i = 0; i < certs.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        FUZZ_CHECK(X509_cmp(certs[i].get(), certs[j].get()) != 0,
                   what + ": a certificate loaded twice");
      }
    }
    if (expected != nullptr) {
      bool loaded = false;
      for (const rates::X509Ptr& c : certs)
        loaded = loaded || X509_cmp(c.get(), expected.get()) == 0;
      FUZZ_CHECK(loaded, what + ": a well-formed certificate was not loaded");
    }

    for (const rates::X509Ptr& cert : certs) {
      const X509_NAME* subject = X509_get_subject_name(cert.get());
      const rates::ossl::Store store(X509_STORE_new());
      if (store == nullptr) continue;
      const rates::StoreCert found = index.Find(store.get(), subject);
      FUZZ_CHECK(found, what + ": no anchor found by the subject of a loaded certificate");
      FUZZ_CHECK(X509_NAME_cmp(X509_get_subject_name(found.Get()), subject) == 0, what);
      for (const rates::X509Ptr& other : certs) {
        if (X509_NAME_cmp(X509_get_subject_name(other.get()), subject) == 0) {
          FUZZ_CHECK(inStore(store.get(), other.get()),
                     what + ": an anchor with an equal subject was not added");
        }
      }
    }

    if (!certs.empty()) {
      const rates::ossl::Store store(X509_STORE_new());
      const rates::ossl::StoreCtx ctx(X509_STORE_CTX_new());
      if (store != nullptr && ctx != nullptr && rates::AttachRoots(store.get(), &index) &&
          X509_STORE_CTX_init(ctx.get(), store.get(), certs.front().get(), nullptr) == 1) {
        (void)X509_verify_cert(ctx.get());
      }
    }
  }
  ERR_clear_error();
  return 0;
}
