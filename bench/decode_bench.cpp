// Throughput of reply decoding: a synthetic reply of 100,000 records, decoded
// into records, against a DOM parse of the same bytes by a general-purpose
// JSON library (when it is installed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "rates/rates.h"

#ifdef TOLVANE_BENCH_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

// A reply shaped like the service's: ten text fields per record, Chinese
// names, rates with two decimals, date and time.
std::string syntheticReply(int records) {
  static const char* const kNames[][2] = {
      {"美元", "USD"},     {"欧元", "EUR"},       {"日元", "JPY"},     {"港币", "HKD"},
      {"英镑", "GBP"},     {"澳大利亚元", "AUD"}, {"新西兰元", "NZD"}, {"新加坡元", "SGD"},
      {"瑞士法郎", "CHF"}, {"加拿大元", "CAD"},   {"泰国铢", "THB"},   {"韩国元", "KRW"},
  };
  std::string body = R"({"code":0,"message":"success","data":[)";
  char buf[512];
  for (int i = 0; i < records; ++i) {
    const auto& name = kNames[i % 12];
    double base = 100.0 + (i * 37 % 90000) / 100.0;
    std::snprintf(buf, sizeof buf,
                  R"(%s{"currencyType":"%03d","currencyCHName":"%s","currencyENName":"%s",)"
                  R"("reference":"%.2f","foreignBuy":"%.2f","foreignSell":"%.2f",)"
                  R"("cashBuy":"%.2f","cashSell":"%.2f","publishDate":"2025-11-%02d",)"
                  R"("publishTime":"%02d:%02d:%02d"})",
                  i == 0 ? "" : ",", i % 1000, name[0], name[1], base, base - 0.57, base + 2.41,
                  base - 6.33, base + 2.41, 1 + i % 28, i % 24, i % 60, (i * 7) % 60);
    body += buf;
  }
  body += "]}";
  return body;
}

const std::string& reply() {
  static const std::string body = syntheticReply(100'000);
  return body;
}

void BM_DecodeLatest(benchmark::State& state) {
  const std::string& body = reply();
  for (auto _ : state) {
    auto records = rates::DecodeLatest(body);
    if (!records || records->size() != 100'000) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.SetLabel(std::to_string(body.size()) + " bytes");
}
BENCHMARK(BM_DecodeLatest)->Unit(benchmark::kMillisecond);

#ifdef TOLVANE_BENCH_NLOHMANN
void BM_DomParse(benchmark::State& state) {
  const std::string& body = reply();
  for (auto _ : state) {
    auto dom = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(dom);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DomParse)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
