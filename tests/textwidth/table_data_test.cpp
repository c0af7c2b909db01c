// The generated class table against the Unicode ranges it was built from,
// code point by code point. The class rule is applied here independently of
// the generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "textwidth/width_table.h"
#include "ucd_ranges.inc"

namespace textwidth {
namespace {

constexpr char32_t kCodeSpace = 0x110000;

// The first matching rule wins, so the order matters. U+302A is a wide combining mark and becomes
// zero because the category is tested before the width; U+FFFD is ambiguous in East_Asian_Width
// and stays narrow because its own rule comes before that test.
Class expectedClass(char32_t cp, std::string_view eaw, bool zeroCategory) {
  if (cp >= 0x20 && cp <= 0x7E) return Class::kNarrow;
  if (cp < 0x20 || cp == 0x7F) return Class::kZero;
  if (cp >= 0xD800 && cp <= 0xDFFF) return Class::kZero;
  if (zeroCategory || cp == 0xFFFE || cp == 0xFFFF) return Class::kZero;
  if (eaw == "W" || eaw == "F" || (cp >= 0x1F1E6 && cp <= 0x1F1FF)) return Class::kWide;
  if (cp == 0xFFFD) return Class::kNarrow;
  if (eaw == "A") return Class::kAmbiguous;
  return Class::kNarrow;
}

TEST(ClassTable, AgreesWithTheUnicodeDataOnEveryCodePoint) {
  std::vector<std::string_view> eaw(kCodeSpace);
  char32_t next = 0;
  for (const auto& r : ucdcheck::kEastAsianWidth) {
    // Ranges must be sorted and adjoin, with last inclusive: a range ending at 0x1F has to be
    // followed by one starting at 0x20.
    ASSERT_EQ(r.first, next) << "East_Asian_Width ranges must cover the code space";
    std::fill(eaw.begin() + r.first, eaw.begin() + r.last + 1, r.value);
    next = r.last + 1;
  }
  ASSERT_EQ(next, kCodeSpace);
  std::vector<bool> zero(kCodeSpace);
  for (const auto& r : ucdcheck::kZeroCategories) {
    std::fill(zero.begin() + r.first, zero.begin() + r.last + 1, true);
  }

  int mismatches = 0;
  for (char32_t cp = 0; cp < kCodeSpace && mismatches < 10; ++cp) {
    const Class want = expectedClass(cp, eaw[cp], zero[cp]);
    if (ClassOf(cp) != want) {
      ++mismatches;
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(cp) << ": table says "
                    << static_cast<int>(ClassOf(cp)) << ", data says " << static_cast<int>(want);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ClassTable, DataVersions) {
  // The two data sets differ in version, so a mark newer than the categories, such as U+0897,
  // counts as narrow rather than zero.
  EXPECT_STREQ(ucdcheck::kEawVersion, "17.0.0");
  EXPECT_STREQ(ucdcheck::kGcVersion, "15.0.0");
}

}  // namespace
}  // namespace textwidth
