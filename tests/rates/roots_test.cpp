// Loading trust anchors from PEM text, and finding them by subject.
#include "rates/roots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "rates/openssl_handles.h"
#include "rates/roots_data.h"
#include "tests/support/fake_service.h"

namespace {

// An empty string stands for a certificate without a common name, for which OpenSSL returns a
// negative length. A name longer than 255 bytes is cut to fit the buffer and its terminator.
std::string commonName(X509* cert) {
  char buf[256] = "";
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf) < 0) {
    return "";
  }
  return buf;
}

// SHA-256 of the certificate's DER encoding, in lower-case hex.
std::string fingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 sets length to 32, so the result has 64 hex digits. A failed digest gives an empty
  // string, which equals no fingerprint in the tables below.
  if (X509_digest(cert, EVP_sha256(), md, &length) != 1) return "";
  std::string hex;
  // Two digits and the terminator. The 02 in the format keeps leading zeros: byte 0x04 becomes
  // "04", not "4".
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", md[i]);
    hex += byte;
  }
  return hex;
}

// Builds the index from the text alone, so it has to find the blocks by itself. The names come
// back in the order ParseAll gives, and callers compare that order too.
std::vector<std::string> loadedNames(std::string_view pem) {
  rates::RootIndex index(pem);
  std::vector<std::string> names;
  for (const rates::X509Ptr& cert : index.ParseAll()) names.push_back(commonName(cert.get()));
  return names;
}

// The search resumes behind the inserted text, because the replacement may contain the text
// sought. With "TRUSTED CERTIFICATE" for "CERTIFICATE", a match at 11 continues at 11 + 19 = 30;
// resuming at 11 would never end. An empty text to replace would not end either.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The two certificates are made once for the whole suite and shared by its tests, which change
// only copies. a() and b() may be called only between SetUpTestSuite and TearDownTestSuite, as the
// pointers are null outside.
class RootsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = std::make_unique<std::string>(fake::SelfSignedPem("root a"));
    b_ = std::make_unique<std::string>(fake::SelfSignedPem("root b"));
  }
  static void TearDownTestSuite() {
    a_.reset();
    b_.reset();
  }
  static const std::string& a() { return *a_; }
  static const std::string& b() { return *b_; }

 private:
  static std::unique_ptr<std::string> a_;
  static std::unique_ptr<std::string> b_;
};
std::unique_ptr<std::string> RootsTest::a_;
std::unique_ptr<std::string> RootsTest::b_;

TEST_F(RootsTest, LoadsWhatCanBeUsedAndSkipsTheRest) {
  using V = std::vector<std::string>;
  std::string damaged = a();
  // Hits the 20th character of the first line after the begin line, so the markers stay whole and
  // only the content is bad.
  damaged[damaged.find('\n') + 20] = '*';  // not base64
  // The first half keeps the begin line, and the added end line closes the block. The block is
  // well framed but holds only part of the certificate.
  std::string truncated = a().substr(0, a().size() / 2) + "\n-----END CERTIFICATE-----\n";
  // The bare base64 lines between the markers, with their last newline, for the case that puts
  // header lines in front of them.
  std::string body = a().substr(a().find('\n') + 1);
  body = body.substr(0, body.find("-----END"));
  struct Case {
    const char* name;
    std::string pem;
    // The names expected, in text order, with a repeated root listed once. In the "no end line"
    // case the 26 characters cut off are the end marker and its newline, so the first block runs
    // into the next begin line; the second root must load all the same.
    V want;
  } cases[] = {
      {"two roots with text around them", "## title\n\nroot a\n======\n" + a() + "\nnotes\n" + b(),
       V{"root a", "root b"}},
      {"the same root twice", a() + b() + a(), V{"root a", "root b"}},
      {"damaged base64", damaged + b(), V{"root b"}},
      {"cut-off DER", truncated + b(), V{"root b"}},
      {"no end line", a().substr(0, a().size() - 26) + "\n" + b(), V{"root b"}},
      {"no blocks", "just some text\n", V{}},
      {"empty text", "", V{}},
      {"other block types",
       replaceAll(a(), "CERTIFICATE", "TRUSTED CERTIFICATE") +
           replaceAll(b(), "CERTIFICATE", "X509 CRL"),
       V{}},
      {"header lines",
       "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n\n" + body +
           "-----END CERTIFICATE-----\n" + b(),
       V{"root b"}},
      {"not a certificate inside",
       "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n" + a(),
       V{"root a"}},
      {"CRLF line ends", replaceAll(a(), "\n", "\r\n"), V{"root a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loadedNames(c.pem), c.want) << c.name;
  }
}

TEST_F(RootsTest, FindsAnchorsByEquivalentNames) {
  const std::string pem = a() + b();  // the index reads the text it was given
  rates::RootIndex index(pem);
  const rates::ossl::Store store(X509_STORE_new());
  ASSERT_NE(store, nullptr);
  // Same name in other letter case, spacing and string type: still a match.
  const rates::ossl::Name name(X509_NAME_new());
  ASSERT_NE(name, nullptr);
  // In OpenSSL's canonical form outer spaces go, inner runs shrink to one and letters turn lower
  // case, giving "tolvane tests". The organization is added before the common name because the
  // order of entries counts in a comparison.
  ASSERT_EQ(X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>("  TOLVANE   tests "),
                                       -1, -1, 0),
            1);
  // A BMPString takes two bytes a character, high byte first, so the six characters of "ROOT B"
  // are 12 bytes. The length must be given: with -1 it would be measured up to the first zero
  // byte, which is the very first one.
  ASSERT_EQ(X509_NAME_add_entry_by_txt(name.get(), "CN", V_ASN1_BMPSTRING,
                                       reinterpret_cast<const unsigned char*>("\0R\0O\0O\0T\0 \0B"),
                                       12, -1, 0),
            1);
  const rates::StoreCert found = index.Find(store.get(), name.get());
  ASSERT_TRUE(found);
  // The name is read from the certificate found, so it has that certificate's lower-case spelling
  // and not the one searched for.
  EXPECT_EQ(commonName(found.Get()), "root b");

  const rates::ossl::Name other(X509_NAME_new());
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(X509_NAME_add_entry_by_txt(other.get(), "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("root c"), -1, -1, 0),
            1);
  EXPECT_FALSE(index.Find(store.get(), other.get()));
}

TEST_F(RootsTest, BlocksOfAScanRebuildTheSameIndex) {
  const std::string pem = "## title\n" + a() + "\nnotes\n" + b() + a();
  rates::RootIndex scanned(pem);
  std::vector<rates::RootBlock> blocks = scanned.Blocks();
  // Blocks keeps the repeated root as an entry of its own; ParseAll is what leaves it out, as the
  // two names below show.
  ASSERT_EQ(blocks.size(), 3u);
  // A block is the base64 text alone: it starts after the 28 characters of the begin line with its
  // newline and stops before the 26 of the end line with its own. For a PEM of 1000 characters
  // that is 946 characters from position 28.
  EXPECT_EQ(pem.substr(blocks[1].offset, blocks[1].length), b().substr(28, b().size() - 28 - 26));

  rates::RootIndex rebuilt(pem, blocks);
  std::vector<std::string> names;
  for (const rates::X509Ptr& cert : rebuilt.ParseAll()) names.push_back(commonName(cert.get()));
  EXPECT_EQ(names, (std::vector<std::string>{"root a", "root b"}));
  const rates::ossl::Store store(X509_STORE_new());
  ASSERT_NE(store, nullptr);
  // The subject belongs to the certificate, and the certificate to the temporary vector, which
  // lives until the end of this full expression. The pointer must not be kept beyond it.
  const rates::StoreCert found =
      rebuilt.Find(store.get(), X509_get_subject_name(rebuilt.ParseAll()[1].get()));
  ASSERT_TRUE(found);
  EXPECT_EQ(commonName(found.Get()), "root b");

  // Blocks that do not lie within the text are dropped, not read.
  blocks[0].offset = pem.size();
  blocks[1].length = pem.size();
  rates::RootIndex bounded(pem, blocks);
  // The first block now starts at the end of the text and the second runs past it, so only the
  // third is left and moves to index 0. It is the second copy of the first root.
  ASSERT_EQ(bounded.size(), 1u);
  EXPECT_EQ(bounded.Blocks()[0].offset, blocks[2].offset);
}

TEST(CompiledRootsTest, BlocksFoundAtBuildTimeAreTheScanOfTheBundle) {
  rates::RootIndex scanned(rates::EmbeddedRoots());
  std::vector<rates::RootBlock> atStart = scanned.Blocks();
  std::span<const rates::RootBlock> built = rates::EmbeddedRootBlocks();
  // Must stop the test on a mismatch, as the loop indexes both lists with the same i.
  ASSERT_EQ(built.size(), atStart.size());
  for (std::size_t i = 0; i < built.size(); ++i) {
    EXPECT_EQ(built[i].key, atStart[i].key) << i;
    EXPECT_EQ(built[i].offset, atStart[i].offset) << i;
    EXPECT_EQ(built[i].length, atStart[i].length) << i;
  }
  // They describe that text only, not a copy of it (which may be changed).
  const std::string copy(rates::EmbeddedRoots());
  EXPECT_TRUE(rates::IsEmbeddedRoots(rates::EmbeddedRoots()));
  // Equal content is not enough, and neither is the same storage begun one character later, where
  // each offset would be off by one.
  EXPECT_FALSE(rates::IsEmbeddedRoots(copy));
  EXPECT_FALSE(rates::IsEmbeddedRoots(rates::EmbeddedRoots().substr(1)));
}

TEST(CompiledRootsTest, EveryBundledCertificateLoads) {
  std::string_view pem = rates::EmbeddedRoots();
  std::size_t blocks = 0;
  // Counts begin markers without the index, to have a number to check it against. Stepping on by
  // one keeps find from returning the same marker again.
  for (std::size_t at = 0; (at = pem.find("-----BEGIN CERTIFICATE-----", at)) != pem.npos; ++at) {
    ++blocks;
  }
  // Keeps an empty or badly cut bundle from passing, since the equalities below would hold for
  // zero blocks as well.
  EXPECT_GT(blocks, 100u);
  rates::RootIndex index(pem, rates::EmbeddedRootBlocks());
  EXPECT_EQ(index.size(), blocks);
  std::vector<rates::X509Ptr> certs = index.ParseAll();
  // ParseAll skips what does not parse and what repeats, so an equal count means that neither
  // occurs in the bundle.
  ASSERT_EQ(certs.size(), blocks);
  // Each one is found again through its own subject.
  const rates::ossl::Store store(X509_STORE_new());
  ASSERT_NE(store, nullptr);
  for (const rates::X509Ptr& cert : certs) {
    const rates::StoreCert found = index.Find(store.get(), X509_get_subject_name(cert.get()));
    ASSERT_TRUE(found);
    // Compares subjects, not whole certificates: the lookup goes by name, so another certificate
    // with an equal subject would also pass.
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(found.Get()), X509_get_subject_name(cert.get())),
              0);
  }
}

// Roots the Mozilla store has dropped must not come back with a remade bundle,
// and current ones must not get lost. Fingerprints are SHA-256 of the DER.
TEST(CompiledRootsTest, HoldsCurrentRootsAndNoneTheStoreDropped) {
  rates::RootIndex index(rates::EmbeddedRoots(), rates::EmbeddedRootBlocks());
  std::set<std::string> bundled;
  for (const rates::X509Ptr& cert : index.ParseAll()) bundled.insert(fingerprint(cert.get()));

  // Rows are matched by fingerprint, and the name only labels a failure. A name could not decide
  // it, as one subject has its 2009 certificate among the dropped and its 2014 one among the
  // current.
  struct Root {
    const char* name;
    const char* sha256;
  };
  // Digits must be lower case, as fingerprint writes them. A mistyped row here would pass
  // unnoticed, because it is never found.
  const Root dropped[] = {
      {"TrustCor ECA-1", "5a885db19c01d912c5759388938cafbbdf031ab2d48e91ee15589b42971d039c"},
      {"TrustCor RootCert CA-1",
       "d40e9c86cd8fe468c1776959f49ea774fa548684b6c406f3909261f4dce2575c"},
      {"TrustCor RootCert CA-2",
       "0753e940378c1bd5e3836e395daea5cb839e5046f1bd0eae1951cf10fec7c965"},
      {"E-Tugra Certification Authority",
       "b0bfd52bb0d7d9bd92bf5d4dc13da255c02c542f378365ea893911f55e55f23c"},
      {"E-Tugra Global Root CA ECC v3",
       "873f4685fa7f563625252e6d36bcd7f16fc24951f264e47e1b954f4908cdca13"},
      {"E-Tugra Global Root CA RSA v3",
       "ef66b0b10a3cdb9f2e3648c76bd2af18ead2bfe6f117655e28c4060da1a3f4c2"},
      {"Entrust Root Certification Authority - G4",
       "db3517d1f6732a2d5ab97c533ec70779ee3270a62fb4ac4238372460e6f01e88"},
      {"Hongkong Post Root CA 1",
       "f9e67d336c51002ac054c632022d66dda2e7e3fff10ad061ed31d8bbb410cfb2"},
      {"Security Communication RootCA3",
       "24a55c2ab051442d0617766541239a4ad032d7c55175aa34ffde2fbc4f5c5294"},
      {"Security Communication Root CA",
       "e75e72ed9f560eec6eb4800073a43fc3ad19195a392282017895974a99026b6c"},
      {"SecureSign RootCA11", "bf0feefb9e3a581ad5f9e9db7589985743d261085c4d314f6f5d7259aa421612"},
      {"SwissSign Silver CA - G2",
       "be6c4da2bbb9ba59b6f3939768374246c3c005993fa98f020d1dedbed48a81d5"},
      {"Comodo AAA Services root",
       "d7a7a0fb5d7e2731d771e9484ebcdef71d5f0c3e0a2948782bc83ee0ea699ef4"},
      {"emSign ECC Root CA - G3",
       "86a1ecba089c4a8d3bbe2734c612ba341d813e043cf9e8a862cd5c57a36bbe6b"},
      // The 2009 certificate; its 2014 renewal of the same name is current.
      {"Autoridad de Certificacion Firmaprofesional CIF A62634068 (2009)",
       "04048028bf1f2864d48f9ad4d83294366a828856553f3b14303f90147f5d40ef"},
  };
  // These rows also back up the dropped list: if nothing were loaded, each dropped root would
  // count as absent, but these would fail.
  const Root current[] = {
      {"ISRG Root X1", "96bcec06264976f37460779acf28c5a7cfe8a3c0aae11a8ffcee05c0bddf08c6"},
      {"DigiCert Global Root G2",
       "cb3ccbb76031e5e0138f8dd39a23f9de47ffc35e43c1144cea27d46a5ab1cb5f"},
      {"Security Communication RootCA2",
       "513b2cecb810d4cde5dd85391adfc6c2dd60d87bb736d2b521484aa47a0ebef6"},
      {"Autoridad de Certificacion Firmaprofesional CIF A62634068 (2014)",
       "57de0583efd2b26e0361da99da9df4648def7ee8441c3b728afa9bcde0f9b26a"},
      {"D-TRUST EV Root CA 2 2023",
       "8e8221b2e7d4007836a1672f0dcc299c33bc07d316f132fa1a206d587150f1ce"},
      {"SecureSign Root CA12", "3f034bb5704d44b2d08545a02057de93ebf3905fce721acbc730c06ddaee904e"},
  };
  for (const Root& root : dropped) EXPECT_EQ(bundled.count(root.sha256), 0u) << root.name;
  for (const Root& root : current) EXPECT_EQ(bundled.count(root.sha256), 1u) << root.name;
}

}  // namespace
