// Trust anchors from PEM text, indexed by subject name and parsed on demand.
//
// Parsing a whole root bundle into an X509_STORE costs about as much as the
// rest of a run, so the index only scans the text: it decodes each block and
// reads the subject name out of the DER with a small walker. A certificate is
// parsed when chain building first asks for its subject, through a lookup
// method attached to the store (`AttachRoots`). For the compiled-in bundle
// the scan itself is done when the program is built (`EmbeddedRootBlocks`).
#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rates {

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
  ~RootIndex();
  RootIndex(const RootIndex&) = delete;
  RootIndex& operator=(const RootIndex&) = delete;

  /// Candidate certificates found by the scan (repeats included).
  std::size_t size() const { return entries_.size(); }

  /// The candidates in text order, with views of the index's own keys.
  std::vector<RootBlock> Blocks() const;

  /// Adds to `store` every anchor whose subject equals `name` (compared as
  /// OpenSSL compares names) and returns one of them, owned by the store, or
  /// nullptr. Candidates that fail to parse are dropped for good.
  X509* Find(X509_STORE* store, const X509_NAME* name);

  /// Parses every candidate and returns the distinct certificates that
  /// parse, in bundle order. They stay owned by the index.
  std::vector<X509*> ParseAll();

 private:
  struct Entry {
    std::string key;  // loose form of the subject name, see detail::NameKey
    std::string_view base64;  // the block's body in the PEM text
    std::size_t order = 0;    // place in the text
    X509* cert = nullptr;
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
