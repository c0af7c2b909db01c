// The built program against everything that can go wrong around it: each way
// the exchange can fail, hostile texts from the service, and standard output
// that cannot take the product. Every run is bounded in time; each must end
// with the expected status and texts, write nothing a terminal would obey,
// and stay within a memory ceiling set by the reply size cap.
//
// With TOLVANE_TEST_WRAPPER set (see subprocess.h) the same table runs under
// a memory checker, whose report must be clean for every row.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/colliding_texts.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fake_service.h"
#include "tests/support/subprocess.h"

namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testing_support::Execute;
using testing_support::Invocation;
using testing_support::Outcome;
using Text = ::testing::Matcher<const std::string&>;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kCap = 16 * kMiB;  // the program's reply body cap

// What a run may use at most: the program itself takes about 8 MiB, and a
// reply body growing to the cap briefly holds half the cap besides. A body
// quoted in an error line is held twice: in the error text and in the line.
constexpr long kKiBPerMiB = 1024;
constexpr long kCeilingKiB = (16 + 16) * kKiBPerMiB;
constexpr long kQuotingCeilingKiB = (2 * 16 + 16) * kKiBPerMiB;
// A body whose every byte the error line shows as three (a DEL as "␡"): the
// error text, and the line three times its size.
constexpr long kShownThriceCeilingKiB = (16 + 3 * 16 + 16) * kKiBPerMiB;
// A reply of any shape within the cap: its records, and the table's rows
// made of them, are kept compact, and lines are prepared as they are drawn.
constexpr long kShapedCeilingKiB = 256 * kKiBPerMiB;
// Built with AddressSanitizer, the program's memory is mostly the
// sanitizer's own, and the ceilings say nothing.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

const std::string kPath = "/exchanges/ns/getLatest";
// A name that fails at once and without any network traffic: a label longer
// than 63 bytes cannot be put into a DNS query, so the resolver gives up
// before sending one.
const std::string kUnresolvableHost = std::string(64, 'a') + ".invalid";

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0 when there is
// none (Unicode's table of well-formed byte sequences).
std::size_t utf8Length(const std::string& s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len = c >= 0xc2 && c <= 0xdf   ? 2
                    : c >= 0xe0 && c <= 0xef ? 3
                    : c >= 0xf0 && c <= 0xf4 ? 4
                                             : 0;
  if (len == 0 || i + len > s.size()) return 0;
  const unsigned char lo = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
  const unsigned char hi = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xbf) return 0;
  }
  return len;
}

// The first byte in `text` that a terminal would act on: a C0 control other
// than tab, line feed and carriage return, DEL, or a C1 control written as
// a UTF-8 character (U+0080 to U+009F). Empty when there is none.
//
// On standard error, which carries the error line with texts quoted from
// the service, also a carriage return not followed by a line feed (it sends
// the cursor back over the time stamp) and any byte outside well-formed
// UTF-8 (a terminal that reads 8-bit controls obeys a lone 0x9b as CSI). On
// standard output the table's texts are decoded from JSON, and a run whose
// reader leaves early may cut a character in two there. Standard error
// shows no CR LF but the one that ends its record, and no character that
// reorders or hides text.
std::string terminalHazard(const std::string& text, bool strict) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool c1 = c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
              static_cast<unsigned char>(text[i + 1]) >= 0x80;
    bool loneCr = c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
    std::size_t len = strict ? utf8Length(text, i) : 1;
    // On standard error, a CR LF before the end (a record seems to end) and
    // the characters that reorder or hide a line.
    bool innerCrLf = c == '\r' && i + 2 < text.size() && text[i + 1] == '\n';
    static constexpr std::string_view kFormat[] = {
        "\u061C", "\u200B", "\u200C", "\u200D", "\u200E", "\u200F", "\u2028", "\u2029", "\u202A",
        "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069", "\uFEFF"};
    bool format = false;
    if (c == 0xd8 || c == 0xe2 || c == 0xef) {
      for (std::string_view f : kFormat) format = format || text.compare(i, f.size(), f) == 0;
    }
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f || c1 ||
        (strict && (loneCr || len == 0 || innerCrLf || format))) {
      char where[64];
      std::snprintf(where, sizeof where, "byte 0x%02x at offset %zu", c, i);
      return where;
    }
    if (len > 1) i += len - 1;
  }
  return "";
}

fake::Handler replyWith(const fake::Reply& reply) {
  return [reply](const fake::Request&) { return reply; };
}

// Redirects: /hop/N sends the client on to /hop/N+1, without end.
fake::Handler endlessRedirects() {
  return [](const fake::Request& request) {
    int n = request.target.starts_with("/hop/") ? std::atoi(request.target.c_str() + 5) : 0;
    return fake::Reply{.status = 302, .headers = {{"Location", "/hop/" + std::to_string(n + 1)}}};
  };
}

// A reply made only when asked for, so that its bytes are not part of this
// process while the program starts (see Outcome::peakRssKiB).
fake::Handler later(const std::function<fake::Reply()>& make) {
  return [make](const fake::Request&) { return make(); };
}

std::string record(const std::string& name, const std::string& code, const std::string& rate,
                   const std::string& date = "2025-11-04", const std::string& time = "10:30:00") {
  return R"({"currencyCHName":")" + name + R"(","currencyENName":")" + code +
         R"(","foreignBuy":")" + rate + R"(","foreignSell":")" + rate + R"(","cashBuy":")" + rate +
         R"(","cashSell":")" + rate + R"(","publishDate":")" + date + R"(","publishTime":")" +
         time + R"("})";
}

std::string reply(const std::vector<std::string>& records) {
  std::string body = R"({"code":0,"message":"success","data":[)";
  for (std::size_t i = 0; i < records.size(); ++i) body += (i ? "," : "") + records[i];
  return body + "]}";
}

// `data` as one chunk of a chunked body.
std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

std::string manyRecords(int count) {
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i) {
    char code[16];  // room for any int
    std::snprintf(code, sizeof code, "C%04d", i);
    records.push_back(record("货币", code, std::to_string(100 + i % 900) + ".25"));
  }
  return reply(records);
}

// `text` `times` times over.
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A successful reply of as many copies of `element` in its data list as the
// cap allows.
const std::string kListHead = R"({"code":0,"data":[)";
std::size_t filledCount(std::string_view element) {
  return (kCap - kListHead.size() - 2 + 1) / (element.size() + 1);
}
std::string filledList(std::string_view element) {
  std::string body = kListHead;
  body += element;
  body += repeated("," + std::string(element), filledCount(element) - 1);
  return body + "]}";
}

// DEL characters that fill a reply of one record to the cap.
constexpr std::size_t kDelCount =
    kCap - std::string_view(R"({"code":0,"data":[{"currencyCHName":""}]})").size();

// The table of that record: its first column holds as many "␡" as the
// reply held DEL characters. Checked piece by piece, so that the test keeps
// no copy of the table's 117 MB (its memory would count into the program's).
bool delTable(const std::string& out) {
  const std::size_t border = kDelCount + 2;  // the cell and its padding
  if (out.size() < 2 * border || out.compare(0, 1, "+") != 0 ||
      out.find_first_not_of('-', 1) != 1 + border || out.compare(1 + border, 8, "+------+") != 0) {
    return false;
  }
  const std::size_t row = out.find("\n| \xE2\x90\xA1");
  if (row == std::string::npos) return false;
  for (std::size_t i = 0, at = row + 3; i < kDelCount; ++i, at += 3) {
    if (out.compare(at, 3, "␡") != 0) return false;
  }
  return out.compare(row + 3 + 3 * kDelCount, 9, " |      |") == 0 &&
         out.ends_with(expected::kNotes);
}

// The table of empty records: its lines, and its size for `rows` of them.
const std::string kEmptyRule =
    "+------+------+------------+------------+------------+------------+----------+\n";
const std::string kEmptyHead =
    kEmptyRule +
    "| 币种 | 缩写 | 现汇买入价 | 现钞买入价 | 现汇卖出价 | 现钞卖出价 | 发布时间 |\n" + kEmptyRule;
const std::string kEmptyRow =
    "|      |      |            |            |            |            |          |\n";
std::uint64_t emptyTableBytes(std::uint64_t rows) {
  return kEmptyHead.size() + rows * kEmptyRow.size() + kEmptyRule.size();
}

// The table of one record whose first cell shows `shown` `times` times, a
// text `shownWidth` columns wide, then `tail` (printable ASCII), and whose
// other cells are empty: the table of empty records with its first column
// widened. Checked piece by piece like delTable.
bool oneCellTable(const std::string& out, std::string_view shown, std::size_t shownWidth,
                  std::size_t times, std::string_view tail) {
  const std::size_t column = shownWidth * times + tail.size() + 2;  // the cell and its padding
  const std::string_view rule = kEmptyRule, row = kEmptyRow;
  const std::string_view lines = kEmptyHead;  // its header line, after the rule
  const std::string_view head =
      lines.substr(rule.size(), lines.find('\n', rule.size()) + 1 - rule.size());
  std::size_t at = 0;
  // `text` at `at`, passed over.
  auto next = [&](std::string_view text) {
    if (out.compare(at, text.size(), text) != 0) return false;
    at += text.size();
    return true;
  };
  auto blanks = [&](char c, std::size_t n) {
    if (out.size() < at + n || out.find_first_not_of(c, at) < at + n) return false;
    at += n;
    return true;
  };
  // Past its first column each line is the empty table's.
  auto rest = [&](std::string_view line) { return next(line.substr(line.find_first_of("|+", 1))); };
  auto ruleLine = [&] { return next("+") && blanks('-', column) && rest(rule); };
  // The title centred: the odd column goes right.
  const std::size_t left = (column - 4) / 2;
  bool whole = ruleLine() && next("|") && blanks(' ', left) && next("币种") &&
               blanks(' ', column - 4 - left) && rest(head) && ruleLine() && next("| ");
  for (std::size_t i = 0; whole && i < times; ++i) whole = next(shown);
  return whole && next(tail) && next(" ") && rest(row) && ruleLine() &&
         at + expected::kNotes.size() == out.size() && next(expected::kNotes);
}

// A successful reply of as many copies of `element` in its data list as
// `bytes` allow.
std::string listOf(std::string_view element, std::size_t bytes) {
  const std::size_t count = (bytes - kListHead.size() - 2 + 1) / (element.size() + 1);
  return kListHead + std::string(element) + repeated("," + std::string(element), count - 1) + "]}";
}
// Lines of one letter that fill 8 MiB in one cell, each drawn as a row line.
constexpr std::size_t kLetterLines = (std::size_t{8} << 20) / 3;

// One record whose first cell is `cell` as JSON writes it.
std::string oneCell(std::string_view cell) {
  std::string body = R"({"code":0,"data":[{"currencyCHName":")";
  body += cell;
  return body + R"("}]})";
}

// One record whose first cell is kLongCell letters A, then the record list
// given again, each time with one empty record, as often as the cap allows:
// every later list is decoded over the one before and keeps the long text.
constexpr std::size_t kLongCell = std::size_t{1} << 20;
std::string listGivenAgain() {
  std::string body = oneCell(std::string(kLongCell, 'A'));
  body.pop_back();  // the closing brace
  constexpr std::string_view kAgain = R"(,"data":[{}])";
  body += repeated(kAgain, (kCap - body.size() - 1) / kAgain.size());
  return body + "}";
}

// One record whose first cell is "a" and then kBrokenLines empty lines, and
// whose second is "b" and then, kBrokenLines / 2 times, an empty line and an
// "x": every empty line of the table comes just before one that is not,
// with the first cell's empty lines still to come. Its table: the empty
// lines left out, the first line, then a line of "x" for each pair.
constexpr std::size_t kBrokenLines = 200'000;
std::string emptyLinesBrokenUp() {
  return reply({R"({"currencyCHName":"a)" + repeated("\\n", kBrokenLines) +
                R"(","currencyENName":"b)" + repeated("\\n\\nx", kBrokenLines / 2) + R"("})"});
}
const std::string kBrokenFirst =
    "| a    | b    |            |            |            |            |          |\n";
const std::string kBrokenLine =
    "|      | x    |            |            |            |            |          |\n";

// Records whose six shown fields each hold another of 24,576 texts crafted
// against the width cache's earlier, unkeyed hash (three times the cache's
// entries, so that every lookup misses), as many as the cap allows: the
// reply, and the table it makes. Record `r` holds texts 6r to 6r + 5, taken
// in turn.
const std::vector<std::string>& collidingTexts() {
  static const auto texts = testing_support::OldHashCollisions(std::size_t{3} * 8192, 64);
  return texts;
}
std::string collidingText(std::size_t r, int field) {
  const auto& texts = collidingTexts();
  return texts[(6 * r + static_cast<std::size_t>(field)) % texts.size()];
}
std::string collidingRecord(std::size_t r) {
  static constexpr const char* kShown[] = {"currencyCHName", "currencyENName", "foreignBuy",
                                           "cashBuy",        "foreignSell",    "cashSell"};
  std::string record = "{";
  for (int i = 0; i < 6; ++i) {
    record += std::string(i ? "," : "") + '"' + kShown[i] + "\":\"" + collidingText(r, i) + '"';
  }
  return record + "}";
}
std::size_t collidingCount() {
  return filledCount(collidingRecord(0));  // every record is as long
}
std::string collidingReply() {
  std::string body = kListHead;
  for (std::size_t r = 0; r < collidingCount(); ++r) body += (r ? "," : "") + collidingRecord(r);
  return body + "]}";
}
std::string collidingTable() {
  const std::string rule = repeated("+-----------------", 6) + "+----------+\n";
  std::string table = rule +
                      "|      币种       |      缩写       |   现汇买入价    |   现钞买入价    |"
                      "   现汇卖出价    |   现钞卖出价    | 发布时间 |\n" +
                      rule;
  for (std::size_t r = 0; r < collidingCount(); ++r) {
    for (int i = 0; i < 6; ++i) table += "| " + collidingText(r, i) + " ";
    table += "|          |\n";
  }
  return table + rule + expected::kNotes;
}

// Raw 0x80 bytes that fill a reply of one record to the cap, with one tab
// after them; each is shown as U+FFFD.
constexpr std::size_t kInvalidCount =
    kCap - std::string_view(R"({"code":0,"data":[{"currencyCHName":"\t"}]})").size();
// Ten such bytes and a tab, shown as 18 columns at tab width 8, this many
// times in one cell.
constexpr std::size_t kInvalidTabRuns = 1'300'000;
const std::string kInvalidTabRun = std::string(10, '\x80') + "\\t";

// 123456789 as "123,456,789".
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3;) digits.insert(at -= 3, 1, ',');
  return digits;
}

// A record whose first cell is "a", `tabs` tabs and "b", and the size of its
// table at a tab width of 32: the first column grows from 6 columns to the
// cell's 2 + 32 * `tabs` and its padding on each of the table's 5 lines.
// Lines of a tab cell at tab width 32 drawn within the table limit: each
// line is its number after `lead`, then 1,300 tabs; in one cell of 6,000
// lines, or in 6,000 one-line records. Each is some 250 MB of table; what
// is laid out of the tabs must not outlive its line, nor be kept by the
// width cache.
constexpr int kTabLines = 6000;
constexpr std::size_t kTabsALine = 1300;
std::string tabLine(std::string_view lead, int i) {
  char number[8];
  std::snprintf(number, sizeof number, "%05d", i);
  return std::string(lead) + number + repeated("\\t", kTabsALine);
}
std::string tabLinesInOneCell() {
  std::string cell;
  for (int i = 0; i < kTabLines; ++i) cell += (i ? "\\n" : "") + tabLine("", i);
  return reply({R"({"currencyCHName":")" + cell + R"("})"});
}
std::string tabLinesInRecords(std::string_view lead) {
  std::vector<std::string> records;
  records.reserve(kTabLines);
  for (int i = 0; i < kTabLines; ++i)
    records.push_back(R"({"currencyCHName":")" + tabLine(lead, i) + R"("})");
  return reply(records);
}
// The last line of such a table's first column, laid out: `lead`, the
// number, the tabs as blanks, the padding.
std::string lastTabLine(std::string_view lead) {
  char number[8];
  std::snprintf(number, sizeof number, "%05d", kTabLines - 1);
  return "| " + std::string(lead) + number + std::string(kTabsALine * 32 + 1, ' ') + "|";
}

std::string tabbedRecord(std::size_t tabs) {
  return reply({R"({"currencyCHName":"a)" + repeated("\\t", tabs) + R"(b"})"});
}
std::uint64_t tabbedTableBytes(std::uint64_t tabs) {
  return emptyTableBytes(1) + 5 * (2 + 32 * tabs + 2 - 6);
}
// The most tabs whose table is within the 256 MiB limit: each tab adds 32
// bytes to each of the 5 lines, on which the cell's other 4 columns take 2
// fewer than the empty column's 6.
const std::uint64_t kTabsWithinLimit = ((std::uint64_t{256} << 20) - emptyTableBytes(1) + 10) / 160;

// The table of the record of kTabsWithinLimit tabs, checked piece by piece
// like delTable.
bool tabbedTable(const std::string& out) {
  const std::size_t blanks = 32 * kTabsWithinLimit, column = blanks + 4;
  if (out.size() != tabbedTableBytes(kTabsWithinLimit) + expected::kNotes.size() ||
      out.compare(0, 1, "+") != 0 || out.find_first_not_of('-', 1) != 1 + column ||
      out.compare(1 + column, 8, "+------+") != 0) {
    return false;
  }
  const std::size_t row = out.find("\n| a ");
  return row != std::string::npos && out.find_first_not_of(' ', row + 4) == row + 4 + blanks &&
         out.compare(row + 4 + blanks, 10, "b |      |") == 0 && out.ends_with(expected::kNotes);
}

enum class Peer { kService, kClosedPort, kUnresolvable };
enum class Output { kPipe, kClosed, kFull, kReaderGone, kReaderLeaves };

struct Row {
  const char* name;
  fake::Handler answer =
      replyWith({.body = testing_support::ReadFile(TOLVANE_TESTDATA "/latest.json"), .gzip = true});
  fake::Certificate certificate = fake::Certificate::kGood;
  bool stallHandshake = false;
  bool legacyTlsOnly = false;
  int renegotiations = 0;  // the service asks to renegotiate this many times
  // The service's other ways with TLS (key updates, record sizes and
  // padding, its key exchange); the fields above are set over these.
  fake::Options tls{};
  Peer peer = Peer::kService;
  std::vector<std::string> argv = {"tolvane"};
  // A second service, showing this certificate, that the first one
  // redirects to with the Location `redirect` makes of its port. It answers
  // the good reply; `secondAsked` is how many requests it must have had.
  std::optional<fake::Certificate> second{};
  std::function<std::string(unsigned short)> redirect{};
  std::size_t secondAsked = 0;
  int limitMs = 0;  // the exchange limit; 0: generous
  Output output = Output::kPipe;
  // Expected: status (or signal), standard output, and either one error
  // line whose text is `Post "<address><path>": ` and `cause` (or `cause`
  // alone when `post` is false), or exactly `err` on standard error.
  int status = 1;
  int signal = 0;
  Text out = IsEmpty();
  std::optional<Text> cause{};
  bool post = true;
  std::string path = kPath;
  Text err = IsEmpty();
  long ceilingKiB = kCeilingKiB;
  // Processor time the run may take at most: a hang detector for replies
  // shaped to make some stage's work grow faster than the reply, not a
  // speed goal. Zero: not checked; never checked under a memory checker or
  // a sanitizer.
  std::chrono::milliseconds cpuCeiling{0};
  // The address space the program may take, in KiB; zero: unlimited.
  long addressSpaceKiB = 0;
  // With too little of it, nothing on standard output instead: status 1
  // and an error line that names memory.
  bool wholeOrNothing = false;
  // Made in a fresh temporary directory before the run; gives the working
  // directory the program starts in. None: the test's own.
  std::function<std::filesystem::path(const std::filesystem::path& tmp)> surroundings{};
  // Variables set for the run over the fixture's own.
  std::map<std::string, std::string> env{};
  // Millions of records or lines: given minutes rather than seconds, and
  // left out under a memory checker or the address sanitizer, where they
  // would take hours (every path they take runs there with the smaller
  // rows).
  bool heavy = false;
};

std::vector<Row> rows() {
  const std::string latest = testing_support::ReadFile(TOLVANE_TESTDATA "/latest.json");
  const std::string latestOut = testing_support::ReadFile(TOLVANE_TESTDATA "/latest.out");
  const std::string packed = fake::Gzip(std::string(5000, 'z') + "tail");
  std::string badCrc = packed;
  badCrc[badCrc.size() - 6] ^= 0x55;
  const Text verifyFailed = StartsWith("tls: failed to verify certificate: x509: ");
  const std::string timeStamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z";
  // One record with a tab in its English name, shown as 8 blanks.
  const std::string tabbedReply = reply({record("美元", "US\\tD", "712.35")});
  const std::string tabbedOut =
      "+------+-------------+------------+------------+------------+------------+------------------"
      "---+\n"
      "| 币种 |    缩写     | 现汇买入价 | 现钞买入价 | 现汇卖出价 | 现钞卖出价 |      发布时间    "
      "   |\n"
      "+------+-------------+------------+------------+------------+------------+------------------"
      "---+\n"
      "| 美元 | US        D | 712.35     | 712.35     | 712.35     | 712.35     | 2025-11-04 "
      "10:30:00 |\n"
      "+------+-------------+------------+------------+------------+------------+------------------"
      "---+\n" +
      expected::kNotes;

  std::vector<Row> table = {
      {.name = "a good reply", .status = 0, .out = Eq(latestOut), .ceilingKiB = 16 * kKiBPerMiB},

      // The exchange fails.
      {.name = "no such host", .peer = Peer::kUnresolvable, .cause = Eq("no such host")},
      {.name = "connection refused", .peer = Peer::kClosedPort, .cause = Eq("connection refused")},
      {.name = "certificate of an unknown CA",
       .certificate = fake::Certificate::kUnknownCa,
       .cause = Eq("tls: failed to verify certificate: x509: certificate signed by unknown "
                   "authority")},
      {.name = "certificate for another host",
       .certificate = fake::Certificate::kOtherHost,
       .cause = Eq("tls: failed to verify certificate: x509: certificate is valid for "
                   "other.example, not 127.0.0.1")},
      {.name = "expired certificate",
       .certificate = fake::Certificate::kExpired,
       .cause = MatchesRegex("tls: failed to verify certificate: x509: certificate has expired "
                             "or is not yet valid: current time " +
                             timeStamp + " is after " + timeStamp)},
      {.name = "handshake never answered",
       .stallHandshake = true,
       .limitMs = 300,
       .cause = Eq("exchange not finished within the 300 ms limit")},
      {.name = "server speaks TLS 1.1 at most",
       .legacyTlsOnly = true,
       .cause = Eq("tls: tlsv1 alert protocol version")},
      {.name = "server asks to renegotiate fifty times",
       .renegotiations = 50,
       .cause = Eq("tls: server asked to renegotiate; renegotiation is refused")},

      // TLS is bounded like the reply: each record costs work whatever it
      // holds, so the records of one exchange and their bytes are counted
      // against limits of their own; a key exchange whose cost the server
      // chooses is not offered; a certificate's names stay on the line.
      {.name = "a reply in records of one byte",
       .answer = replyWith(
           {.body = R"({"code":0,"message":")" + std::string(140'000, 'x') + R"(","data":[]})"}),
       .tls = {.recordSize = 1},
       .cause = Eq("tls: server sent more than 131,072 records"),
       .cpuCeiling = std::chrono::seconds(3),
       .heavy = true},
      {.name = "131,072 key updates before the reply",
       .tls = {.keyUpdates = 131'072},
       .cause = Eq("tls: server sent more than 131,072 records"),
       .cpuCeiling = std::chrono::seconds(3),
       .heavy = true},
      {.name = "a reply of one byte in each record padded to 16 KiB",
       .answer = replyWith({.body = std::string(4200, ' ') + latest}),
       .tls = {.recordSize = 1, .recordPadding = 16 << 10},
       .cause = Eq("tls: server sent more than 64 MiB"),
       .cpuCeiling = std::chrono::seconds(3)},
      {.name = "a server that offers DHE over a 10,000-bit modulus only",
       .tls = {.keys = fake::KeyKind::kRsa, .finiteFieldDhBits = 10'000},
       // (the wording of the alert is the TLS library's own)
       .cause = EndsWith("alert handshake failure"),
       .cpuCeiling = std::chrono::seconds(1)},
      {.name = "a certificate name holding a line feed and a forged record",
       .certificate = fake::Certificate::kForgedLine,
       .cause = Eq("tls: failed to verify certificate: x509: certificate is valid for "
                   "a.example␊2025/11/04 09:05:07 获取工商银行牌价错误：forged, not 127.0.0.1")},
      {.name = "reply head not HTTP",
       .answer = replyWith({.raw = "SSH-2.0-OpenSSH_9.2\r\n\r\n"}),
       .cause = StartsWith("malformed HTTP response: ")},
      {.name = "no reply head",
       .answer = replyWith({.raw = ""}),
       .cause = Eq("server closed the connection before a complete reply head")},
      {.name = "redirects without end",
       .answer = endlessRedirects(),
       .cause = Eq("stopped after 10 redirects"),
       .path = "/hop/10"},
      {.name = "silent after the request",
       .answer = replyWith({.silent = true}),
       .limitMs = 300,
       .cause = Eq("exchange not finished within the 300 ms limit")},
      {.name = "body cut before its announced length",
       .answer = replyWith({.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"code\":0"}),
       .cause = Eq("unexpected EOF"),
       .post = false},
      {.name = "chunked body cut",
       .answer =
           replyWith({.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"c"}),
       .cause = Eq("unexpected EOF"),
       .post = false},
      {.name = "gzip cut short",
       .answer = replyWith({.headers = {{"Content-Encoding", "gzip"}},
                            .body = packed.substr(0, packed.size() / 2)}),
       .cause = Eq("unexpected EOF"),
       .post = false},
      {.name = "gzip with a bad checksum",
       .answer = replyWith({.headers = {{"Content-Encoding", "gzip"}}, .body = badCrc}),
       .cause = Eq("gzip: incorrect data check"),
       .post = false},
      {.name = "announced gzip that is not",
       .answer = replyWith({.headers = {{"Content-Encoding", "gzip"}}, .body = latest}),
       .cause = Eq("gzip: incorrect header check"),
       .post = false},
      {.name = "empty body",
       .answer = replyWith({.status = 204}),
       .cause = Eq("unexpected end of JSON input"),
       .post = false},
      {.name = "JSON cut off",
       .answer = replyWith({.body = latest.substr(0, latest.size() / 2)}),
       .cause = Eq("unexpected end of JSON input"),
       .post = false},
      {.name = "HTML error page",
       .answer = replyWith({.status = 500, .body = "<html><body>busy</body></html>"}),
       .cause = Eq("invalid character '<' looking for beginning of value"),
       .post = false},
      {.name = "two JSON values",
       .answer = replyWith({.body = R"({"code":0}{"code":0})"}),
       .cause = Eq("invalid character '{' after top-level value"),
       .post = false},
      {.name = "code as a string",
       .answer = replyWith({.body = R"({"code":"0","data":[]})"}),
       .cause = Eq("json: cannot unmarshal string into field GetLatestBody.code of type int64"),
       .post = false},
      {.name = "a rate as a number",
       .answer = replyWith({.body = reply({record("美元", "USD", "1"),
                                           R"({"currencyENName":"EUR","foreignBuy":823.52})"})}),
       .cause = Eq("json: cannot unmarshal number into field GetLatestData.data.foreignBuy of "
                   "type string"),
       .post = false},
      {.name = "top level an array",
       .answer = replyWith({.body = "[]"}),
       .cause = Eq("json: cannot unmarshal array into value of type GetLatestBody"),
       .post = false},
      {.name = "non-zero code",
       .answer = replyWith({.body = "{\"code\":500,\"message\":\"系统繁忙\"}", .gzip = true}),
       .cause = Eq("resp code is 500, body is {\"code\":500,\"message\":\"系统繁忙\"}"),
       .post = false},

      // Replies over the size cap, by the announced length, without one,
      // and as a small gzip member that unpacks to four times the cap.
      {.name = "announced length over the cap",
       .answer = later([] { return fake::Reply{.body = std::string(kCap + 1, ' ')}; }),
       .cause = Eq("reply body exceeds the 16 MiB limit")},
      {.name = "chunked body over the cap",
       .answer = later([] {
         return fake::Reply{.body = std::string(kCap + 1, ' '), .framing = fake::Framing::kChunked};
       }),
       .cause = Eq("reply body exceeds the 16 MiB limit")},
      {.name = "gzip bomb",
       .answer = later([] {
         return fake::Reply{.headers = {{"Content-Encoding", "gzip"}},
                            .body = fake::Gzip(std::string(4 * kCap, ' '))};
       }),
       .cause = Eq("reply body exceeds the 16 MiB limit")},
      // A gzip-encoded body is held to the cap as received too, and the
      // cause says so: here empty gzip members, which decompress to
      // nothing, fill the cap ahead of the reply, or pass it.
      {.name = "gzip of empty members at the cap",
       .answer = later([latest] {
         const std::string empty = fake::Gzip(""), last = fake::Gzip(latest);
         return fake::Reply{.headers = {{"Content-Encoding", "gzip"}},
                            .body = repeated(empty, (kCap - last.size()) / empty.size()) + last};
       }),
       .status = 0,
       .out = Eq(latestOut)},
      {.name = "gzip of empty members past the cap",
       .answer = later([] {
         const std::string empty = fake::Gzip("");
         return fake::Reply{.headers = {{"Content-Encoding", "gzip"}},
                            .body = repeated(empty, kCap / empty.size() + 1) + fake::Gzip("{}")};
       }),
       .cause = Eq("compressed reply body exceeds the 16 MiB limit")},

      // Hostile texts: a terminal must see none of the control characters.
      {.name = "control characters in every field",
       .answer =
           replyWith({.body = reply({record("\\u001b[2J美元", "U\\u0007SD\\u007f", "\\u009b31m7",
                                            "2025\\u0000-11-04\\r\\u001b]0;owned\\u0007")})}),
       .status = 0,
       .out = Eq("+----------+-------+------------+------------+------------+------------+---------"
                 "------------------------+\n"
                 "|   币种   | 缩写  | 现汇买入价 | 现钞买入价 | 现汇卖出价 | 现钞卖出价 |         "
                 "   发布时间             |\n"
                 "+----------+-------+------------+------------+------------+------------+---------"
                 "------------------------+\n"
                 "| ␛[2J美元 | U␇SD␡ | �31m7      | �31m7      | �31m7      | �31m7      | "
                 "2025␀-11-04␍␛]0;owned␇ 10:30:00 |\n"
                 "+----------+-------+------------+------------+------------+------------+---------"
                 "------------------------+\n" +
                 expected::kNotes)},
      {.name = "control characters in the publish time",
       .answer = replyWith({.body = reply({record("美元", "USD", "1", "2025-11-04",
                                                  "10:30\\u001b[2J\\r:00\\u0007\\u009b")})}),
       .status = 0,
       .out = Eq("+------+------+------------+------------+------------+------------+------------"
                 "----------------+\n"
                 "| 币种 | 缩写 | 现汇买入价 | 现钞买入价 | 现汇卖出价 | 现钞卖出价 |          发布"
                 "时间          |\n"
                 "+------+------+------------+------------+------------+------------+------------"
                 "----------------+\n"
                 "| 美元 | USD  | 1          | 1          | 1          | 1          | 2025-11-04 "
                 "10:30␛[2J␍:00␇� |\n"
                 "+------+------+------------+------------+------------+------------+------------"
                 "----------------+\n" +
                 expected::kNotes)},
      {.name = "escape sequence as the body",
       .answer = replyWith({.body = "\x1b[2J\x1b]0;owned\x07"}),
       .cause = Eq("invalid character '\\x1b' looking for beginning of value"),
       .post = false},
      {.name = "control characters in a quoted body",
       .answer = replyWith({.body = "{\"code\":1,\"message\":\"\xC2\x9B"
                                    "2J\x7f\x9b"
                                    "2J\"}\r\n"}),
       .cause = Eq("resp code is 1, body is {\"code\":1,\"message\":\"\xEF\xBF\xBD"
                   "2J␡\xEF\xBF\xBD"
                   "2J\"}␍␊"),
       .post = false},
      {.name = "escape sequence in a redirect address",
       .answer = replyWith({.status = 302, .headers = {{"Location", "/\x1b[2J"}}}),
       .cause = Eq("malformed HTTP response: bad value")},

      // Every hop is verified: a redirect cannot switch the host check off
      // with a name the check would refuse (here a NUL), nor reach another
      // port by a number past 65535.
      {.name = "redirect to a name holding a NUL",
       .second = fake::Certificate::kOtherHost,
       .redirect =
           [](unsigned short port) {
             return "https://localhost%00.evil.example:" + std::to_string(port) + "/";
           },
       .cause = MatchesRegex(R"re(Post "https://localhost%00\.evil\.example:[0-9]+/": )re"
                             R"re(invalid host name "localhost\\x00\.evil\.example")re"),
       .post = false},
      {.name = "redirect to a host whose certificate names another",
       .second = fake::Certificate::kOtherHost,
       .redirect =
           [](unsigned short port) { return "https://localhost:" + std::to_string(port) + "/"; },
       .secondAsked = 0,
       .cause = MatchesRegex(
           R"re(Post "https://localhost:[0-9]+/": tls: failed to verify )re"
           R"re(certificate: x509: certificate is valid for other\.example, not localhost)re"),
       .post = false},
      {.name = "redirect to a port past 65535",
       .answer = replyWith({.status = 302, .headers = {{"Location", "https://localhost:118099/"}}}),
       .cause = Eq(R"(Post "https://localhost:118099/": invalid port "118099" (not 1 to 65535))"),
       .post = false},

      // A redirect's authority is read as written: what would take the
      // program elsewhere than the Location says (text after the port, a
      // user's name before the host, an address percent-encoded or ending in
      // a dot) is refused before any connection; a port with a leading zero
      // is the port it names.
      {.name = "redirect to a port of minus one",
       .answer = replyWith({.status = 302, .headers = {{"Location", "https://localhost:-1/x"}}}),
       .cause = Eq(R"(Post "https://localhost:-1/x": invalid port "-1" (not 1 to 65535))"),
       .post = false},
      {.name = "redirect to a port with a plus sign",
       .answer = replyWith({.status = 302, .headers = {{"Location", "https://localhost:+443/"}}}),
       .cause = Eq(R"(Post "https://localhost:+443/": invalid port "+443" (not 1 to 65535))"),
       .post = false},
      {.name = "redirect to a port with a fraction",
       .answer = replyWith({.status = 302, .headers = {{"Location", "https://localhost:4.4/"}}}),
       .cause = Eq(R"(Post "https://localhost:4.4/": invalid port "4.4" (not 1 to 65535))"),
       .post = false},
      {.name = "redirect to two ports",
       .second = fake::Certificate::kGood,
       .redirect =
           [](unsigned short port) { return "https://localhost:" + std::to_string(port) + ":0/"; },
       .cause = MatchesRegex(R"re(Post "https://localhost:([0-9]+):0/": )re"
                             R"re(invalid port "[0-9]+:0" \(not 1 to 65535\))re"),
       .post = false},
      {.name = "redirect to an address ending in a dot",
       .second = fake::Certificate::kGood,
       .redirect =
           [](unsigned short port) { return "https://127.0.0.1.:" + std::to_string(port) + "/"; },
       .cause = MatchesRegex(R"re(Post "https://127\.0\.0\.1\.:[0-9]+/": )re"
                             R"re(invalid host name "127\.0\.0\.1\.")re"),
       .post = false},
      {.name = "redirect to an address percent-encoded",
       .second = fake::Certificate::kGood,
       .redirect =
           [](unsigned short port) { return "https://127.0.0.%31:" + std::to_string(port) + "/"; },
       .cause = MatchesRegex(R"re(Post "https://127\.0\.0\.%31:[0-9]+/": )re"
                             R"re(invalid host name "127\.0\.0\.1")re"),
       .post = false},
      {.name = "redirect naming two users",
       .second = fake::Certificate::kGood,
       .redirect =
           [](unsigned short port) {
             return "https://a@b@localhost:" + std::to_string(port) + "/";
           },
       .cause = MatchesRegex(R"re(Post "https://a@b@localhost:[0-9]+/": )re"
                             R"re(invalid host "a@b@localhost")re"),
       .post = false},
      {.name = "redirect to a port with a leading zero",
       .second = fake::Certificate::kGood,
       .redirect =
           [](unsigned short port) { return "https://localhost:0" + std::to_string(port) + "/"; },
       .secondAsked = 1,
       .status = 0,
       .out = Eq(latestOut)},

      // The reply head, chunk lines and trailers are bounded like the body.
      {.name = "a header field of 64 KiB and more",
       .answer = replyWith({.headers = {{"X-Long", std::string(70'000, 'v')}}, .body = latest}),
       .cause = Eq("reply header field exceeds the 64 KiB limit")},
      {.name = "a trailer field of 64 KiB and more",
       .answer = replyWith({.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                   chunk(latest) + "0\r\nX-Long: " + std::string(70'000, 't') +
                                   "\r\n\r\n"}),
       .cause = Eq("reply header field exceeds the 64 KiB limit")},
      {.name = "a chunk extension without end",
       .answer = later([latest] {
         return fake::Reply{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                   std::to_string(latest.size()) +
                                   ";e=" + std::string(24 * kMiB, 'x')};
       }),
       .cause = Eq("reply head exceeds the 1 MiB limit")},
      {.name = "chunk extensions beyond the head limit",
       .answer = later([latest] {
         std::string raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
         for (char c : latest) raw += "1;e=" + std::string(1000, 'x') + "\r\n" + c + "\r\n";
         return fake::Reply{.raw = raw + "0\r\n\r\n"};
       }),
       .cause = Eq("reply head exceeds the 1 MiB limit")},
      {.name = "trailers beyond the head limit",
       .answer = later([latest] {
         std::string raw =
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(latest) + "0\r\n";
         for (int i = 0; i < 600; ++i)
           raw += "X-" + std::to_string(i) + ": " + std::string(40'000, 't') + "\r\n";
         return fake::Reply{.raw = raw + "\r\n"};
       }),
       .cause = Eq("reply head exceeds the 1 MiB limit")},

      // A field is counted whole against its limit: every blank, the line
      // end, and the lines it is continued on (obs-fold), which then read as
      // one; 64 KiB is allowed, with a blank after the colon or without.
      // What is not body counts together over the informational replies and
      // the reply.
      {.name = "a field of blanks around a short value",
       .answer = replyWith({.headers = {{"X-Big", std::string(100'000, ' ') + "0123456789" +
                                                      std::string(100'000, ' ')}},
                            .body = latest}),
       .cause = Eq("reply header field exceeds the 64 KiB limit")},
      {.name = "a field of tabs",
       .answer = replyWith({.headers = {{"X-Big", std::string(200'000, '\t')}}, .body = latest}),
       .cause = Eq("reply header field exceeds the 64 KiB limit")},
      {.name = "a field line of 64 KiB without a blank",
       .answer = replyWith({.raw = "HTTP/1.1 200 OK\r\nX:" + std::string(65'536 - 4, 'v') +
                                   "\r\nContent-Length: " + std::to_string(latest.size()) +
                                   "\r\n\r\n" + latest}),
       .status = 0,
       .out = Eq(latestOut)},
      {.name = "a field line of 64 KiB and a byte with two blanks",
       .answer =
           replyWith({.headers = {{"X", " " + std::string(65'537 - 6, 'v')}}, .body = latest}),
       .cause = Eq("reply header field exceeds the 64 KiB limit")},
      {.name = "a field folded over ten lines",
       .answer = replyWith(
           {.headers = {{"X-Folded", repeated(std::string(430, 'f') + "\r\n ", 10) + "end"}},
            .body = latest}),
       .status = 0,
       .out = Eq(latestOut)},
      {.name = "a field folded past 64 KiB",
       .answer = replyWith(
           {.headers = {{"X-Folded", repeated(std::string(1000, 'f') + "\r\n\t", 70) + "end"}},
            .body = latest}),
       .cause = Eq("reply header field exceeds the 64 KiB limit")},
      {.name = "four informational replies of nearly a mebibyte",
       .answer = later([latest] {
         std::string early = "HTTP/1.1 100 Continue\r\n";
         for (int i = 0; i < 16; ++i)
           early += "X-" + std::to_string(i) + ": " + std::string(64'000, 'i') + "\r\n";
         return fake::Reply{.raw = repeated(early + "\r\n", 4) +
                                   "HTTP/1.1 200 OK\r\nContent-Length: " +
                                   std::to_string(latest.size()) + "\r\n\r\n" + latest};
       }),
       .cause = Eq("reply head exceeds the 1 MiB limit")},

      {.name = "a field of a mebibyte",
       .answer = later([] {
         return fake::Reply{.body = reply({record(std::string(kMiB, 'X'), "XXX", "1.00")})};
       }),
       .status = 0,
       .out = AllOf(StartsWith("+" + std::string(kMiB + 2, '-') + "+------+"),
                    HasSubstr("| " + std::string(kMiB, 'X') + " | XXX  | 1.00 "),
                    EndsWith(expected::kNotes))},
      {.name = "ten thousand records",
       .answer = later([] { return fake::Reply{.body = manyRecords(10'000), .gzip = true}; }),
       .status = 0,
       .out =
           AllOf(HasSubstr("| 货币 | C0000 | 100.25     | 100.25     | 100.25     | 100.25     | "
                           "2025-11-04 10:30:00 |\n"),
                 HasSubstr("| 货币 | C9999 | 199.25     | 199.25     | 199.25     | 199.25     | "
                           "2025-11-04 10:30:00 |\n"
                           "+------+-------+"),
                 EndsWith(expected::kNotes))},
      {.name = "a quoted body at the cap",
       .answer = later([] {
         std::string body = "{\"code\":1,\"message\":\"" + std::string(kCap - 24, 'x') + "\"}";
         return fake::Reply{.body = body, .gzip = true};
       }),
       .cause = AllOf(StartsWith("resp code is 1, body is {\"code\":1,\"message\":\"xxx"),
                      EndsWith("xxx\"}")),
       .post = false,
       .ceilingKiB = kQuotingCeilingKiB},
      {.name = "a quoted body of DEL characters at the cap",
       .answer = later([] {
         std::string body = "{\"code\":1,\"message\":\"" + std::string(kCap - 24, '\x7f') + "\"}";
         return fake::Reply{.body = body, .gzip = true};
       }),
       .cause = AllOf(StartsWith("resp code is 1, body is {\"code\":1,\"message\":\"␡␡␡"),
                      EndsWith("␡␡␡\"}")),
       .post = false,
       .ceilingKiB = kShownThriceCeilingKiB},

      // A hostile command line: shown, never obeyed.
      {.name = "controls in the program name and an option",
       .argv = {"t\x1b]0;x\a\x9b\r", "--\x1b[2J=1"},
       .status = 2,
       // Under a memory checker the program is started by its path.
       .err = testing_support::Wrapped()
                  ? Text(AllOf(StartsWith("flag provided but not defined: -␛[2J\nUsage of "),
                               EndsWith(":\n  -author\n    \t\n")))
                  : Text(Eq("flag provided but not defined: -␛[2J\nUsage of "
                            "t␛]0;x␇\xEF\xBF\xBD␍:\n  -author\n    \t\n"))},

      // Standard output cannot take the table.
      {.name = "standard output closed",
       .output = Output::kClosed,
       .err = Eq("write error: Bad file descriptor\n")},
      {.name = "standard output on a full device",
       .output = Output::kFull,
       .err = Eq("write error: No space left on device\n")},
      {.name = "standard output a pipe without reader",
       .output = Output::kReaderGone,
       .status = -1,
       .signal = SIGPIPE},
      {.name = "standard output a pipe closed after the first kilobyte",
       .answer = later([] { return fake::Reply{.body = manyRecords(10'000), .gzip = true}; }),
       .output = Output::kReaderLeaves,
       .status = -1,
       .signal = SIGPIPE,
       .out = StartsWith("+------+-------+")},

      // The tab width is looked up when a cell holds a tab, in whatever
      // .editorconfig lies in the working directory or above it; a FIFO
      // or a device there is not read, and the default width of 8 holds.
      // Hostile texts in the error line: a lone carriage return and the
      // 8-bit CSI, OSC and ST bytes are shown, not obeyed.
      {.name = "editorconfig a FIFO in the working directory",
       .answer = replyWith({.body = tabbedReply}),
       .status = 0,
       .out = Eq(tabbedOut),
       .surroundings =
           [](const std::filesystem::path& tmp) {
             if (mkfifo((tmp / ".editorconfig").c_str(), 0600) != 0)
               throw std::runtime_error("mkfifo");
             return tmp;
           }},
      {.name = "editorconfig a link to dev zero above the working directory",
       .answer = replyWith({.body = tabbedReply}),
       .status = 0,
       .out = Eq(tabbedOut),
       .ceilingKiB = 16 * kKiBPerMiB,
       .surroundings =
           [](const std::filesystem::path& tmp) {
             std::filesystem::create_symlink("/dev/zero", tmp / ".editorconfig");
             std::filesystem::create_directory(tmp / "work");
             return tmp / "work";
           }},
      {.name = "lone carriage return and 8-bit controls in a quoted body",
       .answer = replyWith({.body = "{\"code\":2,\r\"message\":\"\x9b"
                                    "2J\x9d"
                                    "0;x\x9c\"}"}),
       .cause = Eq("resp code is 2, body is {\"code\":2,␍\"message\":\"\xEF\xBF\xBD"
                   "2J\xEF\xBF\xBD"
                   "0;x\xEF\xBF\xBD\"}"),
       .post = false},

      // Nothing quoted can reorder the error line or seem to end it and start
      // another: bidirectional and other format characters are shown as
      // U+FFFD, a CR LF as symbols; a line feed alone stays.
      {.name = "bidi controls and a forged record in a quoted body",
       .answer = replyWith({.body = "{\"code\":3,\"message\":\"\u202Eredro\u202C \u2066x\u2069"
                                    "\u200D\u2028\u2029\uFEFF\"\r\n"
                                    ",\"2025/11/04 09:05:07 获取工商银行牌价错误：forged\":0\n}"}),
       .cause = Eq("resp code is 3, body is {\"code\":3,\"message\":\"\uFFFDredro\uFFFD "
                   "\uFFFDx\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\"␍␊"
                   ",\"2025/11/04 09:05:07 获取工商银行牌价错误：forged\":0\n}"),
       .post = false},

      // Replies shaped to exhaust memory or output: within the cap, yet
      // millions of records, or a cell of millions of lines or columns.
      // Each run stays within 256 MiB, and a table over 256 MiB is refused.
      {.name = "16 MiB of empty records",
       .answer = later([] { return fake::Reply{.body = filledList("{}"), .gzip = true}; }),
       .cause = Eq("table of " + grouped(emptyTableBytes(filledCount("{}"))) +
                   " bytes exceeds the 256 MiB limit"),
       .post = false,
       .ceilingKiB = kShapedCeilingKiB,
       .heavy = true},
      {.name = "16 MiB of null records",
       .answer = later([] { return fake::Reply{.body = filledList("null"), .gzip = true}; }),
       .status = 0,
       .out = AllOf(StartsWith(kEmptyHead + kEmptyRow + kEmptyRow),
                    EndsWith(kEmptyRow + kEmptyRule + expected::kNotes),
                    SizeIs(emptyTableBytes(filledCount("null")) + expected::kNotes.size())),
       .ceilingKiB = kShapedCeilingKiB,
       .cpuCeiling = std::chrono::seconds(3),
       .heavy = true},
      {.name = "a cell of five million line feeds",
       .answer = later([] {
         return fake::Reply{
             .body = reply({R"({"currencyCHName":"a)" + repeated("\\n", 5'200'000) + R"(b"})"}),
             .gzip = true};
       }),
       .status = 0,
       .out =
           Eq(kEmptyHead +
              "| a    |      |            |            |            |            |          |\n"
              "| b    |      |            |            |            |            |          |\n" +
              kEmptyRule + expected::kNotes),
       .ceilingKiB = kShapedCeilingKiB,
       .heavy = true},
      {.name = "a cell of a million tabs over a thousand records",
       .answer = later([] {
         std::vector<std::string> records(1000, "{}");
         records.insert(records.begin(),
                        R"({"currencyCHName":"a)" + repeated("\\t", 1 << 20) + R"(b"})");
         return fake::Reply{.body = reply(records), .gzip = true};
       }),
       // The first column grows from 6 columns to the cell's 2 + 2^20 * 8 and
       // its padding, on each of the 1,005 lines of the table.
       .cause = Eq("table of " +
                   grouped(emptyTableBytes(1001) + 1005 * ((std::uint64_t{8} << 20) + 4 - 6)) +
                   " bytes exceeds the 256 MiB limit"),
       .post = false,
       .ceilingKiB = kShapedCeilingKiB},
      // Nearly the whole reply one cell of tabs, each 32 columns wide: the
      // refusal comes before the tabs are laid out as blanks; and the
      // largest such table that is drawn, and one tab more.
      {.name = "a cell of eight million tabs at tab width 32",
       .answer = later([] { return fake::Reply{.body = tabbedRecord(8'000'000), .gzip = true}; }),
       .cause = Eq("table of " + grouped(tabbedTableBytes(8'000'000)) +
                   " bytes exceeds the 256 MiB limit"),
       .post = false,
       .ceilingKiB = kShapedCeilingKiB,
       .env = {{"TABWIDTH", "32"}},
       .heavy = true},
      {.name = "a cell of tabs at tab width 32 whose table just fits",
       .answer =
           later([] { return fake::Reply{.body = tabbedRecord(kTabsWithinLimit), .gzip = true}; }),
       .status = 0,
       .out = ::testing::Truly(tabbedTable),
       .ceilingKiB = kShapedCeilingKiB,
       .env = {{"TABWIDTH", "32"}},
       .heavy = true},
      {.name = "a cell of tabs at tab width 32 one over what fits",
       .answer = later(
           [] { return fake::Reply{.body = tabbedRecord(kTabsWithinLimit + 1), .gzip = true}; }),
       .cause = Eq("table of " + grouped(tabbedTableBytes(kTabsWithinLimit + 1)) +
                   " bytes exceeds the 256 MiB limit"),
       .post = false,
       .ceilingKiB = kShapedCeilingKiB,
       .env = {{"TABWIDTH", "32"}}},
      {.name = "a cell of 6,000 lines of tabs at tab width 32 drawn",
       .answer = later([] { return fake::Reply{.body = tabLinesInOneCell(), .gzip = true}; }),
       .status = 0,
       .out = AllOf(HasSubstr(lastTabLine("")), EndsWith(expected::kNotes)),
       .ceilingKiB = kShapedCeilingKiB,
       .env = {{"TABWIDTH", "32"}},
       .heavy = true},
      {.name = "6,000 records of tabs after a non-ASCII letter at tab width 32 drawn",
       .answer = later([] { return fake::Reply{.body = tabLinesInRecords("é"), .gzip = true}; }),
       .status = 0,
       .out = AllOf(HasSubstr(lastTabLine("é")), EndsWith(expected::kNotes)),
       .ceilingKiB = kShapedCeilingKiB,
       .env = {{"TABWIDTH", "32"}},
       .heavy = true},
      // Each DEL is shown as the three bytes of "␡": a cell three times the
      // reply, drawn within the table limit, whose made-visible copy must not
      // outlive its row.
      {.name = "a cell of 16 MiB of DEL characters",
       .answer = later([] {
         return fake::Reply{.body = R"({"code":0,"data":[{"currencyCHName":")" +
                                    std::string(kDelCount, '\x7f') + R"("}]})",
                            .gzip = true};
       }),
       .status = 0,
       .out = ::testing::Truly(delTable),
       .ceilingKiB = kShapedCeilingKiB,
       .heavy = true},

      // The table's side of a reply within the cap: no stage holds a
      // second copy of a cell besides its record and its drawn line, nor
      // lays its tabs out apart; a failed write ends the drawing at once.
      {.name = "a cell of invalid bytes and one tab at the cap",
       .answer = later([] {
         return fake::Reply{.body = oneCell(std::string(kInvalidCount, '\x80') + "\\t"),
                            .gzip = true};
       }),
       .status = 0,
       .out = ::testing::Truly([](const std::string& out) {
         return oneCellTable(out, "\xEF\xBF\xBD", 1, kInvalidCount, "        ");
       }),
       .ceilingKiB = kShapedCeilingKiB,
       .heavy = true},
      {.name = "a cell of invalid bytes with a tab after every ten",
       .answer = later([] {
         return fake::Reply{.body = oneCell(repeated(kInvalidTabRun, kInvalidTabRuns)),
                            .gzip = true};
       }),
       .status = 0,
       .out = ::testing::Truly([](const std::string& out) {
         return oneCellTable(out, repeated("\xEF\xBF\xBD", 10) + "        ", 18, kInvalidTabRuns,
                             "");
       }),
       .ceilingKiB = kShapedCeilingKiB,
       .heavy = true},
      {.name = "the real reply within 16 MiB",
       .status = 0,
       .out = Eq(latestOut),
       .ceilingKiB = 16 * kKiBPerMiB},
      {.name = "a table of 250 MB on a full device ends at the first failed write",
       .answer = later([] { return fake::Reply{.body = filledList("null"), .gzip = true}; }),
       .output = Output::kFull,
       .err = Eq("write error: No space left on device\n"),
       .ceilingKiB = kShapedCeilingKiB,
       .cpuCeiling = std::chrono::seconds(3),
       .heavy = true},
      {.name = "a table of 250 MB on a closed standard output ends at the first failed write",
       .answer = later([] { return fake::Reply{.body = filledList("null"), .gzip = true}; }),
       .output = Output::kClosed,
       .err = Eq("write error: Bad file descriptor\n"),
       .ceilingKiB = kShapedCeilingKiB,
       .cpuCeiling = std::chrono::seconds(3),
       .heavy = true},
      {.name = "a table of 250 MB into a pipe whose reader leaves, SIGPIPE ignored",
       .answer = later([] { return fake::Reply{.body = filledList("null"), .gzip = true}; }),
       .output = Output::kReaderLeaves,
       .out = StartsWith(kEmptyHead),
       .err = Eq("write error: Broken pipe\n"),
       .ceilingKiB = kShapedCeilingKiB,
       .cpuCeiling = std::chrono::seconds(3),
       .env = {{"TOLVANE_PROBE_SIGPIPE", "ignore"}},
       .heavy = true},
      // Millions of lines from a reply of a few megabytes, as rows or as the
      // lines of one cell: each costs its few bytes of work, and the lines
      // go out many to a write.
      {.name = "8 MiB of empty records drawn",
       .answer = later(
           [] { return fake::Reply{.body = listOf("{}", std::size_t{8} << 20), .gzip = true}; }),
       .status = 0,
       .out = AllOf(StartsWith(kEmptyHead + kEmptyRow),
                    EndsWith(kEmptyRow + kEmptyRule + expected::kNotes),
                    SizeIs(emptyTableBytes(((std::size_t{8} << 20) - kListHead.size() - 1) / 3) +
                           expected::kNotes.size())),
       .ceilingKiB = kShapedCeilingKiB,
       .cpuCeiling = std::chrono::seconds(3),
       .heavy = true},
      {.name = "a cell of 2.8 million lines of one letter drawn",
       .answer = later([] {
         return fake::Reply{.body = oneCell(repeated("a\\n", kLetterLines)), .gzip = true};
       }),
       .status = 0,
       .out = AllOf(StartsWith(kEmptyHead + "| a    |      |"),
                    EndsWith("| a    |      |            |            |            |            |"
                             "          |\n" +
                             kEmptyRule + expected::kNotes),
                    SizeIs(emptyTableBytes(kLetterLines) + expected::kNotes.size())),
       .ceilingKiB = kShapedCeilingKiB,
       .cpuCeiling = std::chrono::seconds(3),
       .heavy = true},

      // Work linear in the reply, whatever its shape: a record list given
      // again is decoded over the one before at the cost of its own bytes.
      {.name = "a 1 MiB text, then the record list given again to the cap",
       .answer = later([] { return fake::Reply{.body = listGivenAgain(), .gzip = true}; }),
       .status = 0,
       .out = ::testing::Truly(
           [](const std::string& out) { return oneCellTable(out, "A", 1, kLongCell, ""); }),
       .ceilingKiB = kShapedCeilingKiB,
       .cpuCeiling = std::chrono::seconds(5)},
      // A run of empty lines is passed over once, not again from each empty
      // line that another cell's text ends the run at.
      {.name = "a cell of empty lines beside one that breaks them up line by line",
       .answer = later([] { return fake::Reply{.body = emptyLinesBrokenUp(), .gzip = true}; }),
       .status = 0,
       .out = AllOf(StartsWith(kEmptyHead + kBrokenFirst + kBrokenLine),
                    EndsWith(kBrokenLine + kEmptyRule + expected::kNotes),
                    SizeIs(emptyTableBytes(kBrokenLines / 2 + 1) + expected::kNotes.size())),
       .ceilingKiB = kShapedCeilingKiB,
       .cpuCeiling = std::chrono::seconds(3)},
      // The width cache's hash is keyed: texts that all crowded the start of
      // its index under the earlier hash cost what any other texts cost.
      {.name = "texts crafted to collide in the width cache, to the cap",
       .answer = later([] { return fake::Reply{.body = collidingReply(), .gzip = true}; }),
       .status = 0,
       .out = ::testing::Truly([](const std::string& out) { return out == collidingTable(); }),
       .ceilingKiB = kShapedCeilingKiB,
       .cpuCeiling = std::chrono::seconds(5),
       .heavy = true},
  };
  // Whole or nothing: the table of 16 MiB of DEL characters (117 MB in
  // five lines) under address spaces from too small for the reply to room
  // for all. Everything the drawing needs is had before its first line, so
  // at every limit the table comes whole or not at all.
  for (const auto& [name, mib] : std::initializer_list<std::pair<const char*, long>>{
           {"the DEL table under 64 MiB of address space", 64},
           {"the DEL table under 96 MiB of address space", 96},
           {"the DEL table under 112 MiB of address space", 112},
           {"the DEL table under 120 MiB of address space", 120},
           {"the DEL table under 128 MiB of address space", 128},
           {"the DEL table under 136 MiB of address space", 136},
           {"the DEL table under 144 MiB of address space", 144},
           {"the DEL table under 152 MiB of address space", 152},
           {"the DEL table under 160 MiB of address space", 160},
           {"the DEL table under 168 MiB of address space", 168},
           {"the DEL table under 176 MiB of address space", 176},
           {"the DEL table under 192 MiB of address space", 192},
           {"the DEL table under 224 MiB of address space", 224},
           {"the DEL table under 288 MiB of address space", 288},
       }) {
    table.push_back({.name = name,
                     .answer = later([] {
                       return fake::Reply{.body = oneCell(std::string(kDelCount, '\x7f')),
                                          .gzip = true};
                     }),
                     .status = 0,
                     .out = ::testing::Truly(delTable),
                     .ceilingKiB = kShapedCeilingKiB,
                     .addressSpaceKiB = mib * kKiBPerMiB,
                     .wholeOrNothing = true});
  }
  return table;
}

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

// `text` against `matcher`; a failure shows at most 2,000 bytes of each.
::testing::AssertionResult matches(const std::string& text, const Text& matcher) {
  if (matcher.Matches(text)) return ::testing::AssertionSuccess();
  std::ostringstream want;
  matcher.DescribeTo(&want);
  auto head = [](const std::string& s) {
    return ::testing::PrintToString(s.substr(0, 2000)) + (s.size() > 2000 ? "..." : "");
  };
  return ::testing::AssertionFailure()
         << "expected: " << want.str().substr(0, 2000) << "\n  actual: " << head(text);
}

// The error line: local time stamp, the fixed message, the text, CR LF.
// Gives the text.
::testing::AssertionResult errorText(const std::string& err, std::string& text) {
  const std::string& stamp = expected::kStampPattern;
  const std::string& message = expected::kErrorMessage;
  if (err.size() < 20 + message.size() + 2 ||
      !::testing::Value(err.substr(0, 20), MatchesRegex(stamp)) ||
      err.compare(20, message.size(), message) != 0 || !err.ends_with("\r\n")) {
    return ::testing::AssertionFailure() << "not an error line: " << err.substr(0, 300);
  }
  text = err.substr(20 + message.size(), err.size() - 20 - message.size() - 2);
  return ::testing::AssertionSuccess();
}

class Faults : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    // Large replies made here are handed back to the system when freed, so
    // that this process stays small while the program starts.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    char path[] = "/tmp/tolvane-roots-XXXXXX";
    close(mkstemp(path));
    rootsPath_ = path;
  }
  void TearDown() override {
    std::remove(rootsPath_.c_str());
    std::error_code ec;
    if (!workRoot_.empty()) std::filesystem::remove_all(workRoot_, ec);
  }

  // Runs the program as `row` says, with a service of its own; `address` is
  // where it was sent.
  Outcome run(const Row& row, std::string& address) {
    fake::Options options = row.tls;
    options.certificate = row.certificate;
    options.stallHandshake = row.stallHandshake;
    options.legacyTlsOnly = row.legacyTlsOnly;
    options.renegotiations = row.renegotiations;
    fake::Service service(row.answer, options);
    std::ofstream(rootsPath_) << service.CaPem();
    if (row.second) {
      second_.emplace(Row{}.answer, fake::Options{.certificate = *row.second});
      service.SetHandler(
          replyWith({.status = 302, .headers = {{"Location", row.redirect(second_->Port())}}}));
      std::ofstream(rootsPath_) << service.CaPem() << second_->CaPem();
    }
    std::string host = service.HostPort();
    if (row.peer == Peer::kClosedPort)
      host = "127.0.0.1:" + std::to_string(testing_support::ClosedPort());
    if (row.peer == Peer::kUnresolvable) host = kUnresolvableHost;
    address = "https://" + host;

    // Under a memory checker or an emulator everything takes many times
    // longer.
    const bool slow = testing_support::Wrapped() || testing_support::Emulated();
    Invocation invocation;
    invocation.argv = row.argv;
    invocation.env["TOLVANE_PROBE_HOST"] = host;
    invocation.env["TOLVANE_PROBE_ROOTS"] = rootsPath_;
    invocation.env["TOLVANE_PROBE_TIMEOUT_MS"] = std::to_string(row.limitMs > 0 ? row.limitMs
                                                                : slow          ? 120'000
                                                                : row.heavy     ? 60'000
                                                                                : 10'000);
    invocation.env["TOLVANE_EAST_ASIAN"] = "0";
    if (row.addressSpaceKiB > 0) {
      invocation.env["TOLVANE_PROBE_AS_KIB"] = std::to_string(row.addressSpaceKiB);
    }
    // The tab width comes from .editorconfig files before TERM; nothing
    // from the test's own environment comes first. Rows that set up no
    // surroundings of their own count a tab 8 columns, whatever the
    // working directory holds.
    for (const char* name : {"TABWIDTH", "TS", "VIM_TABSTOP", "TERM"}) invocation.env[name] = "";
    if (row.surroundings) {
      char dir[] = "/tmp/tolvane-cwd-XXXXXX";
      if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
      workRoot_ = dir;
      invocation.workingDir = row.surroundings(workRoot_).string();
    } else {
      invocation.env["TABWIDTH"] = "8";
    }
    for (const auto& [name, value] : row.env) invocation.env[name] = value;
    invocation.timeLimit = std::chrono::seconds(slow ? 300 : row.heavy ? 120 : 30);
    invocation.stdoutClosed = row.output == Output::kClosed;
    if (row.output == Output::kFull) invocation.stdoutPath = "/dev/full";
    invocation.stdoutReaderGone = row.output == Output::kReaderGone;
    if (row.output == Output::kReaderLeaves) invocation.stdoutReadLimit = 1024;
    return Execute(TOLVANE_PROBE, invocation);
  }

  std::string rootsPath_;
  std::optional<fake::Service> second_;
  std::filesystem::path workRoot_;
};

TEST_P(Faults, EndsAsExpected) {
  const Row& row = GetParam();
  if (row.heavy && testing_support::Wrapped()) GTEST_SKIP() << "too slow under a memory checker";
  if (row.heavy && !kMemoryMeasured) GTEST_SKIP() << "too slow under the address sanitizer";
  if (row.addressSpaceKiB > 0 && (testing_support::Wrapped() || !kMemoryMeasured)) {
    GTEST_SKIP() << "the address space is mostly the checker's own";
  }
  if (row.addressSpaceKiB > 0 && testing_support::Emulated()) {
    GTEST_SKIP() << "the emulator does not apply limits on the address space";
  }
  std::string address;
  Outcome got = run(row, address);
  ASSERT_FALSE(got.killed) << "still running after " << got.took.count() << " ms";
  // Refused for want of memory before anything was written, where allowed.
  const bool refused = row.wholeOrNothing && got.out.empty();
  EXPECT_EQ(got.status, refused ? 1 : row.status);
  EXPECT_EQ(got.signal, row.signal);
  if (!refused) {
    EXPECT_TRUE(matches(got.out, row.out)) << "standard output";
  }
  if (refused) {
    std::string text;
    ASSERT_TRUE(errorText(got.err, text));
    EXPECT_THAT(text, HasSubstr("memory")) << "the error line's text";
  } else if (row.cause) {
    std::string text;
    ASSERT_TRUE(errorText(got.err, text));
    if (row.post) {
      const std::string prefix = "Post \"" + address + row.path + "\": ";
      ASSERT_THAT(text, StartsWith(prefix));
      text.erase(0, prefix.size());
    }
    EXPECT_TRUE(matches(text, *row.cause)) << "the error line's text";
  } else {
    EXPECT_TRUE(matches(got.err, row.err)) << "standard error";
  }
  if (row.second) {
    if (!second_.has_value()) {
      FAIL() << "the second service never started";
    } else {
      EXPECT_EQ(second_->Requests().size(), row.secondAsked) << "the second service";
    }
  }
  EXPECT_EQ(terminalHazard(got.out, false), "") << "on standard output";
  EXPECT_EQ(terminalHazard(got.err, true), "") << "on standard error";
  if (got.wrapped) {
    EXPECT_THAT(got.wrapperReport, HasSubstr("ERROR SUMMARY: 0 errors from 0 contexts"))
        << got.wrapperReport;
  } else if (kMemoryMeasured && !testing_support::Emulated()) {
    // (Under an emulator the figures are mostly the emulator's.)
    RecordProperty("peak_rss_kib", std::to_string(got.peakRssKiB));
    EXPECT_LE(got.peakRssKiB, row.ceilingKiB)
        << "this process had " << got.parentRssKiB << " KiB at the start";
    if (row.cpuCeiling.count() > 0) {
      EXPECT_LE(got.cpu.count(), row.cpuCeiling.count()) << "processor time, ms";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Faults, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& test) {
                           std::string name;
                           for (char c : std::string(test.param.name)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

}  // namespace
