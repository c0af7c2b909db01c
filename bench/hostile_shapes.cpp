// Reply bodies of hostile shapes for bench/hostile-shapes.sh, each exactly a
// given number of bytes of JSON:
//
//   hostile_shapes <latest.json> <out dir> <bytes>...
//
// writes <out dir>/<shape>-<bytes>.json for every shape below and every size.
// <latest.json> is a real reply; its records, repeated, make the plain body.
//
//   plain       the real reply's records repeated
//   data        one record holding a 1 MiB text, then `,"data":[{}]` repeated:
//               each later "data" is decoded over the list before it
//   colliding   records of six distinct 16-byte texts (one two-byte letter
//               and fourteen ASCII letters and digits), all landing in one
//               slot of the width cache under its earlier, unkeyed hash
//   distinct    the same records with texts that were not picked to collide
//   empty       `{}` records
//   nulls       runs of eight `null` records, then a record whose ten
//               fields are all null; "code" and "message" null too
//   tabs        64 records, each a text of `\t` escapes
//   linefeeds   64 records, each a text of `\n` escapes
//   invalid     64 records, each a text of raw 0x80 bytes
//   ideographs  64 records, each a text of 中
//   escapes     64 records, each a text of `\u001b` escapes: ESC, which the
//               table shows as a symbol
//
// The last five keep 64 records at every size, so their texts grow with the
// body: work that grows faster than a text's length shows when the size
// doubles. What is left over after the last whole record is blanks, which
// JSON allows between tokens.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The width cache's hash before it was keyed (commit 8fcbb31,
// textwidth/cache.h and textwidth/lru.h), and the slot it gives a text once
// the cache is full: 8192 entries in 16,384 slots.
std::uint64_t oldMix(std::uint64_t x) {
  x *= 0xBF58476D1CE4E5B9ULL;
  return x ^ (x >> 31);
}

std::uint64_t oldSpread(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  return x;
}

constexpr std::uint64_t kOldSlotMask = 16384 - 1;

// The 16-byte texts: "é", then six letters, then eight.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::uint64_t kPairs = std::uint64_t{62} * 62;

// The letters numbered `n` in base 62 over kAlphabet, `count` of them, as the
// low bytes of a word.
std::uint64_t letters(std::uint64_t n, int count) {
  std::uint64_t w = 0;
  for (int i = 0; i < count; ++i) {
    w |= static_cast<std::uint64_t>(static_cast<unsigned char>(kAlphabet[n % 62])) << (8 * i);
    n /= 62;
  }
  return w;
}

// `count` distinct 16-byte texts. With `colliding`, only those whose old hash
// (East Asian mode off) puts them in slot 0 of the full cache; a lookup of
// any of them then walks every slot the others hold. Else every text, in the
// same form. About one text in 16,384 collides: the search tries some 400
// million for 24,576.
std::vector<std::string> cacheTexts(std::size_t count, bool colliding) {
  std::vector<std::uint64_t> pairs(kPairs);
  for (std::uint64_t i = 0; i < kPairs; ++i) pairs[i] = letters(i, 2);
  std::vector<std::string> texts;
  texts.reserve(count);
  for (std::uint64_t first = 0; texts.size() < count; ++first) {
    // The first word: "é" and six letters; the second: four letters that
    // vary, then four that stay.
    const std::uint64_t w0 = 0xA9C3 | (letters(first, 6) << 16);
    const std::uint64_t h1 = oldMix((0x9E3779B97F4A7C15ULL ^ (16 << 1)) ^ w0);
    const std::uint64_t high = letters(first, 4) << 32;
    for (std::uint64_t second = 0; second < kPairs * kPairs && texts.size() < count; ++second) {
      const std::uint64_t w1 = pairs[second % kPairs] | (pairs[second / kPairs] << 16) | high;
      if (colliding && (oldSpread(oldMix(oldMix(h1 ^ w1))) & kOldSlotMask) != 0) continue;
      std::string text(16, '\0');
      std::memcpy(text.data(), &w0, 8);
      std::memcpy(text.data() + 8, &w1, 8);
      texts.push_back(std::move(text));
    }
  }
  return texts;
}

// Records, each `unit` (a JSON value) after a comma but the first, between
// `head` and `tail`, as many as fit in `bytes`; blanks make up the rest.
std::string repeated(std::string_view head, std::string_view tail, std::size_t bytes,
                     const std::vector<std::string>& units) {
  std::string body(head);
  body.reserve(bytes);
  for (std::size_t i = 0;; ++i) {
    const std::string& unit = units[i % units.size()];
    if (body.size() + (i > 0) + unit.size() + tail.size() > bytes) break;
    if (i > 0) body += ',';
    body += unit;
  }
  body.append(bytes - body.size() - tail.size(), ' ');
  body += tail;
  return body;
}

// 64 records, each one "currencyENName" text of `piece` repeated, `piece`
// standing for one character in the body.
std::string longTexts(std::size_t bytes, std::string_view piece) {
  constexpr std::size_t kRecords = 64;
  const std::string_view head = R"({"code":0,"message":"success","data":[)";
  const std::string_view open = R"({"currencyENName":")";
  const std::string_view close = R"("})";
  const std::size_t frame =
      head.size() + 2 + (kRecords - 1) + kRecords * (open.size() + close.size());
  const std::size_t pieces = (bytes - frame) / kRecords / piece.size();
  std::string body(head);
  body.reserve(bytes);
  for (std::size_t r = 0; r < kRecords; ++r) {
    if (r > 0) body += ',';
    body += open;
    for (std::size_t i = 0; i < pieces; ++i) body += piece;
    body += close;
  }
  body.append(bytes - body.size() - 2, ' ');
  body += "]}";
  return body;
}

std::string plain(std::size_t bytes, std::string_view latest) {
  // The real reply's records, as the service wrote them.
  const std::size_t from = latest.find(R"("data":[)");
  const std::size_t to = latest.rfind(']');
  if (from == std::string_view::npos || to == std::string_view::npos || to < from) {
    std::cerr << "hostile_shapes: no \"data\" list in the real reply\n";
    std::exit(2);
  }
  const std::string_view records = latest.substr(from + 8, to - from - 8);
  std::vector<std::string> units;
  for (std::size_t start = 0; start < records.size();) {
    const std::size_t end = records.find("},{", start);
    const std::size_t stop = end == std::string_view::npos ? records.size() : end + 1;
    units.emplace_back(records.substr(start, stop - start));
    start = stop + 1;
  }
  return repeated(R"({"code":0,"message":"success","data":[)", "]}", bytes, units);
}

std::string repeatedData(std::size_t bytes) {
  std::string body = R"({"code":0,"message":"success","data":[{"currencyENName":")";
  body.reserve(bytes);
  body.append(std::size_t{1} << 20, 'A');
  body += R"("}])";
  constexpr std::string_view kAgain = R"(,"data":[{}])";
  while (body.size() + kAgain.size() + 1 <= bytes) body += kAgain;
  body.append(bytes - body.size() - 1, ' ');
  body += '}';
  return body;
}

std::string cacheRecords(std::size_t bytes, const std::vector<std::string>& texts) {
  // Six shown text fields a record, each a text of its own.
  constexpr const char* kFields[] = {"currencyCHName", "currencyENName", "foreignBuy",
                                     "cashBuy",        "foreignSell",    "cashSell"};
  std::vector<std::string> units;
  std::size_t next = 0;
  for (std::size_t r = 0; r * 6 < texts.size(); ++r) {
    std::string unit = "{";
    for (const char* field : kFields) {
      if (unit.size() > 1) unit += ',';
      unit += '"' + std::string(field) + R"(":")" + texts[next++ % texts.size()] + '"';
    }
    units.push_back(unit + "}");
  }
  return repeated(R"({"code":0,"message":"success","data":[)", "]}", bytes, units);
}

std::string nulls(std::size_t bytes) {
  std::string unit = "null,null,null,null,null,null,null,null,{";
  for (const char* field :
       {"currencyType", "currencyCHName", "currencyENName", "reference", "foreignBuy",
        "foreignSell", "cashBuy", "cashSell", "publishDate", "publishTime"}) {
    if (unit.back() != '{') unit += ',';
    unit += '"' + std::string(field) + R"(":null)";
  }
  unit += '}';
  return repeated(R"({"code":null,"message":null,"data":[)", "]}", bytes, {unit});
}

void write(const std::string& path, const std::string& body) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  if (!out.flush()) {
    std::cerr << "hostile_shapes: cannot write " << path << "\n";
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: " << argv[0] << " <latest.json> <out dir> <bytes>...\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream latest;
  latest << in.rdbuf();
  if (!in) {
    std::cerr << "hostile_shapes: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string dir = argv[2];
  std::vector<std::size_t> sizes;
  for (int i = 3; i < argc; ++i) {
    const std::size_t bytes = std::strtoull(argv[i], nullptr, 10);
    if (bytes < (std::size_t{2} << 20)) {
      std::cerr << "hostile_shapes: a size must be 2 MiB or more: " << argv[i] << "\n";
      return 2;
    }
    sizes.push_back(bytes);
  }
  // Three times the cache's 8192 entries: taken in turn, every lookup misses
  // and evicts the oldest text.
  const std::vector<std::string> colliding = cacheTexts(std::size_t{3} * 8192, true);
  const std::vector<std::string> distinct = cacheTexts(std::size_t{3} * 8192, false);
  for (const std::size_t bytes : sizes) {
    const std::string suffix = "-" + std::to_string(bytes) + ".json";
    auto path = [&](std::string_view shape) {
      std::string p = dir;
      p += '/';
      p += shape;
      p += suffix;
      return p;
    };
    write(path("plain"), plain(bytes, latest.str()));
    write(path("data"), repeatedData(bytes));
    write(path("colliding"), cacheRecords(bytes, colliding));
    write(path("distinct"), cacheRecords(bytes, distinct));
    write(path("empty"), repeated(R"({"code":0,"data":[)", "]}", bytes, {"{}"}));
    write(path("nulls"), nulls(bytes));
    write(path("tabs"), longTexts(bytes, "\\t"));
    write(path("linefeeds"), longTexts(bytes, "\\n"));
    write(path("invalid"), longTexts(bytes, "\x80"));
    write(path("ideographs"), longTexts(bytes, "中"));
    write(path("escapes"), longTexts(bytes, "\\u001b"));
  }
  return 0;
}
