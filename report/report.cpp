#include "report/report.h"

#include <vector>

namespace report {

std::string VisibleControls(std::string_view text, std::string_view keep) {
  auto needsChange = [&](size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) return keep.find(static_cast<char>(c)) == std::string_view::npos;
    if (c == 0x7f) return true;
    return c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[i + 1]) <= 0x9f;
  };
  size_t i = 0;
  while (i < text.size() && !needsChange(i)) ++i;
  if (i == text.size()) return std::string(text);

  std::string out(text.substr(0, i));
  out.reserve(text.size() + 8);
  for (; i < text.size(); ++i) {
    if (!needsChange(i)) {
      out.push_back(text[i]);
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0xc2) {  // C1 control, two bytes
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      // U+2400 + code; DEL is U+2421. All are E2 90 xx in UTF-8.
      out += "\xE2\x90";
      out.push_back(static_cast<char>(0x80 + (c == 0x7f ? 0x21 : c)));
    }
  }
  return out;
}

void PrintTable(const rates::Records& records, table::Writer& out) {
  table::Table t = table::NewWriter(out);
  t.Header(std::vector<std::string>{"币种", "缩写", "现汇买入价", "现钞买入价", "现汇卖出价",
                                    "现钞卖出价", "发布时间"});

  table::draw::Rendition rendition;
  rendition.Symbols = table::draw::NewSymbols(table::draw::StyleASCII);
  table::Config config;
  config.Row.Alignment.Global = table::AlignLeft;
  t.Options(table::WithRenderer(table::draw::NewBlueprint(rendition)),
            table::WithConfig(std::move(config)));

  for (const rates::GetLatestData& r : records) {
    t.Append(std::vector<std::string>{
        VisibleControls(r.CurrencyCHName), VisibleControls(r.CurrencyENName),
        VisibleControls(r.ForeignBuy), VisibleControls(r.CashBuy), VisibleControls(r.ForeignSell),
        VisibleControls(r.CashSell),
        VisibleControls(r.PublishDate) + " " + VisibleControls(r.PublishTime)});
  }
  (void)t.Render();  // cannot fail with this renderer; write failures are the writer's

  out.Write("备注：\n");
  out.Write("1. 单位：人民币/100外币。\n");
  out.Write("2. 本牌价展示的汇率仅供参考，成交价以各地分行实际交易汇率为准。\n");
}

}  // namespace report
