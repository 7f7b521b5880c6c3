// Lookups in the embedded store (hit and miss, with their allocations counted) and the cost
// of `read` on the largest asset against a bare libbrotli decode of the same stream.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "context/asset_store.hpp"
#include "veltar_web_assets.hpp"

namespace {

using veltar::context::AssetStore;

const AssetStore& store() {
  static const AssetStore s(veltar::context::embedded_asset_store());
  return s;
}

std::vector<std::string> keys() {
  std::vector<std::string> k;
  store().iterate([&](std::string_view path, std::string_view) { k.emplace_back(path); });
  return k;
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void report_allocations(benchmark::State& state, std::size_t before) {
  state.counters["allocs/iter"] = benchmark::Counter(
      static_cast<double>(allocation_count() - before) / static_cast<double>(state.iterations()));
}

void BM_LookupHit(benchmark::State& state) {
  const std::vector<std::string> k = keys();
  std::size_t i = 0;
  const std::size_t before = allocation_count();
  for (auto _ : state) {
    benchmark::DoNotOptimize(store().find(k[i]));
    if (++i == k.size()) i = 0;
  }
  report_allocations(state, before);
}
BENCHMARK(BM_LookupHit);

void BM_LookupMiss(benchmark::State& state) {
  std::vector<std::string> k = keys();
  for (std::string& key : k) key += 'x';  // one byte longer: hashes to a slot that does not match
  std::size_t i = 0;
  const std::size_t before = allocation_count();
  for (auto _ : state) {
    benchmark::DoNotOptimize(store().read(k[i]));
    if (++i == k.size()) i = 0;
  }
  report_allocations(state, before);
}
BENCHMARK(BM_LookupMiss);

// `read` of the largest asset and a bare decode of its stream into a buffer that already has
// the decoded size, timed alternately in one loop; "ratio" is read / bare. `read` gets fresh
// memory on every call (its buffer and the decoder's window), so with glibc's defaults each
// call takes page faults that the bare decode, writing into a buffer it reuses, does not;
// "faults" counts them.
void read_vs_bare(benchmark::State& state) {
  std::string largest;
  std::string_view stream;
  store().iterate([&](std::string_view path, std::string_view data) {
    if (data.size() > stream.size()) largest = path, stream = data;
  });
  const std::size_t decoded_size = store().read(largest)->size();
  std::vector<std::uint8_t> buffer(decoded_size);
  using clock = std::chrono::steady_clock;
  clock::duration read_time{}, bare_time{};
  const long faults_before = minor_faults();
  for (auto _ : state) {
    const auto t0 = clock::now();
    auto bytes = store().read(largest);
    benchmark::DoNotOptimize(bytes->data());
    const auto t1 = clock::now();
    std::size_t size = buffer.size();
    if (BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()), &size,
                                buffer.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != decoded_size) {
      state.SkipWithError("bare decode failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
    const auto t2 = clock::now();
    read_time += t1 - t0;
    bare_time += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double read_us = std::chrono::duration<double, std::micro>(read_time).count() / n;
  const double bare_us = std::chrono::duration<double, std::micro>(bare_time).count() / n;
  state.counters["read_us"] = read_us;
  state.counters["bare_us"] = bare_us;
  state.counters["ratio"] = read_us / bare_us;
  state.counters["compressed"] = static_cast<double>(stream.size());
  state.counters["decoded"] = static_cast<double>(decoded_size);
  state.counters["faults"] = benchmark::Counter(static_cast<double>(minor_faults() - faults_before),
                                                benchmark::Counter::kAvgIterations);
  state.SetLabel(largest);
}

void BM_ReadLargestVsBareDecode(benchmark::State& state) { read_vs_bare(state); }
BENCHMARK(BM_ReadLargestVsBareDecode)->Unit(benchmark::kMicrosecond);

// The same with a heap that keeps freed memory (as a long-running process's heap tends to):
// what is left is the decoding itself. Runs after the one above; it changes malloc for good.
void BM_ReadLargestVsBareDecodeWarmHeap(benchmark::State& state) {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  read_vs_bare(state);
}
BENCHMARK(BM_ReadLargestVsBareDecodeWarmHeap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
