// The cost of setting up the compiled-in trust anchors: parsing every root
// into an X509_STORE against indexing the bundle and parsing only the root
// that a chain asks for, with the bundle scanned at start or when the program
// was built.
#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "rates/openssl_handles.h"
#include "rates/roots.h"
#include "rates/roots_data.h"

namespace {

// Every root parsed up front.
void BM_ParseWholeBundle(benchmark::State& state) {
  std::string_view pem = rates::EmbeddedRoots();
  for (auto _ : state) {
    const rates::ossl::Store store(X509_STORE_new());
    const rates::ossl::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (store == nullptr || bio == nullptr) {
      state.SkipWithError("out of memory");
      return;
    }
    while (const rates::ossl::Cert cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
      if (X509_STORE_add_cert(store.get(), cert.get()) != 1) {
        state.SkipWithError("a root was refused");
        return;
      }
    }
  }
}
BENCHMARK(BM_ParseWholeBundle)->Unit(benchmark::kMicrosecond);

// The index, then one lookup as a chain ending at a bundled root makes.
template <bool kPrescanned>
void BM_IndexAndOneLookup(benchmark::State& state) {
  std::string_view pem = rates::EmbeddedRoots();
  rates::ossl::Name name;
  {
    rates::RootIndex probe(pem);
    name.reset(X509_NAME_dup(X509_get_subject_name(probe.ParseAll().at(70).get())));
  }
  if (name == nullptr) {
    state.SkipWithError("no subject to look up");
    return;
  }
  for (auto _ : state) {
    const rates::ossl::Store store(X509_STORE_new());
    rates::RootIndex index =
        kPrescanned ? rates::RootIndex(pem, rates::EmbeddedRootBlocks()) : rates::RootIndex(pem);
    if (store == nullptr || !rates::AttachRoots(store.get(), &index)) {
      state.SkipWithError("cannot attach the roots");
      return;
    }
    benchmark::DoNotOptimize(index.Find(store.get(), name.get()).Get());
  }
}
BENCHMARK(BM_IndexAndOneLookup<false>)->Name("BM_IndexAndOneLookup")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexAndOneLookup<true>)
    ->Name("BM_PrescannedIndexAndOneLookup")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
