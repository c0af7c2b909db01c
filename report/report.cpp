#include "report/report.h"

#include <array>
#include <vector>

namespace report {

namespace {

bool needsChange(std::string_view text, size_t i, std::string_view keep) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20) return keep.find(static_cast<char>(c)) == std::string_view::npos;
  if (c == 0x7f) return true;
  return c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

// Bytes at which a change can start: C0 controls, DEL and the lead byte of
// U+0080 to U+00BF. Every other byte passes unchanged whatever follows it.
constexpr std::array<bool, 256> kMayChange = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = true;
  t[0x7f] = true;
  t[0xc2] = true;
  return t;
}();

// Index of the first byte that `VisibleControls` changes, or the size.
size_t firstChange(std::string_view text, std::string_view keep) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size(); ++i) {
    if (kMayChange[p[i]] && needsChange(text, i, keep)) return i;
  }
  return text.size();
}

// Appends the changed form of `text` from `i` on (see `VisibleControls`).
void appendVisible(std::string& out, std::string_view text, size_t i, std::string_view keep) {
  for (; i < text.size(); ++i) {
    if (!needsChange(text, i, keep)) {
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
}

// `VisibleControls(text)` appended to `out`.
void appendVisible(std::string& out, std::string_view text) {
  const size_t i = firstChange(text, "\t\n");
  out.append(text.substr(0, i));
  appendVisible(out, text, i, "\t\n");
}

// `VisibleControls(text)`: `text` itself when it needs no change, else its
// changed form kept in `scratch`.
std::string_view visible(std::string_view text, std::string& scratch) {
  const size_t i = firstChange(text, "\t\n");
  if (i == text.size()) return text;
  scratch.assign(text.substr(0, i));
  appendVisible(scratch, text, i, "\t\n");
  return scratch;
}

}  // namespace

void AppendVisibleControls(std::string& out, std::string_view text, std::string_view keep) {
  const size_t i = firstChange(text, keep);
  out.append(text.substr(0, i));
  if (i < text.size()) appendVisible(out, text, i, keep);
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

  // Cells point at the records' own texts unless a control character had to
  // be made visible; the scratch texts are reused from row to row.
  std::string scratch[6], published;
  for (const rates::GetLatestData r : records) {
    published.clear();
    appendVisible(published, r.PublishDate);
    published.push_back(' ');
    appendVisible(published, r.PublishTime);
    const std::array<std::string_view, 7> cells = {
        visible(r.CurrencyCHName, scratch[0]), visible(r.CurrencyENName, scratch[1]),
        visible(r.ForeignBuy, scratch[2]),     visible(r.CashBuy, scratch[3]),
        visible(r.ForeignSell, scratch[4]),    visible(r.CashSell, scratch[5]),
        published};
    t.Append(cells);
  }
  // Only the size limit can refuse the table; write failures are the writer's.
  if (auto rendered = t.Render(); !rendered) {
    return std::unexpected(rates::Error{std::move(rendered.error().text)});
  }

  out.Write("备注：\n");
  out.Write("1. 单位：人民币/100外币。\n");
  out.Write("2. 本牌价展示的汇率仅供参考，成交价以各地分行实际交易汇率为准。\n");
  return {};
}

}  // namespace report
