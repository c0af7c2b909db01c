// A driver for the fuzz programs where libFuzzer is not at hand (a cross
// build with g++): their checks run on every committed seed, then on inputs
// made from the seeds by random edits, for a while.
//
//   fuzz_<name> [-seconds=S] [-max_len=N] [-seed=X] FILE_OR_DIR...
//
// A directory stands for the files in it. The edits are libFuzzer's kinds in
// small: bytes changed, inserted, erased, copied within the input, or an
// input cut short or spliced with another seed; never longer than N bytes
// (default 4096). S defaults to 0: the seeds alone. X (default 1) seeds the
// edits, so a run can be repeated. A broken invariant aborts as under
// libFuzzer; the input that broke it is written to standard error first, as
// hex, with the number of the run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Input = std::vector<std::uint8_t>;

// The input being tried, for the report when it aborts.
const Input* current = nullptr;
unsigned long long runNumber = 0;

void writeAll(const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t put = write(2, p, n);
    if (put <= 0) return;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
}

// Called by the abort of a broken check, on the thread that made it.
extern "C" void ReportInput(int) {
  if (current != nullptr) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "\nreplay: run %llu aborted on %zu bytes:\n",
                                runNumber, current->size());
    if (n > 0) writeAll(line, static_cast<std::size_t>(n));
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::uint8_t b : *current) {
      const char pair[2] = {kHex[b >> 4], kHex[b & 15]};
      writeAll(pair, 2);
    }
    writeAll("\n", 1);
  }
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

bool readFile(const std::filesystem::path& path, Input& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void run(const Input& input) {
  current = &input;
  ++runNumber;
  LLVMFuzzerTestOneInput(input.data(), input.size());
  current = nullptr;
}

// One random edit of `in`, kept within `maxLen` bytes.
void edit(Input& in, const std::vector<Input>& seeds, std::mt19937_64& rng, std::size_t maxLen) {
  auto below = [&rng](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  // An index as an offset of the input's iterators.
  auto off = [](std::size_t i) { return static_cast<Input::difference_type>(i); };
  auto byte = [&rng] { return static_cast<std::uint8_t>(rng()); };
  switch (below(7)) {
    case 0:  // a bit flipped
      if (!in.empty()) in[below(in.size())] ^= static_cast<std::uint8_t>(1u << below(8));
      break;
    case 1:  // a byte changed, often to one that matters to text
      if (!in.empty()) {
        static constexpr std::uint8_t kTelling[] = {0x00, 0x09, 0x0a, 0x0d, 0x1b, 0x22, 0x5c,
                                                    0x7f, 0x80, 0xbf, 0xc2, 0xe3, 0xf0, 0xff};
        in[below(in.size())] = below(2) ? kTelling[below(std::size(kTelling))] : byte();
      }
      break;
    case 2:  // bytes inserted
      for (std::size_t n = 1 + below(4); n > 0; --n)
        in.insert(in.begin() + off(below(in.size() + 1)), byte());
      break;
    case 3:  // a run erased
      if (!in.empty()) {
        const std::size_t at = below(in.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(in.size() - at, 16));
        in.erase(in.begin() + off(at), in.begin() + off(at + n));
      }
      break;
    case 4:  // a run copied to another place
      if (!in.empty()) {
        const std::size_t at = below(in.size());
        const Input run(
            in.begin() + off(at),
            in.begin() + off(at + 1 + below(std::min<std::size_t>(in.size() - at, 32))));
        in.insert(in.begin() + off(below(in.size() + 1)), run.begin(), run.end());
      }
      break;
    case 5:  // cut short
      in.resize(below(in.size() + 1));
      break;
    default: {  // spliced: a head of this one, a tail of another seed
      const Input& other = seeds[below(seeds.size())];
      in.resize(below(in.size() + 1));
      const std::size_t from = below(other.size() + 1);
      in.insert(in.end(), other.begin() + off(from), other.end());
    }
  }
  if (in.size() > maxLen) in.resize(maxLen);
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  double seconds = 0;
  std::size_t maxLen = 4096;
  std::uint64_t seed = 1;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("-seconds=")) {
      seconds = std::strtod(argv[i] + 9, nullptr);
    } else if (arg.starts_with("-max_len=")) {
      maxLen = std::strtoull(argv[i] + 9, nullptr, 10);
    } else if (arg.starts_with("-seed=")) {
      seed = std::strtoull(argv[i] + 6, nullptr, 10);
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.emplace_back(arg);
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<Input> seeds;
  for (const auto& path : files) {
    Input input;
    if (!readFile(path, input)) {
      std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
      return 2;
    }
    seeds.push_back(std::move(input));
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "usage: %s [-seconds=S] [-max_len=N] [-seed=X] FILE_OR_DIR...\n", argv[0]);
    return 2;
  }
  std::signal(SIGABRT, ReportInput);

  for (const Input& input : seeds) run(input);
  const unsigned long long seedRuns = runNumber;
  std::mt19937_64 rng(seed);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    Input input = seeds[static_cast<std::size_t>(rng() % seeds.size())];
    for (auto edits = 1 + rng() % 4; edits > 0; --edits) edit(input, seeds, rng, maxLen);
    run(input);
  }
  std::printf("replay: %llu seeds and %llu edited inputs passed\n", seedRuns, runNumber - seedRuns);
  return 0;
}
