#include "textwidth/siphash.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "tests/support/colliding_texts.h"
#include "textwidth/cache.h"

namespace textwidth {
namespace {

// The reference key, bytes 00 to 0f, and messages of bytes 00, 01, ... of
// every length from 0 to 63.
constexpr HashKey kReferenceKey{0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};

std::string referenceMessage(std::size_t length) {
  std::string m(length, '\0');
  for (std::size_t i = 0; i < length; ++i) m[i] = static_cast<char>(i);
  return m;
}

// SipHash-2-4 of each reference message, as the paper's reference
// implementation gives them (read as little-endian words).
constexpr std::uint64_t kSipHash24[64] = {
    0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d,
    0xcf2794e0277187b7, 0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137,
    0x93f5f5799a932462, 0x9e0082df0ba9e4b0, 0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7,
    0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee, 0xa129ca6149be45e5,
    0x3f2acc7f57c29bdb, 0x699ae9f52cbe4794, 0x4bc1b3f0968dd39c, 0xbb6dc91da77961bd,
    0xbed65cf21aa2ee98, 0xd0f2cbb02e3b67c7, 0x93536795e3a33e88, 0xa80c038ccd5ccec8,
    0xb8ad50c6f649af94, 0xbce192de8a85b8ea, 0x17d835b85bbb15f3, 0x2f2e6163076bcfad,
    0xde4daaaca71dc9a5, 0xa6a2506687956571, 0xad87a3535c49ef28, 0x32d892fad841c342,
    0x7127512f72f27cce, 0xa7f32346f95978e3, 0x12e0b01abb051238, 0x15e034d40fa197ae,
    0x314dffbe0815a3b4, 0x027990f029623981, 0xcadcd4e59ef40c4d, 0x9abfd8766a33735c,
    0x0e3ea96b5304a7d0, 0xad0c42d6fc585992, 0x187306c89bc215a9, 0xd4a60abcf3792b95,
    0xf935451de4f21df2, 0xa9538f0419755787, 0xdb9acddff56ca510, 0xd06c98cd5c0975eb,
    0xe612a3cb9ecba951, 0xc766e62cfcadaf96, 0xee64435a9752fe72, 0xa192d576b245165a,
    0x0a8787bf8ecb74b2, 0x81b3e73d20b49b6f, 0x7fa8220ba3b2ecea, 0x245731c13ca42499,
    0xb78dbfaf3a8d83bd, 0xea1ad565322a1a0b, 0x60e61c23a3795013, 0x6606d7e446282b93,
    0x6ca4ecb15c5f91e1, 0x9f626da15c9625f3, 0xe51b38608ef25f57, 0x958a324ceb064572,
};

// SipHash-1-3 of the reference messages of lengths 0 to 49, and of 63 (the
// reference implementation built with one compression and three
// finalisation rounds).
constexpr std::uint64_t kSipHash13[50] = {
    0xabac0158050fc4dc, 0xc9f49bf37d57ca93, 0x82cb9b024dc7d44d, 0x8bf80ab8e7ddf7fb,
    0xcf75576088d38328, 0xdef9d52f49533b67, 0xc50d2b50c59f22a7, 0xd3927d989bb11140,
    0x369095118d299a8e, 0x25a48eb36c063de4, 0x79de85ee92ff097f, 0x70c118c1f94dc352,
    0x78a384b157b4d9a2, 0x306f760c1229ffa7, 0x605aa111c0f95d34, 0xd320d86d2a519956,
    0xcc4fdd1a7d908b66, 0x9cf2689063dbd80c, 0x8ffc389cb473e63e, 0xf21f9de58d297d1c,
    0xc0dc2f46a6cce040, 0xb992abfe2b45f844, 0x7ffe7b9ba320872e, 0x525a0e7fdae6c123,
    0xf464aeb267349c8c, 0x45cd5928705b0979, 0x3a3e35e3ca9913a5, 0xa91dc74e4ade3b35,
    0xfb0bed02ef6cd00d, 0x88d93cb44ab1e1f4, 0x540f11d643c5e663, 0x2370dd1f8c21d1bc,
    0x81157b6c16a7b60d, 0x4d54b9e57a8ff9bf, 0x759f12781f2a753e, 0xcea1a3bebf186b91,
    0x2cf508d3ada26206, 0xb6101c2da3c33057, 0xb3f47496ae3a36a1, 0x626b57547b108392,
    0xc1d2363299e41531, 0x667cc1923f1ad944, 0x65704ffec8138825, 0x24f280d1c28949a6,
    0xc2ca1cedfaf8876b, 0xc2164bfc9f042196, 0xa16e9c9368b1d623, 0x49fb169c8b5114fd,
    0x9f3143f8df074c46, 0xc6fdaf2412cc86b3,
};

TEST(SipHash, GivesTheReferenceVectors) {
  for (std::size_t n = 0; n < 64; ++n) {
    EXPECT_EQ(SipHash24(kReferenceKey, referenceMessage(n)), kSipHash24[n]) << "length " << n;
  }
  for (std::size_t n = 0; n < 50; ++n) {
    EXPECT_EQ(SipHash13(kReferenceKey, referenceMessage(n)), kSipHash13[n]) << "length " << n;
  }
  EXPECT_EQ(SipHash13(kReferenceKey, referenceMessage(63)), 0x9d199062b7bbb3a8u);
}

// A message read from an odd address gives the same hash: words are put
// together byte by byte, wherever they lie.
TEST(SipHash, ReadsMessagesAtAnyAddress) {
  const std::string message = referenceMessage(40);
  for (std::size_t offset = 1; offset < 8; ++offset) {
    std::string shifted(offset, 'x');
    shifted += message;
    EXPECT_EQ(SipHash24(kReferenceKey, std::string_view(shifted).substr(offset)), kSipHash24[40])
        << "offset " << offset;
  }
}

// Scripted random sources: what each call gives, in turn.
struct Step {
  long result;  // bytes given, or -1
  int error;    // errno when -1
  unsigned char fill;
};
const Step* steps = nullptr;
int calls = 0;
long scripted(void* buffer, std::size_t size) {
  const Step step = steps[calls++];
  if (step.result < 0) {
    errno = step.error;
    return -1;
  }
  const std::size_t n = std::min(static_cast<std::size_t>(step.result), size);
  std::memset(buffer, step.fill, n);
  return static_cast<long>(n);
}
HashKey drawScripted(const Step* script) {
  steps = script;
  calls = 0;
  return DrawHashKey(scripted);
}

TEST(HashKey, IsReadWholeThroughInterruptionsAndShortReads) {
  const Step interrupted[] = {{-1, EINTR, 0}, {16, 0, 0xAB}};
  EXPECT_EQ(drawScripted(interrupted), (HashKey{0xABABABABABABABAB, 0xABABABABABABABAB}));
  EXPECT_EQ(calls, 2);
  const Step shortReads[] = {{5, 0, 0x11}, {-1, EINTR, 0}, {6, 0, 0x22}, {16, 0, 0x33}};
  EXPECT_EQ(drawScripted(shortReads), (HashKey{0x2222221111111111, 0x3333333333222222}));
  EXPECT_EQ(calls, 4);
}

TEST(HashKey, FallsBackToAKeyOfItsOwnWhenNoRandomBytesCome) {
  const Step noCall[] = {{-1, ENOSYS, 0}};
  const Step notReady[] = {{4, 0, 0x55}, {-1, EAGAIN, 0}};
  const Step nothing[] = {{0, 0, 0}};
  std::set<std::pair<std::uint64_t, std::uint64_t>> keys;
  for (const Step* script : {noCall, notReady, nothing}) {
    const HashKey key = drawScripted(script);
    keys.emplace(key.k0, key.k1);
  }
  // Each fallback key differs from the others, and from the bytes read.
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys.count({0x55555555, 0}), 0u);
  // Interrupted without end, the reading gives up too.
  Step endless[200];
  for (Step& s : endless) s = {-1, EINTR, 0};
  drawScripted(endless);
  EXPECT_LT(calls, 200);
}

TEST(HashKey, DiffersBetweenDrawsAndStaysForTheProcess) {
  EXPECT_NE(DrawHashKey(), DrawHashKey());
  EXPECT_EQ(&ProcessHashKey(), &ProcessHashKey());
  EXPECT_NE(ProcessHashKey(), (HashKey{}));
}

// Texts that the cache's earlier, unkeyed hash put in one slot of the full
// cache land all over its index under the keyed hash, whatever the key; and
// the mode and the key each give other hashes.
TEST(WidthCacheHash, SpreadsTextsThatCollidedUnderTheOldHash) {
  const auto texts = testing_support::OldHashCollisions(64, 1);
  for (const HashKey& key : {ProcessHashKey(), DrawHashKey(), kReferenceKey}) {
    const CacheKeyHash hash(key);
    std::set<std::size_t> slots;
    for (const std::string& text : texts) {
      ASSERT_EQ(testing_support::WidthCacheSlot(testing_support::OldWidthCacheHash(text)), 0u);
      slots.insert(testing_support::WidthCacheSlot(hash(CacheKeyView{false, text})));
    }
    EXPECT_GE(slots.size(), 56u);  // 64 values drawn at random share about one slot
  }
  const CacheKeyHash one(kReferenceKey), other(DrawHashKey());
  EXPECT_NE(one(CacheKeyView{false, texts[0]}), one(CacheKeyView{true, texts[0]}));
  EXPECT_NE(one(CacheKeyView{false, texts[0]}), other(CacheKeyView{false, texts[0]}));
  EXPECT_EQ(one(CacheKeyView{true, texts[0]}), one(CacheKey{true, texts[0]}));
}

}  // namespace
}  // namespace textwidth
