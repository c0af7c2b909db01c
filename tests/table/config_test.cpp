// Settings: defaults, the merge rules and when the header is prepared.
#include <gtest/gtest.h>

#include <limits>

#include "table/table.h"
#include "table/table_peer.h"
#include "tests/support/recorder.h"

namespace {

using table::Config;
using table::Off;
using table::On;
using table::Undefined;
using testing_support::Recorder;

// Pins the defaults that the merge tests below build on; a changed default shows up here first.
TEST(DefaultConfig, SectionsAndSwitches) {
  const Config c = table::DefaultConfig();
  EXPECT_EQ(c.Header.Formatting.AutoWrap, table::WrapTruncate);
  EXPECT_EQ(c.Row.Formatting.AutoWrap, table::WrapNormal);
  EXPECT_EQ(c.Footer.Formatting.AutoWrap, table::WrapNormal);
  // Only the header text is reformatted by default; row cells keep their spelling.
  EXPECT_EQ(c.Header.Formatting.AutoFormat, On);
  EXPECT_EQ(c.Row.Formatting.AutoFormat, Off);
  EXPECT_EQ(c.Header.Alignment.Global, "center");
  EXPECT_EQ(c.Row.Alignment.Global, "left");
  EXPECT_EQ(c.Footer.Alignment.Global, "right");
  for (const table::CellConfig* s : {&c.Header, &c.Row, &c.Footer}) {
    EXPECT_EQ(s->Padding.Global.Left, " ");
    EXPECT_EQ(s->Padding.Global.Right, " ");
    EXPECT_TRUE(s->Padding.Global.Overwrite);
    EXPECT_FALSE(s->ColMaxWidths.Constrained());
  }
  EXPECT_EQ(c.Behavior.AutoHide, Off);
  EXPECT_EQ(c.Behavior.TrimSpace, On);
  EXPECT_EQ(c.Behavior.TrimLine, On);
  EXPECT_EQ(c.Behavior.TrimTab, On);
  // Undefined is a state of its own, distinct from the Off that AutoHide has above.
  EXPECT_EQ(c.Behavior.Header.Hide, Undefined);
  EXPECT_EQ(c.Behavior.Structs.AutoHeader, Off);
  EXPECT_EQ(c.Behavior.Structs.Tags, (std::vector<std::string>{"json", "db"}));
  EXPECT_EQ(c.MaxWidth, 0);
  EXPECT_FALSE(c.Debug);
  EXPECT_FALSE(c.Stream.Enable);
}

// A default-made Config is not a neutral argument: the switches listed first are copied even when
// Undefined and so lose their default On or Off, while the other fields checked count as unset and
// leave the defaults alone.
TEST(WithConfig, ZeroRecordTurnsTheAlwaysTakenFieldsUndefined) {
  Recorder out;
  table::Table t = table::NewWriter(out);
  t.Options(table::WithConfig(Config{}));
  const Config& c = table::TablePeer(t).Settings();
  for (const table::CellConfig* s : {&c.Header, &c.Row, &c.Footer}) {
    EXPECT_EQ(s->Formatting.AutoFormat, Undefined);
  }
  EXPECT_EQ(c.Behavior.AutoHide, Undefined);
  EXPECT_EQ(c.Behavior.TrimSpace, Undefined);
  EXPECT_EQ(c.Behavior.TrimTab, Undefined);
  EXPECT_EQ(c.Behavior.Header.Hide, Undefined);
  EXPECT_EQ(c.Behavior.Footer.Hide, Undefined);
  EXPECT_EQ(c.Behavior.Compact.Merge, Undefined);
  EXPECT_EQ(c.Behavior.Structs.AutoHeader, Undefined);
  EXPECT_EQ(c.Behavior.TrimLine, On);  // never taken from the caller
  // Everything else keeps the defaults.
  EXPECT_EQ(c.Header.Formatting.AutoWrap, table::WrapTruncate);
  EXPECT_EQ(c.Row.Alignment.Global, "left");
  EXPECT_EQ(c.Footer.Alignment.Global, "right");
  EXPECT_EQ(c.Row.Padding.Global.Left, " ");
  EXPECT_EQ(c.Behavior.Structs.Tags.size(), 2u);
}

TEST(WithConfig, OnlyTheLastOfTwoTakesEffect) {
  Recorder out;
  table::Table t = table::NewWriter(out);
  // The peer is made before the options are applied and still shows their effect, so it reads the
  // table's live settings and not a snapshot.
  const table::TablePeer peer(t);
  Config first;
  first.MaxWidth = 40;
  first.Row.Alignment.Global = "right";
  Config second;
  second.Header.Alignment.Global = "left";
  t.Options(table::WithConfig(first), table::WithConfig(second));
  // Merging both in turn would give 40 and "right" here. The defaults 0 and "left" show that
  // nothing of the first configuration survives, not even fields the second leaves unset.
  EXPECT_EQ(peer.Settings().MaxWidth, 0);
  EXPECT_EQ(peer.Settings().Row.Alignment.Global, "left");
  EXPECT_EQ(peer.Settings().Header.Alignment.Global, "left");
}

// Cells made from numbers: the shortest exact text, and names for the values
// that have no digits.
TEST(FormatFloat, ShortestTextAndNamedSpecials) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr float kInfF = std::numeric_limits<float>::infinity();
  EXPECT_EQ(table::FormatFloat(1.5), "1.5");
  // The float must be formatted as a float: widened to double first, its shortest exact text would
  // be 0.10000000149011612.
  EXPECT_EQ(table::FormatFloat(0.1f), "0.1");
  EXPECT_EQ(table::FormatFloat(-2.0), "-2");
  // Large values are written out in full, without an exponent.
  EXPECT_EQ(table::FormatFloat(1e20), "100000000000000000000");
  EXPECT_EQ(table::FormatFloat(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(table::FormatFloat(std::numeric_limits<float>::quiet_NaN()), "NaN");
  EXPECT_EQ(table::FormatFloat(kInf), "+Inf");
  EXPECT_EQ(table::FormatFloat(-kInf), "-Inf");
  EXPECT_EQ(table::FormatFloat(kInfF), "+Inf");
  EXPECT_EQ(table::FormatFloat(-kInfF), "-Inf");
  // The largest double is about 1.8e308, which takes 309 digits when written without an exponent.
  EXPECT_EQ(table::FormatFloat(std::numeric_limits<double>::max()).size(), 309u);
}

// Sets at least one field for each merge rule, merges once over the defaults and then checks rule
// by rule, so the expectations below refer back to this block.
TEST(MergeConfig, FieldRules) {
  Config src;
  // The row sets the merge mode in one place only, whereas the header sets two that disagree, 4
  // against 1.
  src.Row.Formatting.MergeMode = 1;
  src.Header.Merging.Mode = 4;
  src.Header.Formatting.MergeMode = 1;
  // The pair {0, 0} stands for a column without a width and must not reach the result; {1, 12}
  // must.
  src.Widths.PerColumn = {{0, 0}, {1, 12}};
  src.Widths.Global = 30;
  src.MaxWidth = 80;
  src.Debug = true;
  src.Stream.StrictColumns = true;
  src.Stream.Widths.Global = 9;
  src.Behavior.TrimLine = Off;
  src.Behavior.Structs.Tags = {"x"};
  // The first padding is empty on purpose: it holds the place of column 0, so that the second one
  // stays with column 1.
  src.Row.Padding.PerColumn = {table::Padding{}, table::Padding{"<", ">", "", "", false}};
  src.Row.Alignment.PerColumn = {"", "right"};
  src.Row.ColMaxWidths.PerColumn = {{0, 0}, {2, 5}};
  src.Row.Formatting.Alignment = "center";

  const Config c = table::MergeConfig(table::DefaultConfig(), src);
  EXPECT_EQ(c.Row.Formatting.MergeMode, 1);
  // The mode given under Formatting is copied to Merging, so both places agree after the merge.
  EXPECT_EQ(c.Row.Merging.Mode, 1);
  // When both are set, Merging.Mode wins: 4 replaces the 1 in Formatting as well.
  EXPECT_EQ(c.Header.Formatting.MergeMode, 4);
  EXPECT_EQ(c.Header.Merging.Mode, 4);
  EXPECT_EQ(c.Widths.PerColumn.size(), 1u);
  EXPECT_EQ(c.Widths.PerColumn.Get(1), 12);
  EXPECT_EQ(c.Widths.Global, 30);
  EXPECT_EQ(c.MaxWidth, 80);
  EXPECT_TRUE(c.Debug);
  EXPECT_TRUE(c.Stream.StrictColumns);
  EXPECT_EQ(c.Stream.Widths.Global, 0);  // always the defaults'
  EXPECT_EQ(c.Behavior.TrimLine, On);
  EXPECT_EQ(c.Behavior.Structs.Tags, (std::vector<std::string>{"x"}));
  // Lists indexed by position keep their empty entries, unlike the width maps, which drop zero
  // widths.
  ASSERT_EQ(c.Row.Padding.PerColumn.size(), 2u);
  EXPECT_FALSE(c.Row.Padding.PerColumn[0].Paddable());
  EXPECT_EQ(c.Row.Padding.PerColumn[1].Left, "<");
  EXPECT_EQ(c.Row.Alignment.PerColumn, (std::vector<std::string>{"", "right"}));
  EXPECT_EQ(c.Row.ColMaxWidths.PerColumn.size(), 1u);
  EXPECT_EQ(c.Row.ColMaxWidths.PerColumn.Get(2), 5);
  EXPECT_EQ(c.Row.Formatting.Alignment, "center");
  // Formatting.Alignment is a separate field: setting it to "center" leaves the default "left"
  // here.
  EXPECT_EQ(c.Row.Alignment.Global, "left");
}

TEST(Header, PreparedUnderTheSettingsInForceAtTheCall) {
  Recorder out;
  table::Table t = table::NewWriter(out);
  const table::TablePeer peer(t);
  // Trimming takes the blanks and the tab off the ends; formatting turns the underscore into a
  // blank, splits PublishDate at the inner capital and raises the letters.
  t.Header({" 币种 ", "user_id", "\tPublishDate"});
  Config c;
  c.Row.Alignment.Global = "left";
  // Makes TrimSpace and the header's AutoFormat Undefined, yet the header stored above must stay
  // as it was prepared.
  t.Options(table::WithConfig(c));
  ASSERT_EQ(peer.Headers().size(), 1u);
  EXPECT_EQ(peer.Headers()[0], (std::vector<std::string>{"币种", "USER ID", "PUBLISH DATE"}));

  // A header set after the merge is still auto-formatted (Undefined becomes
  // On) but no longer trimmed.
  t.Header({" a_b "});
  // The setting itself has changed: the Header call writes the On back into the configuration
  // instead of only acting as if it were set.
  EXPECT_EQ(peer.Settings().Header.Formatting.AutoFormat, On);
  EXPECT_EQ(peer.Headers()[0], (std::vector<std::string>{"A B"}));
}

TEST(Header, HideIgnoresTheArguments) {
  Recorder out;
  Config c;
  c.Behavior.Header.Hide = On;
  // The option is passed at construction, so hiding is in force before Header is called. The names
  // are then not stored at all, rather than stored and left out when rendering.
  table::Table t = table::NewTable(out, table::WithConfig(c));
  t.Header({"a", "b"});
  EXPECT_TRUE(table::TablePeer(t).Headers().empty());
}

TEST(Trace, RecordsOnlyWhenDebugIsSet) {
  Recorder out;
  table::Table quiet = table::NewWriter(out);
  quiet.Header({"a"});
  ASSERT_TRUE(quiet.Append({"b"}));
  ASSERT_TRUE(quiet.Render());
  // Rendering has to succeed first, so the empty trace cannot come from a table that did no work.
  EXPECT_EQ(table::TablePeer(quiet).TraceText(), "");

  Config c;
  c.Debug = true;
  Recorder out2;
  table::Table loud = table::NewTable(out2, table::WithConfig(c));
  ASSERT_TRUE(loud.Append({"b"}));
  ASSERT_TRUE(loud.Render());
  EXPECT_NE(table::TablePeer(loud).TraceText().find("East Asian Detection"), std::string::npos);
  // The trace is reachable through the peer alone and must not leak into the rendered table, so
  // each write is searched for the "table:" mark.
  for (const auto& w : out2.writes) EXPECT_EQ(w.find("table:"), std::string::npos);
}

}  // namespace
