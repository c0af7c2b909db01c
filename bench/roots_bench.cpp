// The cost of setting up the compiled-in trust anchors: parsing every root
// into an X509_STORE against indexing the bundle and parsing only the root
// that a chain asks for, with the bundle scanned at start or when the program
// was built.
#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "rates/roots.h"
#include "rates/roots_data.h"

namespace {

// Every root parsed up front.
void BM_ParseWholeBundle(benchmark::State& state) {
  std::string_view pem = rates::EmbeddedRoots();
  for (auto _ : state) {
    X509_STORE* store = X509_STORE_new();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    BIO_free(bio);
    X509_STORE_free(store);
  }
}
BENCHMARK(BM_ParseWholeBundle)->Unit(benchmark::kMicrosecond);

// The index, then one lookup as a chain ending at a bundled root makes.
template <bool kPrescanned>
void BM_IndexAndOneLookup(benchmark::State& state) {
  std::string_view pem = rates::EmbeddedRoots();
  X509_NAME* name = nullptr;
  {
    rates::RootIndex probe(pem);
    name = X509_NAME_dup(X509_get_subject_name(probe.ParseAll().at(70)));
  }
  for (auto _ : state) {
    X509_STORE* store = X509_STORE_new();
    rates::RootIndex index = kPrescanned ? rates::RootIndex(pem, rates::EmbeddedRootBlocks()) : rates::RootIndex(pem);
    rates::AttachRoots(store, &index);
    benchmark::DoNotOptimize(index.Find(store, name));
    X509_STORE_free(store);
  }
  X509_NAME_free(name);
}
BENCHMARK(BM_IndexAndOneLookup<false>)->Name("BM_IndexAndOneLookup")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexAndOneLookup<true>)->Name("BM_PrescannedIndexAndOneLookup")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
