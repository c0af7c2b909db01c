#include "rates/roots.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "rates/openssl_handles.h"
#include "textkit/visible.h"

namespace rates {
namespace {

// Finds `marker` at the start of a line, at or after `from`.
std::size_t findAtLineStart(std::string_view text, std::string_view marker, std::size_t from) {
  while (true) {
    std::size_t at = text.find(marker, from);
    if (at == std::string_view::npos || at == 0 || text[at - 1] == '\n') return at;
    from = at + 1;
  }
}

constexpr std::array<std::int8_t, 256> kBase64 = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}();

// Standard base64 with padding; white space anywhere is ignored.
bool decodeBase64(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int filled = 0;
  int padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      if (filled < 2) return false;
      ++padding;
      group <<= 6;
      ++filled;
    } else {
      std::int8_t v = kBase64[static_cast<unsigned char>(c)];
      if (v < 0 || padding > 0) return false;
      group = group << 6 | static_cast<std::uint32_t>(v);
      ++filled;
    }
    if (filled == 4) {
      out.push_back(static_cast<char>(group >> 16));
      if (padding < 2) out.push_back(static_cast<char>(group >> 8 & 0xff));
      if (padding < 1) out.push_back(static_cast<char>(group & 0xff));
      group = 0;
      filled = 0;
      if (padding > 0) padding = 3;  // nothing may follow a padded group
    }
  }
  return filled == 0;
}

// Decodes base64 from the front of `text` until at least `want` bytes are
// out or the text ends; stops quietly at anything that is not base64 (the
// full decode at parse time judges the block).
void decodeBase64Prefix(std::string_view text, std::size_t want, std::string& out) {
  out.clear();
  std::uint32_t group = 0;
  int filled = 0;
  for (char c : text) {
    std::int8_t v = kBase64[static_cast<unsigned char>(c)];
    if (v < 0) {
      if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
      return;
    }
    group = group << 6 | static_cast<std::uint32_t>(v);
    if (++filled == 4) {
      char bytes[3] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8 & 0xff),
                       static_cast<char>(group & 0xff)};
      out.append(bytes, 3);
      group = 0;
      filled = 0;
      if (out.size() >= want) return;
    }
  }
}

// Reads a DER tag and length from the front of `in` and leaves `in` at the
// content, which may run past its end. Only low tag numbers and definite
// lengths, as DER allows. On failure `in` is left as it was.
bool readHead(std::string_view& in, std::uint8_t& tag, std::size_t& length) {
  if (in.size() < 2) return false;
  tag = static_cast<std::uint8_t>(in[0]);
  if ((tag & 0x1f) == 0x1f) return false;
  length = static_cast<std::uint8_t>(in[1]);
  std::size_t head = 2;
  if (length & 0x80) {
    const std::size_t count = length & 0x7f;
    if (count == 0 || count > 4 || in.size() < 2 + count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      length = length << 8 | static_cast<std::uint8_t>(in[2 + i]);
    }
    head += count;
  }
  in.remove_prefix(head);
  return true;
}

// Reads one DER tag-length-value from the front of `in`.
bool readTlv(std::string_view& in, std::uint8_t& tag, std::string_view& content) {
  std::string_view rest = in;
  std::size_t length = 0;
  if (!readHead(rest, tag, length) || rest.size() < length) return false;
  content = rest.substr(0, length);
  in = rest.substr(length);
  return true;
}

// Reads the head of a `want` only, whose content may run past the end of
// `in` (a prefix of the DER); leaves `in` at the content.
bool readHeader(std::string_view& in, std::uint8_t want) {
  std::string_view rest = in;
  std::uint8_t tag = 0;
  std::size_t length = 0;
  if (!readHead(rest, tag, length) || tag != want) return false;
  in = rest;
  return true;
}

enum class Scan { kFound, kNeedMore, kBad };

// The subject Name (whole TLV) from a prefix of a DER certificate.
Scan subjectOf(std::string_view der, std::string_view& subject) {
  std::string_view tbs = der;
  if (!readHeader(tbs, 0x30)) return der.size() < 16 ? Scan::kNeedMore : Scan::kBad;
  if (!readHeader(tbs, 0x30)) return der.size() < 16 ? Scan::kNeedMore : Scan::kBad;
  // [0] version (optional), serial number, signature algorithm, issuer,
  // validity, subject
  constexpr std::uint8_t kExpected[] = {0x02, 0x30, 0x30, 0x30, 0x30};
  std::uint8_t tag = 0;
  std::string_view field;
  bool versionSeen = false;
  for (std::size_t i = 0; i < 5;) {
    std::string_view before = tbs;
    if (!readTlv(tbs, tag, field)) {
      // Either cut short by the prefix or malformed; more bytes decide.
      return Scan::kNeedMore;
    }
    if (tag == 0xa0 && i == 0 && !versionSeen) {
      versionSeen = true;
      continue;
    }
    if (tag != kExpected[i]) return Scan::kBad;
    if (i == 4) {
      subject = before.substr(0, before.size() - tbs.size());
      return Scan::kFound;
    }
    ++i;
  }
  return Scan::kBad;
}

void appendNormalized(std::uint8_t tag, std::string_view value, std::string& out) {
  auto keep = [&out](std::uint32_t c) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    }
  };
  std::size_t unit = tag == 0x1e ? 2 : tag == 0x1c ? 4 : 1;  // BMPString, UniversalString
  for (std::size_t i = 0; i + unit <= value.size(); i += unit) {
    std::uint32_t c = 0;
    for (std::size_t k = 0; k < unit; ++k) c = c << 8 | static_cast<std::uint8_t>(value[i + k]);
    keep(c);
  }
}

// Lookup method callback: anchors are handed to the store as chain building
// asks for them by subject. Called from OpenSSL's C frames, which no
// exception may cross: an anchor that cannot be found for want of memory is
// not found, and the chain fails to verify.
int lookupBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                    X509_OBJECT* ret) noexcept {
  if (type != X509_LU_X509 || name == nullptr) return 0;
  auto* index = static_cast<RootIndex*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (index == nullptr || store == nullptr) return 0;
  try {
    const StoreCert found = index->Find(store, name);
    if (!found || X509_OBJECT_set1_X509(ret, found.Get()) != 1) return 0;
    // The caller takes its own reference on what `ret` holds, so `ret` must
    // only borrow it: give back the reference set1 took. The store keeps the
    // certificate alive meanwhile.
    X509_free(found.Get());
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace

namespace detail {

std::string NameKey(std::string_view nameDer) {
  std::uint8_t tag = 0;
  std::string_view name;
  if (!readTlv(nameDer, tag, name) || tag != 0x30 || !nameDer.empty()) return {};
  std::string key = "N";
  std::vector<std::string> parts;
  while (!name.empty()) {
    std::string_view rdn;
    if (!readTlv(name, tag, rdn) || tag != 0x31) return {};
    parts.clear();
    while (!rdn.empty()) {
      std::string_view ava, oid, value;
      std::uint8_t oidTag = 0, valueTag = 0;
      if (!readTlv(rdn, tag, ava) || tag != 0x30) return {};
      if (!readTlv(ava, oidTag, oid) || oidTag != 0x06) return {};
      if (!readTlv(ava, valueTag, value) || !ava.empty()) return {};
      std::string part;
      for (unsigned char c : oid) {
        textkit::AppendHex(part, c, 2);
      }
      part.push_back('=');
      appendNormalized(valueTag, value, part);
      parts.push_back(std::move(part));
    }
    std::sort(parts.begin(), parts.end());
    key.push_back('/');
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) key.push_back('+');
      key += parts[i];
    }
  }
  return key;
}

}  // namespace detail

RootIndex::RootIndex(std::string_view pem) : pem_(pem) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  std::string prefix;
  std::size_t pos = 0;
  std::size_t order = 0;
  while (true) {
    std::size_t begin = findAtLineStart(pem, kBegin, pos);
    if (begin == std::string_view::npos) break;
    std::size_t typeAt = begin + kBegin.size();
    pos = typeAt;  // a malformed block is skipped from its BEGIN line on
    std::size_t eol = pem.find('\n', typeAt);
    if (eol == std::string_view::npos) break;
    std::string_view line = pem.substr(typeAt, eol - typeAt);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (!line.ends_with(kDashes)) continue;
    std::string_view type = line.substr(0, line.size() - kDashes.size());
    std::string endLine = "-----END ";
    endLine.append(type).append(kDashes);
    std::size_t end = findAtLineStart(pem, endLine, eol + 1);
    if (end == std::string_view::npos) continue;
    std::string_view body = pem.substr(eol + 1, end - eol - 1);
    // A body holding dashes ran into another block (this one has no end
    // line): look again after the BEGIN line.
    if (body.find(kDashes) != std::string_view::npos) {
      pos = eol + 1;
      continue;
    }
    pos = end + endLine.size();
    // Base64 never holds a colon, so one marks header lines.
    if (type != "CERTIFICATE" || body.find(':') != std::string_view::npos) continue;
    // Only the subject is read now, from as little of the DER as needed.
    std::string_view subject;
    Scan scan = Scan::kNeedMore;
    for (std::size_t want = 512; scan == Scan::kNeedMore; want *= 4) {
      decodeBase64Prefix(body, want, prefix);
      scan = subjectOf(prefix, subject);
      if (scan == Scan::kNeedMore && prefix.size() < want) scan = Scan::kBad;  // all decoded
    }
    if (scan != Scan::kFound) continue;
    std::string key = detail::NameKey(subject);
    if (key.empty()) continue;
    entries_.push_back(Entry{std::move(key), body, order++});
  }
  sortByKey();
}

RootIndex::RootIndex(std::string_view pem, std::span<const RootBlock> blocks) : pem_(pem) {
  entries_.reserve(blocks.size());
  for (const RootBlock& block : blocks) {
    if (block.key.empty() || block.offset > pem.size() || block.length > pem.size() - block.offset)
      continue;
    const std::size_t order = entries_.size();
    entries_.push_back(
        Entry{std::string(block.key), pem.substr(block.offset, block.length), order});
  }
  sortByKey();
}

void RootIndex::sortByKey() {
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.order < b.order;
  });
}

std::vector<RootBlock> RootIndex::Blocks() const {
  std::vector<RootBlock> blocks(entries_.size());
  for (const Entry& entry : entries_) {
    blocks[entry.order] =
        RootBlock{entry.key, static_cast<std::size_t>(entry.base64.data() - pem_.data()),
                  entry.base64.size()};
  }
  return blocks;
}

void X509Free::operator()(X509* cert) const noexcept {
  X509_free(cert);
}

X509* RootIndex::parse(Entry& entry) {
  if (!entry.tried) {
    entry.tried = true;
    std::string der;
    if (!decodeBase64(entry.base64, der)) return nullptr;
    auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* end = p + der.size();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // Trailing bytes after the certificate make the block unusable.
    if (cert != nullptr && p == end) entry.cert = std::move(cert);
  }
  return entry.cert.get();
}

StoreCert RootIndex::Find(X509_STORE* store, const X509_NAME* name) {
  unsigned char* out = nullptr;
  const int length = i2d_X509_NAME(name, &out);
  const ossl::Bytes encoded(out);
  if (length <= 0 || encoded == nullptr) return {};
  std::string key = detail::NameKey(std::string_view(reinterpret_cast<const char*>(encoded.get()),
                                                     static_cast<std::size_t>(length)));
  if (key.empty()) return {};
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, const std::string& k) { return e.key < k; });
  StoreCert first;
  for (; it != entries_.end() && it->key == key; ++it) {
    X509* cert = parse(*it);
    if (cert == nullptr || X509_NAME_cmp(X509_get_subject_name(cert), name) != 0) continue;
    if (X509_STORE_add_cert(store, cert) != 1) continue;
    if (!first) first = StoreCert(cert);
  }
  return first;
}

std::vector<X509Ptr> RootIndex::ParseAll() {
  std::vector<Entry*> byOrder;
  byOrder.reserve(entries_.size());
  for (Entry& entry : entries_) byOrder.push_back(&entry);
  std::sort(byOrder.begin(), byOrder.end(),
            [](const Entry* a, const Entry* b) { return a->order < b->order; });
  std::vector<X509Ptr> certs;
  for (Entry* entry : byOrder) {
    X509* cert = parse(*entry);
    if (cert == nullptr) continue;
    // A repeat of an earlier certificate (same DER) counts once.
    bool repeat = std::any_of(certs.begin(), certs.end(), [cert](const X509Ptr& earlier) {
      return X509_cmp(earlier.get(), cert) == 0;
    });
    // A certificate whose reference cannot be taken is left out.
    if (!repeat && X509_up_ref(cert) == 1) certs.emplace_back(cert);
  }
  return certs;
}

bool AttachRoots(X509_STORE* store, RootIndex* index) {
  // Made once and kept to the end of the process: every store the roots
  // are attached to refers to it.
  static X509_LOOKUP_METHOD* const method = []() -> X509_LOOKUP_METHOD* {
    ossl::LookupMethod m(X509_LOOKUP_meth_new("compiled-in roots"));
    if (m == nullptr || X509_LOOKUP_meth_set_get_by_subject(m.get(), lookupBySubject) != 1) {
      return nullptr;
    }
    return m.release();
  }();
  if (method == nullptr) return false;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
  return lookup != nullptr && X509_LOOKUP_set_method_data(lookup, index) == 1;
}

}  // namespace rates
