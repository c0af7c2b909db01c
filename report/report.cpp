#include "report/report.h"

#include <array>
#include <vector>

#include "table/table.h"
#include "textkit/visible.h"

namespace report {

namespace {

// The cells' rules: tab and line feed pass, since the table expands tabs and
// splits lines itself; bytes outside UTF-8 pass too, and the width measure
// counts each as one U+FFFD.
constexpr textkit::VisibleRules kCellText{textkit::Controls("\t\n"), false, false};

textkit::VisibleRules cellRules(std::string_view keep) {
  return {textkit::Controls(keep), false, false};
}

// One row per record. Cells point at the records' own texts unless a control
// character had to be made visible; the scratch texts are reused from row to
// row, and go when the rows are in: the table keeps its own copy of each row,
// and a cell made visible can be three times its record's text.
void appendRows(table::Table& t, const rates::Records& records) {
  std::string scratch[6], published;
  std::array<std::string_view, 7> cells;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records.Repeats(i)) {  // the cells of the record before, as they were made
      (void)t.Append(cells);
      continue;
    }
    const rates::GetLatestData r = records[i];
    // The usual record has nothing to make visible in any of its texts,
    // which one look at them all tells.
    const bool asIs = textkit::NoLooseChange(records.Texts(i));
    published.clear();
    if (asIs) {
      published.append(r.PublishDate).push_back(' ');
      published.append(r.PublishTime);
    } else {
      textkit::AppendVisible(published, r.PublishDate, kCellText);
      published.push_back(' ');
      textkit::AppendVisible(published, r.PublishTime, kCellText);
    }
    auto cell = [asIs](std::string_view text, std::string& kept) {
      return asIs ? text : textkit::Visible(text, kept, kCellText);
    };
    cells = {cell(r.CurrencyCHName, scratch[0]),
             cell(r.CurrencyENName, scratch[1]),
             cell(r.ForeignBuy, scratch[2]),
             cell(r.CashBuy, scratch[3]),
             cell(r.ForeignSell, scratch[4]),
             cell(r.CashSell, scratch[5]),
             published};
    // Append keeps every row it is given and has no failure to report (a lack
    // of memory is an exception, which the program's entry answers).
    (void)t.Append(cells);
  }
}

}  // namespace

void AppendVisibleControls(std::string& out, std::string_view text, std::string_view keep) {
  textkit::AppendVisible(out, text, cellRules(keep));
}

std::string VisibleControls(std::string_view text, std::string_view keep) {
  std::string out;
  AppendVisibleControls(out, text, keep);
  return out;
}

std::expected<void, rates::Error> PrintTable(const rates::Records& records, table::Writer& out) {
  table::Table t = table::NewWriter(out);
  t.Header(std::vector<std::string>{"币种", "缩写", "现汇买入价", "现钞买入价", "现汇卖出价",
                                    "现钞卖出价", "发布时间"});

  table::draw::Rendition rendition;
  rendition.Symbols = table::draw::NewSymbols(table::draw::StyleASCII);
  table::Config config;
  config.Row.Alignment.Global = table::AlignLeft;
  t.Options(table::WithRenderer(table::draw::NewBlueprint(rendition)),
            table::WithConfig(std::move(config)), table::WithOutputLimit(kTableLimit));

  appendRows(t, records);
  // The size limit or a lack of memory refuse the table before it is
  // written. A failed write ends the printout: the writer tells of it.
  auto rendered = t.Render();
  if (out.Failed()) return {};
  if (!rendered) return std::unexpected(rates::Error{std::move(rendered.error().text)});

  for (const std::string_view note :
       {"备注：\n", "1. 单位：人民币/100外币。\n",
        "2. 本牌价展示的汇率仅供参考，成交价以各地分行实际交易汇率为准。\n"}) {
    if (out.Failed()) break;
    out.Write(note);
  }
  return {};
}

}  // namespace report
