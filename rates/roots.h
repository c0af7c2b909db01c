// Trust anchors from PEM text, indexed by subject name and parsed on demand.
//
// Parsing a whole root bundle into an X509_STORE costs about as much as the
// rest of a run, so the index only scans the text: it decodes each block and
// reads the subject name out of the DER with a small walker. A certificate is
// parsed when chain building first asks for its subject, through a lookup
// method attached to the store (`AttachRoots`). For the compiled-in bundle
// the scan itself is done when the program is built (`EmbeddedRootBlocks`).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// OpenSSL's own forward declarations, so that users of the index need not
// see its headers.
typedef struct x509_st X509;
typedef struct x509_store_st
    X509_STORE;                         // NOLINT(readability-identifier-naming): OpenSSL's own name
typedef struct X509_name_st X509_NAME;  // NOLINT(readability-identifier-naming): OpenSSL's own name

namespace rates {

/// Drops one reference to a certificate.
struct X509Free {
  void operator()(X509* cert) const noexcept;
};
/// One reference to a certificate, owned.
using X509Ptr = std::unique_ptr<X509, X509Free>;

/// A certificate an X509_STORE holds: it lives as long as the store, and
/// whoever has this only looks at it.
class StoreCert {
 public:
  StoreCert() = default;
  explicit StoreCert(X509* cert) : cert_(cert) {}
  X509* Get() const { return cert_; }
  explicit operator bool() const { return cert_ != nullptr; }

 private:
  X509* cert_ = nullptr;
};

/// A certificate block found by the scan: the key of its subject name (see
/// `detail::NameKey`) and where the block's base64 body lies in the text.
struct RootBlock {
  std::string_view key;
  std::size_t offset = 0;
  std::size_t length = 0;
};

class RootIndex {
 public:
  /// Scans `pem` for certificate blocks and reads each one's subject name.
  /// Blocks of other types and blocks with header lines are skipped; a block
  /// whose data turns out not to be a certificate is dropped when first
  /// parsed. A certificate that appears twice (same DER encoding) counts
  /// once. Never fails: a text without usable blocks gives an empty index.
  /// `pem` must outlive the index.
  explicit RootIndex(std::string_view pem);
  /// The same index from the blocks an earlier scan of this very `pem` gave
  /// (`Blocks`), without scanning again. A block lying outside `pem` is
  /// dropped.
  RootIndex(std::string_view pem, std::span<const RootBlock> blocks);
  RootIndex(const RootIndex&) = delete;
  RootIndex& operator=(const RootIndex&) = delete;

  /// Candidate certificates found by the scan (repeats included).
  std::size_t size() const { return entries_.size(); }

  /// The candidates in text order, with views of the index's own keys.
  std::vector<RootBlock> Blocks() const;

  /// Adds to `store` every anchor whose subject equals `name` (compared as
  /// OpenSSL compares names) and returns one of them, or nothing when none
  /// is found or can be added. Candidates that fail to parse are dropped for
  /// good.
  StoreCert Find(X509_STORE* store, const X509_NAME* name);

  /// Parses every candidate and returns the distinct certificates that
  /// parse, in bundle order, each with a reference of its own.
  std::vector<X509Ptr> ParseAll();

 private:
  struct Entry {
    std::string key;          // loose form of the subject name, see detail::NameKey
    std::string_view base64;  // the block's body in the PEM text
    std::size_t order = 0;    // place in the text
    X509Ptr cert;             // set once parsed
    bool tried = false;
  };
  X509* parse(Entry& entry);
  void sortByKey();

  std::string_view pem_;

  std::vector<Entry> entries_;  // sorted by key
};

/// Makes `index` the only source of trust anchors of `store`: no default
/// paths, no machine store. `index` must outlive `store`.
bool AttachRoots(X509_STORE* store, RootIndex* index);

namespace detail {
/// The subject key of a DER-encoded Name, or an empty text when the DER is
/// not a Name. Two names that OpenSSL considers equal give equal keys; the
/// converse need not hold.
std::string NameKey(std::string_view nameDer);
}  // namespace detail

}  // namespace rates
