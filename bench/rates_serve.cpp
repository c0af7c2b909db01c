// A local HTTPS rate service for whole-run measurements (see whole-run.sh):
//   rates_serve <state dir> <port> [groups]
// Keeps its test CA and certificate in <state dir> (ca.pem is written there,
// so a build can trust it) and answers every request with a reply shaped like
// the bank's: 27 currencies, about 7 KB of JSON. [groups] limits the
// key-exchange groups it accepts (an OpenSSL list such as "X25519"). With
// TOLVANE_SERVE_HEADS set, the last request received is kept whole in that
// file, for a client's head to be compared with the program's.
// Runs until killed.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/fake_service.h"

namespace {

std::string realisticReply() {
  struct Currency {
    const char* type;
    const char* ch;
    const char* en;
    double rate;
  };
  const Currency currencies[] = {
      {"014", "美元", "USD", 710.52},
      {"038", "欧元", "EUR", 826.13},
      {"013", "港币", "HKD", 91.12},
      {"027", "日元", "JPY", 4.8563},
      {"012", "英镑", "GBP", 948.27},
      {"029", "澳大利亚元", "AUD", 466.31},
      {"028", "加拿大元", "CAD", 515.44},
      {"015", "瑞士法郎", "CHF", 885.02},
      {"018", "新加坡元", "SGD", 547.66},
      {"021", "丹麦克朗", "DKK", 110.73},
      {"023", "挪威克朗", "NOK", 70.42},
      {"030", "瑞典克朗", "SEK", 75.91},
      {"032", "新西兰元", "NZD", 410.84},
      {"081", "澳门元", "MOP", 88.47},
      {"084", "泰国铢", "THB", 21.93},
      {"056", "菲律宾比索", "PHP", 12.27},
      {"070", "南非兰特", "ZAR", 39.87},
      {"088", "韩元", "KRW", 0.5111},
      {"089", "俄罗斯卢布", "RUB", 9.04},
      {"083", "林吉特", "MYR", 168.29},
      {"087", "印尼卢比", "IDR", 0.0437},
      {"082", "土耳其里拉", "TRY", 17.41},
      {"090", "巴西里亚尔", "BRL", 130.06},
      {"091", "印度卢比", "INR", 8.31},
      {"092", "沙特里亚尔", "SAR", 189.44},
      {"093", "阿联酋迪拉姆", "AED", 193.45},
      {"094", "哈萨克斯坦坚戈", "KZT", 1.3927},
  };
  std::string body = R"({"code":0,"message":"success","data":[)";
  bool first = true;
  for (const Currency& c : currencies) {
    char rates[512];
    std::snprintf(rates, sizeof rates,
                  R"("reference":"%.2f","foreignBuy":"%.2f","foreignSell":"%.2f",)"
                  R"("cashBuy":"%.2f","cashSell":"%.2f",)",
                  c.rate, c.rate * 0.997, c.rate * 1.003, c.rate * 0.99, c.rate * 1.01);
    if (!first) body += ",";
    first = false;
    body += R"({"currencyType":")" + std::string(c.type) + R"(","currencyCHName":")" + c.ch +
            R"(","currencyENName":")" + c.en + R"(",)" + rates +
            R"("publishDate":"2026-12-15","publishTime":"17:30:00"})";
  }
  body += "]}";
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <state dir> <port> [groups]\n", argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::string reply = realisticReply();
  const char* heads = std::getenv("TOLVANE_SERVE_HEADS");
  fake::Service service(
      [reply, heads](const fake::Request& request) {
        if (heads != nullptr) {
          struct Close {
            void operator()(std::FILE* f) const {
              // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the handle's deleter
              (void)std::fclose(f);
            }
          };
          const std::unique_ptr<std::FILE, Close> f(std::fopen(heads, "wb"));
          if (f) (void)std::fwrite(request.bytes.data(), 1, request.bytes.size(), f.get());
        }
        return fake::Reply{.headers = {{"Content-Type", "application/json;charset=UTF-8"}},
                           .body = reply};
      },
      {.groups = argc == 4 ? argv[3] : "",
       .port = static_cast<unsigned short>(std::atoi(argv[2])),
       .stateDir = argv[1]});
  std::printf("serving on %s\n", service.HostPort().c_str());
  std::fflush(stdout);
  while (true) pause();
}
