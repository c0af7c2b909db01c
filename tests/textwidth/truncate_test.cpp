/*
 * Pins down how text is cut to a number of columns, with and without East Asian widths. A table
 * gives one expected result per mode; each row runs with both modes passed explicitly, then once
 * with the process's own mode. A second test tries many limits and suffixes on awkward texts and
 * checks only the measured width of the result.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "textwidth/textwidth.h"

namespace textwidth {
namespace {

// Macros rather than constants, so that adjacent literals join at compile time. Keeping each
// control byte in a literal of its own also ends its hex escape: "\x07ab" in one literal would be
// read as a single, longer escape.
#define ESC "\x1b"
#define BEL "\x07"
#define RESET ESC "[0m"
#define RED ESC "[31m"
#define LINK_OPEN ESC "]8;;https://example.org" ESC "\\"
#define LINK_CLOSE ESC "]8;;" ESC "\\"

constexpr Mode kPlain{false, false};
constexpr Mode kEastAsian{true, false};

struct TruncateCase {
  const char* name;
  std::string text;
  int max;
  std::string suffix;
  std::string plain;      // without East Asian mode
  std::string eastAsian;  // with it
};

// The suffix takes its columns from the limit first. Cutting "abcdef" to 3 with "…" leaves 2
// columns in plain mode, giving "ab…", but only 1 in East Asian mode, where the suffix is 2 wide,
// giving "a…". Text that fits gains the suffix only if both fit together.
const std::vector<TruncateCase> kCases = {
    {"cut ascii", "abcdef", 3, "", "abc", "abc"},
    {"ideograph that does not fit", "美元汇率", 5, "", "美元", "美元"},
    {"fits with suffix added", "ab", 5, "…", "ab…", "ab…"},
    {"fits, suffix does not", "abc", 3, "…", "abc", "abc"},
    {"cut with ambiguous suffix", "abcdef", 3, "…", "ab…", "a…"},
    {"East Asian: room for the suffix only", "abcdef", 2, "…", "a…", "…"},
    {"suffix wider than the limit", "abcdef", 1, "...", "", ""},
    {"positive width to zero", "abc", 0, "", "", ""},
    {"negative limit", "abc", -1, "", "", ""},
    {"negative limit with empty text", "", -1, "", "", ""},
    {"empty text", "", 3, "", "", ""},
    {"empty text with suffix", "", 3, "…", "…", "…"},
    {"empty text, suffix too wide", "", 1, "...", "", ""},
    {"zero-width text kept", RED, 2, "", RED, RED},
    {"zero-width text at zero", RED, 0, "", "", ""},
    {"colour taken whole, one reset", RED "abcdef" RESET, 3, "", RED "abc" RESET, RED "abc" RESET},
    {"fitting text gets a reset", ESC "[1mab", 5, "", ESC "[1mab" RESET, ESC "[1mab" RESET},
    {"fitting text already reset", RED "ab" RESET, 5, "", RED "ab" RESET, RED "ab" RESET},
    {"reset before suffix", RED "abcdef", 4, "…", RED "abc" RESET "…", RED "ab" RESET "…"},
    {"combining mark taken along", "e\u0301xyz", 1, "", "e\u0301", "e\u0301"},
    {"wide character at the edge", "a美b", 2, "", "a", "a"},
    {"ambiguous by mode", "\u00B7\u00B7\u00B7", 2, "", "\u00B7\u00B7", "\u00B7"},
    {"invalid bytes kept as they are",
     "\xff\xfe"
     "abc",
     3, "",
     "\xff\xfe"
     "a",
     "\xff\xfe"
     "a"},
    {"escape before a zero target", RED "abc", 1, "…", RED RESET "…", ""},
    {"OSC 8 hyperlink ended by ST", LINK_OPEN "text" LINK_CLOSE "more", 6, "",
     LINK_OPEN "text" LINK_CLOSE "mo" RESET, LINK_OPEN "text" LINK_CLOSE "mo" RESET},
    {"OSC ended by BEL", ESC "]0;t" BEL "abcdef", 2, "", ESC "]0;t" BEL "ab" RESET,
     ESC "]0;t" BEL "ab" RESET},
    // ESC followed by anything but "[" or "]" never completes: what follows
    // stays pending up to the next ESC, and a pending rest is dropped.
    {"unknown escape keeps the rest pending", ESC "(Babcdef", 3, "", "", ""},
    {"unknown escape after text", "ab" ESC "xcdef", 3, "", "ab", "ab"},
    {"unknown escape until the next colour", "a" ESC "(Bcd" RED "efgh", 3, "", "a" RED "ef" RESET,
     "a" RED "ef" RESET},
    {"unfinished CSI at the end is dropped", "abcdef" ESC "[3", 2, "", "ab", "ab"},
    {"cut inside an unfinished CSI", "ab" ESC "[3;4", 3, "", "ab" RESET, "ab" RESET},
    {"unfinished OSC followed by a colour", "ab" ESC "]0;t" RED "cdef", 3, "", "ab" RED "c" RESET,
     "ab" RED "c" RESET},
};

// GoogleTest finds this through the argument's namespace and prints the case name on failure
// instead of the struct's raw bytes.
void PrintTo(const TruncateCase& c, std::ostream* os) {
  *os << c.name;
}

class TruncateTable : public ::testing::TestWithParam<TruncateCase> {};

TEST_P(TruncateTable, BothModes) {
  const TruncateCase& c = GetParam();
  EXPECT_EQ(Truncate(c.text, c.max, c.suffix, kPlain), c.plain);
  EXPECT_EQ(Truncate(c.text, c.max, c.suffix, kEastAsian), c.eastAsian);
  // The process's mode is not known in advance, so it picks which expected result applies. No case
  // holds a box-drawing character, so the narrow flag cannot alter the outcome.
  const Mode process = CurrentMode();
  EXPECT_EQ(Truncate(c.text, c.max, c.suffix), process.eastAsian ? c.eastAsian : c.plain);
}

INSTANTIATE_TEST_SUITE_P(Cases, TruncateTable, ::testing::ValuesIn(kCases), [](const auto& test) {
  std::string name;
  for (char c : std::string(test.param.name)) {
    // Test names may hold only letters, digits and underscores, and must stay unique: "cut ascii"
    // becomes "cut_ascii". The cast matters because isalnum is undefined for negative char values.
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
});

TEST(Truncate, ResultNeverExceedsTheLimit) {
  const std::vector<std::string> texts = {"现汇买入价",
                                          RED "美元" RESET "USD",
                                          "a\u0301b\u0302c",
                                          "\U0001F44D\U0001F3FDok",
                                          "\xff\xfe\xfd",
                                          ESC "x" ESC
                                              "y"
                                              "abc"};
  for (Mode mode : {kPlain, kEastAsian}) {
    for (const auto& t : texts) {
      // Limits run one past the full width, so both cutting and fitting are tried: 现汇买入价 measures
      // 10 and gets limits 0 to 11.
      for (int max = 0; max <= Measure(t, mode) + 1; ++max) {
        for (std::string suffix : {"", "…", ".."}) {
          const std::string out = Truncate(t, max, suffix, mode);
          EXPECT_LE(Measure(out, mode), std::max(max, Measure(suffix, mode)))
              << t << " to " << max << " with '" << suffix << "' gave " << out;
        }
      }
    }
  }
}

}  // namespace
}  // namespace textwidth
