// The program against a local HTTPS rate service: reply in, printout and
// status out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/fake_service.h"
#include "tests/support/subprocess.h"

namespace {

using testing_support::Execute;
using testing_support::Invocation;
using testing_support::Outcome;

const std::string kErrorStart = expected::kStampPattern + expected::kErrorMessage;

class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd() : service_([this](const fake::Request&) { return reply_; }) {
    char path[] = "/tmp/tolvane-roots-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    rootsPath_ = path;
    std::ofstream(rootsPath_) << service_.CaPem();
  }
  ~EndToEnd() override { std::remove(rootsPath_.c_str()); }

  // Runs the program, aimed at the service, with `args` and `env` on top of
  // this process's environment.
  Outcome run(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {}) {
    Invocation invocation;
    invocation.env = std::move(env);
    invocation.argv = {"tolvane"};
    invocation.argv.insert(invocation.argv.end(), args.begin(), args.end());
    invocation.env["TOLVANE_PROBE_HOST"] = service_.HostPort();
    invocation.env["TOLVANE_PROBE_ROOTS"] = rootsPath_;
    invocation.env["TOLVANE_PROBE_TIMEOUT_MS"] = "5000";
    return Execute(TOLVANE_PROBE, invocation);
  }

  fake::Reply reply_;
  fake::Service service_;
  std::string rootsPath_;
};

TEST_F(EndToEnd, RatesArePrintedAsATableWithNotes) {
  reply_.body = R"({"code":0,"message":"success","data":[
    {"currencyType":"014","currencyCHName":"美元","currencyENName":"USD","reference":"713.00",
     "foreignBuy":"712.35","foreignSell":"715.38","cashBuy":"706.56","cashSell":"715.38",
     "publishDate":"2025-11-04","publishTime":"10:30:00"},
    {"currencyCHName":"新西兰元","currencyENName":"NZD","foreignBuy":"406.19",
     "foreignSell":"409.05","cashBuy":"393.43","cashSell":"",
     "publishDate":"2025-11-04","publishTime":"10:30:00"}]})";
  reply_.gzip = true;
  Outcome got = run();
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out,
            "+----------+------+------------+------------+------------+------------+---------------"
            "------+\n"
            "|   币种   | 缩写 | 现汇买入价 | 现钞买入价 | 现汇卖出价 | 现钞卖出价 |      发布时间 "
            "      |\n"
            "+----------+------+------------+------------+------------+------------+---------------"
            "------+\n"
            "| 美元     | USD  | 712.35     | 706.56     | 715.38     | 715.38     | 2025-11-04 "
            "10:30:00 |\n"
            "| 新西兰元 | NZD  | 406.19     | 393.43     | 409.05     |            | 2025-11-04 "
            "10:30:00 |\n"
            "+----------+------+------------+------------+------------+------------+---------------"
            "------+\n" +
                expected::kNotes);
  EXPECT_EQ(service_.Requests().size(), 1u);
}

// Proxy settings in the environment play no part: the request goes straight
// to the service, never to the (closed) proxy port.
TEST_F(EndToEnd, IgnoresProxySettings) {
  reply_.body = R"({"code":0,"message":"","data":[]})";
  const std::string proxy = "http://127.0.0.1:" + std::to_string(testing_support::ClosedPort());
  Outcome got = run({}, {{"HTTPS_PROXY", proxy},
                         {"https_proxy", proxy},
                         {"HTTP_PROXY", proxy},
                         {"http_proxy", proxy},
                         {"ALL_PROXY", proxy},
                         {"all_proxy", proxy},
                         {"NO_PROXY", ""},
                         {"no_proxy", ""}});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_THAT(got.out, ::testing::EndsWith(expected::kNotes));
  EXPECT_EQ(service_.Requests().size(), 1u);
}

// A reply as the service sends it on a working day: twenty-two currencies,
// some without cash rates (empty or "-"), the widest name seven ideographs.
TEST_F(EndToEnd, RealisticReplyIsPrintedExactly) {
  reply_.body = testing_support::ReadFile(TOLVANE_TESTDATA "/latest.json");
  reply_.gzip = true;
  reply_.headers = {{"Content-Type", "application/json;charset=UTF-8"}};
  Outcome got = run();
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out, testing_support::ReadFile(TOLVANE_TESTDATA "/latest.out"));
}

TEST_F(EndToEnd, NoRecordsGiveTheHeaderAlone) {
  reply_.body = R"({"code":0,"message":"","data":[]})";
  Outcome got = run();
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out,
            "+------+------+------------+------------+------------+------------+----------+\n"
            "| 币种 | 缩写 | 现汇买入价 | 现钞买入价 | 现汇卖出价 | 现钞卖出价 | 发布时间 |\n"
            "+------+------+------------+------------+------------+------------+----------+\n" +
                expected::kNotes);
}

TEST_F(EndToEnd, ServiceCodeIsReportedWithTheBodyMadeSafe) {
  // A C1 control sequence (CSI) inside a JSON string reaches the error line
  // only as U+FFFD; a line feed of the body stays, a CR LF is shown, so that
  // the record's own CR LF is the only one.
  reply_.body =
      "{\"code\":1,\"message\":\"\xC2\x9B"
      "2J busy\"}\n\r\n";
  Outcome got = run();
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_THAT(got.err, ::testing::MatchesRegex(kErrorStart + "resp code is 1, "
                                                             "body is .*\n␍␊\r\n"));
  EXPECT_THAT(got.err, ::testing::HasSubstr("body is {\"code\":1,\"message\":\"\xEF\xBF\xBD"
                                            "2J busy\"}\n␍␊\r\n"));
}

TEST_F(EndToEnd, HtmlErrorPageIsASyntaxError) {
  reply_.status = 500;
  reply_.headers = {{"Content-Type", "text/html"}};
  reply_.body = "<html><body><h1>500 Internal Server Error</h1></body></html>\n";
  Outcome got = run();
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_THAT(got.err,
              ::testing::MatchesRegex(kErrorStart +
                                      "invalid character '<' looking for beginning of value\r\n"));
}

TEST_F(EndToEnd, AboutBlockMakesNoRequest) {
  Outcome got = run({"-author"});
  EXPECT_EQ(got.status, 0);
  EXPECT_THAT(got.out, ::testing::StartsWith("welcome to our website "));
  EXPECT_TRUE(service_.Requests().empty());
}

}  // namespace
