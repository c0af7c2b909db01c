/*
 * Checks what report::PrintTable hands to its writer, comparing both the text and the number of
 * writes, one write standing for one line. Rows are built by record; print runs the call, checks
 * that it returned a value and gives back the joined text, while the single writes stay in the
 * Recorder for checks by index. One test uses a writer of its own that fails at a chosen write,
 * and the last runs report::VisibleControls alone on a list of inputs.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/recorder.h"
#include "textwidth/textwidth.h"

namespace {

using testing_support::Recorder;

// The prices are taken in the order of the printed columns, buy before sell, which is not the
// order of the fields below. All parameters have the same type, so swapped arguments would still
// compile.
rates::GetLatestData record(std::string_view ch, std::string_view en, std::string_view foreignBuy,
                            std::string_view cashBuy, std::string_view foreignSell,
                            std::string_view cashSell, std::string_view date,
                            std::string_view time) {
  // Designated initialisers must keep the order in which the struct declares its fields. The fixed
  // "x" and "ref" occur in none of the expected tables, so a printout that included them would
  // fail the comparison.
  return {.CurrencyType = "x",
          .CurrencyCHName = ch,
          .CurrencyENName = en,
          .Reference = "ref",
          .ForeignBuy = foreignBuy,
          .ForeignSell = foreignSell,
          .CashBuy = cashBuy,
          .CashSell = cashSell,
          .PublishDate = date,
          .PublishTime = time};
}

std::string print(const rates::Records& records, Recorder& out) {
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and this
  // function returns a string.
  EXPECT_TRUE(report::PrintTable(records, out).has_value());
  return out.Text();
}

// Every write is one whole line ending in a single line feed.
void expectOneLinePerWrite(const Recorder& out) {
  for (const std::string& w : out.writes) {
    // An empty write would pass the next check: size() - 1 wraps around to npos, which is also
    // what find gives for an empty text.
    ASSERT_FALSE(w.empty());
    // find gives the first line feed, so finding it in the last place shows both that there is one
    // and that no other comes before it.
    EXPECT_EQ(w.find('\n'), w.size() - 1) << w;
    EXPECT_EQ(w.find('\r'), std::string::npos) << w;
  }
}

TEST(PrintTable, TwoRowsThenNotes) {
  const rates::Records records = {
      record("美元", "USD", "712.35", "706.56", "715.38", "715.38", "2025-11-04", "10:30:00"),
      record("新西兰元", "NZD", "406.19", "393.43", "409.05", "", "2025-11-04", "10:30:00"),
  };
  Recorder out;
  const std::string expected =
      "+----------+------+------------+------------+------------+------------+---------------------"
      "+\n"
      "|   币种   | 缩写 | 现汇买入价 | 现钞买入价 | 现汇卖出价 | 现钞卖出价 |      发布时间       "
      "|\n"
      "+----------+------+------------+------------+------------+------------+---------------------"
      "+\n"
      "| 美元     | USD  | 712.35     | 706.56     | 715.38     | 715.38     | 2025-11-04 10:30:00 "
      "|\n"
      "| 新西兰元 | NZD  | 406.19     | 393.43     | 409.05     |            | 2025-11-04 10:30:00 "
      "|\n"
      "+----------+------+------------+------------+------------+------------+---------------------"
      "+\n" +
      expected::kNotes;
  EXPECT_EQ(print(records, out), expected);
  // Three rules, the header and two rows make six table lines; the notes add three.
  EXPECT_EQ(out.writes.size(), 9u);
  expectOneLinePerWrite(out);
  for (size_t i = 0; i < 6; ++i) {
    // The line feed is cut off before measuring. The seven columns take 10 + 6 + 4 * 12 + 21 = 85
    // places and their eight bars 8 more, which gives 93; a Chinese character counts as two.
    EXPECT_EQ(textwidth::Width(out.writes[i].substr(0, out.writes[i].size() - 1)), 93) << i;
  }
}

// A write that fails ends the printout there: no later line of the table,
// nor any note, is offered to the writer, which tells of its failure itself.
TEST(PrintTable, StopsAtTheFirstFailedWrite) {
  struct Failing final : table::Writer {
    explicit Failing(size_t at) : failAt(at) {}
    void Write(std::string_view bytes) override {
      // Tested before `failed` is set below, so the failing write itself is not counted, only
      // those offered after it.
      if (failed) ++afterFailure;
      // The number of this write, counted from 1. The failing write is not stored, so `writes`
      // ends up with failAt - 1 entries.
      if (writes.size() + 1 == failAt) failed = true;
      if (!failed) writes.emplace_back(bytes);
    }
    bool Failed() const override { return failed; }
    size_t failAt, afterFailure = 0;
    bool failed = false;
    std::vector<std::string> writes;
  };
  const rates::Records records = {
      record("美元", "USD", "712.35", "706.56", "715.38", "715.38", "2025-11-04", "10:30:00"),
  };
  // One record makes eight writes: 1 is the top rule, 2 the header, 5 the closing rule and 6 to 8
  // the notes. The failures thus fall in the table, at its end and in each note.
  for (size_t failAt : {1, 2, 5, 6, 7, 8}) {
    Failing out(failAt);
    EXPECT_TRUE(report::PrintTable(records, out).has_value()) << failAt;
    EXPECT_EQ(out.writes.size(), failAt - 1) << failAt;
    EXPECT_EQ(out.afterFailure, 0u) << failAt;
  }
}

TEST(PrintTable, NoRecordsGivesHeaderOnlyTable) {
  Recorder out;
  const std::string expected =
      "+------+------+------------+------------+------------+------------+----------+\n"
      "| 币种 | 缩写 | 现汇买入价 | 现钞买入价 | 现汇卖出价 | 现钞卖出价 | 发布时间 |\n"
      "+------+------+------------+------------+------------+------------+----------+\n" +
      expected::kNotes;
  EXPECT_EQ(print({}, out), expected);
  // With no rows there is no closing rule either: three table lines and three notes.
  EXPECT_EQ(out.writes.size(), 6u);
  expectOneLinePerWrite(out);
}

TEST(PrintTable, KeepsOrderDuplicatesAndTextsAsReceived) {
  const rates::Records records = {
      record("C", "CCC", "-", "", " 1.50 ", "0", "", ""),
      record("A", "AAA", "1", "2", "3", "4", "d", ""),
      record("C", "CCC", "5", "6", "7", "8", "", "t"),
  };
  Recorder out;
  print(records, out);
  // ASSERT, because the lines below index into `writes`. The three rows are writes 3 to 5, the
  // closing rule is 6 and the notes start at 7.
  ASSERT_EQ(out.writes.size(), 10u);
  // Widths: header 6 6 12 12 12 12 10, no row is wider.
  EXPECT_EQ(out.writes[3],
            "| C    | CCC  | -          |            |  1.50      | 0          |          |\n");
  EXPECT_EQ(out.writes[4],
            "| A    | AAA  | 1          | 2          | 3          | 4          | d        |\n");
  // Date and time are joined by a space even when the date is empty, so "" and "t" print as " t"
  // after the cell's own leading space.
  EXPECT_EQ(out.writes[5],
            "| C    | CCC  | 5          | 6          | 7          | 8          |  t       |\n");
  EXPECT_EQ(out.writes[7], "备注：\n");
}

// A record the same as the one before it is printed as that one was; one
// whose texts run together the same but split otherwise between its fields
// is not the same.
TEST(PrintTable, RepeatedRecordsAndRecordsSplitOtherwise) {
  const rates::GetLatestData a = record("C", "CCC", "1", "5", "23", "6", "d", "t");
  // ForeignBuy and ForeignSell are set one after the other in the record: "1" and "23" in `a`,
  // "12" and "3" here, both running together to "123". A comparison of joined texts would take the
  // two for equal.
  const rates::GetLatestData b = record("C", "CCC", "12", "5", "3", "6", "d", "t");
  // Covers a repeat, a change, a repeat of the new record and a return to the earlier one.
  const rates::Records records = {a, a, a, b, b, a};
  Recorder out;
  print(records, out);
  ASSERT_EQ(out.writes.size(), 13u);
  const std::string lineA =
      "| C    | CCC  | 1          | 5          | 23         | 6          | d t      |\n";
  const std::string lineB =
      "| C    | CCC  | 12         | 5          | 3          | 6          | d t      |\n";
  EXPECT_EQ(std::vector<std::string>(out.writes.begin() + 3, out.writes.begin() + 9),
            (std::vector<std::string>{lineA, lineA, lineA, lineB, lineB, lineA}));
}

TEST(PrintTable, ControlCharactersFromTheServiceBecomeVisible) {
  const rates::Records records = {
      record("美\x1b[2J元", "U\rS\x7f", "1\x07", "\xc2\x85", "a\tb", "x\ny", "2025-11-04",
             "10:30:00"),
  };
  Recorder out;
  print(records, out);
  expectOneLinePerWrite(out);
  const std::string text = out.Text();
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\x07'), std::string::npos);
  EXPECT_EQ(text.find('\x7f'), std::string::npos);
  EXPECT_NE(text.find("美␛[2J元"), std::string::npos);
  EXPECT_NE(text.find("U␍S␡"), std::string::npos);
  EXPECT_NE(text.find("1␇"), std::string::npos);
  // U+FFFD in UTF-8, which stands in for the control character U+0085 given as the cash buying
  // price.
  EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
  // A tab still expands and a line feed still splits the row into two lines.
  EXPECT_NE(text.find("a" + std::string(static_cast<size_t>(textwidth::TabWidth()), ' ') + "b"),
            std::string::npos);
  ASSERT_EQ(out.writes.size(), 9u);
  EXPECT_NE(out.writes[3].find(" x "), std::string::npos);
  EXPECT_NE(out.writes[4].find(" y "), std::string::npos);
  // Both lines end in the same line feed, so it does not disturb the comparison. Equal widths show
  // that cells are padded by the replaced text, not by the raw bytes.
  EXPECT_EQ(textwidth::Width(out.writes[3]), textwidth::Width(out.writes[0]));
  EXPECT_EQ(textwidth::Width(out.writes[4]), textwidth::Width(out.writes[0]));
}

TEST(VisibleControls, Table) {
  struct Case {
    // `keep` lists the control characters that must pass unchanged: the same "\r" becomes a
    // visible sign under "\t\n" and stays under "\t\n\r".
    std::string in, keep, want;
  } cases[] = {
      {"plain 712.35 美元", "\t\n", "plain 712.35 美元"},
      {"\x1b[31mred", "\t\n", "␛[31mred"},
      {std::string("\0\x01\x1f", 3), "\t\n", "␀␁␟"},
      {"a\tb\nc\r", "\t\n", "a\tb\nc␍"},
      {"a\tb\nc\r", "\t\n\r", "a\tb\nc\r"},
      {"\x7f", "\t\n", "␡"},
      {"\xc2\x80-\xc2\x9f", "\t\n", "\xEF\xBF\xBD-\xEF\xBF\xBD"},
      {"\xc2\xa0\xc2", "\t\n", "\xc2\xa0\xc2"},  // NBSP and a truncated byte stay
      {"\x85", "\t\n", "\x85"},                  // a stray continuation byte is not C1
  };
  for (const Case& c : cases) EXPECT_EQ(report::VisibleControls(c.in, c.keep), c.want) << c.in;
}

}  // namespace
