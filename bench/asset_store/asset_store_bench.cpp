// Lookups in the embedded store (hit and miss, with their allocations counted) and the cost
// of `read` on the largest asset against a bare libbrotli decode of the same stream, with a
// cold heap and with a warm one.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <memory>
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

// CPU time of this thread, kernel time (page faults) included: on a machine shared with other
// work, wall-clock time would mostly measure the waits for a CPU.
std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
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

// `read` of the largest asset against a bare one-shot decode of its stream (BrotliDecoderDecompress
// into a fresh `new uint8_t[n]` of the decoded size, the least any caller that knows the size
// does), timed alternately in one loop in thread CPU time; "ratio" is read / bare. Both get their output memory
// from the heap on every call, so both pay the same page faults when the heap is cold.
// "ratio_reused" compares with a bare decode into one buffer kept across calls instead.
void read_vs_bare(benchmark::State& state) {
  std::string largest;
  std::string_view stream;
  store().iterate([&](std::string_view path, std::string_view data) {
    if (data.size() > stream.size()) largest = path, stream = data;
  });
  const std::size_t decoded_size = store().find(largest)->decoded_size;
  const auto* in = reinterpret_cast<const std::uint8_t*>(stream.data());
  auto bare = [&](std::uint8_t* out) {
    std::size_t size = decoded_size;
    return BrotliDecoderDecompress(stream.size(), in, &size, out) == BROTLI_DECODER_RESULT_SUCCESS &&
           size == decoded_size;
  };
  std::vector<std::uint8_t> reused(decoded_size);
  {
    const auto bytes = store().read(largest);
    if (!bytes || !bare(reused.data()) || bytes->size() != decoded_size ||
        std::memcmp(bytes->data(), reused.data(), decoded_size) != 0) {
      state.SkipWithError("read and the bare decode disagree");
      return;
    }
  }
  using clock = std::chrono::nanoseconds;
  clock read_time{}, bare_time{}, reused_time{};
  long read_faults = 0, bare_faults = 0;
  auto time_read = [&] {
    const long f0 = minor_faults();
    const clock t0 = thread_cpu_time();
    {
      auto bytes = store().read(largest);
      benchmark::DoNotOptimize(bytes->data());
    }
    read_time += thread_cpu_time() - t0;
    read_faults += minor_faults() - f0;
  };
  auto time_bare = [&] {
    const long f0 = minor_faults();
    const clock t0 = thread_cpu_time();
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[decoded_size]);
    const bool ok = bare(out.get());
    benchmark::DoNotOptimize(out.get());
    out.reset();
    bare_time += thread_cpu_time() - t0;
    bare_faults += minor_faults() - f0;
    return ok;
  };
  bool odd = false;
  for (auto _ : state) {
    // Alternating which goes first keeps either from always finding the other's caches.
    odd = !odd;
    if (odd) time_read();
    if (!time_bare()) {
      state.SkipWithError("bare decode failed");
      break;
    }
    if (!odd) time_read();
    const clock t0 = thread_cpu_time();
    bare(reused.data());
    benchmark::DoNotOptimize(reused.data());
    reused_time += thread_cpu_time() - t0;
  }
  const double n = static_cast<double>(state.iterations());
  auto us = [n](clock d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
  state.counters["read_us"] = us(read_time);
  state.counters["bare_us"] = us(bare_time);
  state.counters["ratio"] = us(read_time) / us(bare_time);
  state.counters["ratio_reused"] = us(read_time) / us(reused_time);
  state.counters["read_faults"] = static_cast<double>(read_faults) / n;
  state.counters["bare_faults"] = static_cast<double>(bare_faults) / n;
  state.counters["compressed"] = static_cast<double>(stream.size());
  state.counters["decoded"] = static_cast<double>(decoded_size);
  state.SetLabel(largest);
}

// Cold heap: every buffer above 128 KiB is mapped fresh and given back on free (glibc's
// default threshold, kept from adapting), so each call takes page faults, as a read that
// comes after a quiet spell does.
void BM_ReadLargestVsBareDecodeColdHeap(benchmark::State& state) {
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
  read_vs_bare(state);
}
BENCHMARK(BM_ReadLargestVsBareDecodeColdHeap)->Unit(benchmark::kMicrosecond);

// Warm heap: freed memory stays with the process (as a long-running process's heap tends
// to), so what is left is the decoding itself. Runs after the one above.
void BM_ReadLargestVsBareDecodeWarmHeap(benchmark::State& state) {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  read_vs_bare(state);
}
BENCHMARK(BM_ReadLargestVsBareDecodeWarmHeap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
