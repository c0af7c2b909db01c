// Loading trust anchors from PEM text, and finding them by subject.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <span>
#include <string>
#include <vector>

#include "rates/roots.h"
#include "rates/roots_data.h"
#include "tests/rates/fake_service.h"

namespace {

std::string commonName(X509* cert) {
  char buf[256] = "";
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
  return buf;
}

std::vector<std::string> loadedNames(std::string_view pem) {
  rates::RootIndex index(pem);
  std::vector<std::string> names;
  for (X509* cert : index.ParseAll()) names.push_back(commonName(cert));
  return names;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class RootsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = new std::string(fake::SelfSignedPem("root a"));
    b_ = new std::string(fake::SelfSignedPem("root b"));
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
  }
  static const std::string& a() { return *a_; }
  static const std::string& b() { return *b_; }

 private:
  static std::string* a_;
  static std::string* b_;
};
std::string* RootsTest::a_ = nullptr;
std::string* RootsTest::b_ = nullptr;

TEST_F(RootsTest, LoadsWhatCanBeUsedAndSkipsTheRest) {
  using V = std::vector<std::string>;
  std::string damaged = a();
  damaged[damaged.find('\n') + 20] = '*';  // not base64
  std::string truncated = a().substr(0, a().size() / 2) + "\n-----END CERTIFICATE-----\n";
  std::string body = a().substr(a().find('\n') + 1);
  body = body.substr(0, body.find("-----END"));
  struct Case {
    const char* name;
    std::string pem;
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
       replaceAll(a(), "CERTIFICATE", "TRUSTED CERTIFICATE") + replaceAll(b(), "CERTIFICATE", "X509 CRL"),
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
  X509_STORE* store = X509_STORE_new();
  // Same name in other letter case, spacing and string type: still a match.
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("  TOLVANE   tests "), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", V_ASN1_BMPSTRING,
                             reinterpret_cast<const unsigned char*>("\0R\0O\0O\0T\0 \0B"), 12, -1, 0);
  X509* found = index.Find(store, name);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(commonName(found), "root b");
  X509_NAME_free(name);

  X509_NAME* other = X509_NAME_new();
  X509_NAME_add_entry_by_txt(other, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("root c"), -1, -1, 0);
  EXPECT_EQ(index.Find(store, other), nullptr);
  X509_NAME_free(other);
  X509_STORE_free(store);
}

TEST_F(RootsTest, BlocksOfAScanRebuildTheSameIndex) {
  const std::string pem = "## title\n" + a() + "\nnotes\n" + b() + a();
  rates::RootIndex scanned(pem);
  std::vector<rates::RootBlock> blocks = scanned.Blocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(pem.substr(blocks[1].offset, blocks[1].length), b().substr(28, b().size() - 28 - 26));

  rates::RootIndex rebuilt(pem, blocks);
  std::vector<std::string> names;
  for (X509* cert : rebuilt.ParseAll()) names.push_back(commonName(cert));
  EXPECT_EQ(names, (std::vector<std::string>{"root a", "root b"}));
  X509_STORE* store = X509_STORE_new();
  X509* found = rebuilt.Find(store, X509_get_subject_name(rebuilt.ParseAll()[1]));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(commonName(found), "root b");
  X509_STORE_free(store);

  // Blocks that do not lie within the text are dropped, not read.
  blocks[0].offset = pem.size();
  blocks[1].length = pem.size();
  rates::RootIndex bounded(pem, blocks);
  ASSERT_EQ(bounded.size(), 1u);
  EXPECT_EQ(bounded.Blocks()[0].offset, blocks[2].offset);
}

TEST(CompiledRootsTest, BlocksFoundAtBuildTimeAreTheScanOfTheBundle) {
  rates::RootIndex scanned(rates::EmbeddedRoots());
  std::vector<rates::RootBlock> atStart = scanned.Blocks();
  std::span<const rates::RootBlock> built = rates::EmbeddedRootBlocks();
  ASSERT_EQ(built.size(), atStart.size());
  for (std::size_t i = 0; i < built.size(); ++i) {
    EXPECT_EQ(built[i].key, atStart[i].key) << i;
    EXPECT_EQ(built[i].offset, atStart[i].offset) << i;
    EXPECT_EQ(built[i].length, atStart[i].length) << i;
  }
  // They describe that text only, not a copy of it (which may be changed).
  const std::string copy(rates::EmbeddedRoots());
  EXPECT_TRUE(rates::IsEmbeddedRoots(rates::EmbeddedRoots()));
  EXPECT_FALSE(rates::IsEmbeddedRoots(copy));
  EXPECT_FALSE(rates::IsEmbeddedRoots(rates::EmbeddedRoots().substr(1)));
}

TEST(CompiledRootsTest, EveryBundledCertificateLoads) {
  std::string_view pem = rates::EmbeddedRoots();
  std::size_t blocks = 0;
  for (std::size_t at = 0; (at = pem.find("-----BEGIN CERTIFICATE-----", at)) != pem.npos; ++at) {
    ++blocks;
  }
  EXPECT_GT(blocks, 100u);
  rates::RootIndex index(pem, rates::EmbeddedRootBlocks());
  EXPECT_EQ(index.size(), blocks);
  std::vector<X509*> certs = index.ParseAll();
  ASSERT_EQ(certs.size(), blocks);
  // Each one is found again through its own subject.
  X509_STORE* store = X509_STORE_new();
  for (X509* cert : certs) {
    X509* found = index.Find(store, X509_get_subject_name(cert));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(found), X509_get_subject_name(cert)), 0);
  }
  X509_STORE_free(store);
}

}  // namespace
