// Two measurements of the updater on one 256 MB installer (size from argv[1], in MB):
//  1. verifying its minisign signature with our verification against `minisign -V` on the same
//     file, in interleaved rounds: min and median of each and their ratio;
//  2. the process's peak memory while the updater downloads it from the stand-in service over
//     loopback http, over the installer's size.
// Usage: bench_update [size in MB, default 256] [rounds, default 5]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/plugins/updater.hpp"
#include "support/platform/plugins/updater/update_service.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using update_test::Bytes;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 256;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  const std::size_t size = megabytes * 1000 * 1000;
  namespace fs = std::filesystem;
  char folder_template[] = "/tmp/bench-update-XXXXXX";
  if (!::mkdtemp(folder_template)) return 2;
  const fs::path folder = folder_template;
  const std::string file = folder / "installer.run";

  double verify_ours_min = 0, verify_tool_min = 0, verify_ours_median = 0, verify_tool_median = 0;
  std::string pubkey, signature;
  {
    // Bytes that do not compress or repeat: a xorshift stream.
    Bytes installer(size);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(installer.data() + i, &x, 8);
    }
    {
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(installer.data()), static_cast<std::streamsize>(installer.size()));
    }
    const std::string pub = folder / "key.pub", sec = folder / "key.sec", sig = file + ".minisig";
    if (!update_test::run({"minisign", "-G", "-W", "-p", pub, "-s", sec}) ||
        !update_test::run({"minisign", "-S", "-s", sec, "-m", file})) {
      std::fprintf(stderr, "minisign is missing or failed (it makes the key and the signature)\n");
      return 2;
    }
    pubkey = update_test::base64(read_text(pub));
    signature = update_test::base64(read_text(sig));

    std::vector<double> ours, tool;
    for (int round = 0; round < rounds; ++round) {
      auto start = Clock::now();
      auto verified = platform::verify_minisign(installer, signature, pubkey);
      ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (!verified) {
        std::fprintf(stderr, "our verification failed: %s\n", verified.error().message.c_str());
        return 1;
      }
      start = Clock::now();
      const bool ok = update_test::run({"minisign", "-V", "-q", "-p", pub, "-m", file});
      tool.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (!ok) {
        std::fprintf(stderr, "minisign -V failed\n");
        return 1;
      }
    }
    verify_ours_min = *std::min_element(ours.begin(), ours.end());
    verify_tool_min = *std::min_element(tool.begin(), tool.end());
    verify_ours_median = median(ours);
    verify_tool_median = median(tool);
  }
  ::malloc_trim(0);

  std::printf("verify %zu MB, %d interleaved rounds (ours on the bytes in memory, minisign -V on the file):\n",
              megabytes, rounds);
  std::printf("  ours        min %.3f s  median %.3f s\n", verify_ours_min, verify_ours_median);
  std::printf("  minisign -V min %.3f s  median %.3f s\n", verify_tool_min, verify_tool_median);
  std::printf("  ratio ours/minisign: min %.2f  median %.2f\n", verify_ours_min / verify_tool_min,
              verify_ours_median / verify_tool_median);

  // The stand-in service over plain http serves the file (from its own process, so its memory is
  // not ours) with a Content-Length.
  const auto& service = update_test::Service::plain();
  auto served = service.request("PUT", "/__control/installers/installer.run?path=" + file);
  if (served.status != 200) {
    std::fprintf(stderr, "the stand-in service did not take the installer: %s\n", served.body.c_str());
    return 2;
  }
  platform::UpdaterSettings settings;
  settings.pubkey = pubkey;
  platform::UpdaterBuilder builder(settings, platform::SemVer::parse("1.0.3").value());
  (void)builder.endpoints({platform::Url::parse("https://127.0.0.1/unused").value()});
  auto updater = builder.build();
  if (!updater) return 2;
  platform::FoundUpdate update;
  update.download_url = service.url() + "/releases/installer.run";
  update.signature = signature;

  if (!update_test::reset_peak_rss()) {
    std::fprintf(stderr, "/proc/self/clear_refs does not take 5: the peak cannot be measured\n");
    return 2;
  }
  const std::uint64_t before = update_test::current_rss();
  const auto start = Clock::now();
  auto bytes = updater->download(update);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::uint64_t peak = update_test::peak_rss();
  if (!bytes || bytes->size() != size) {
    std::fprintf(stderr, "the download failed: %s\n", bytes ? "wrong size" : bytes.error().message.c_str());
    return 1;
  }
  const double growth = static_cast<double>(peak - before);
  std::printf("download %zu MB over loopback http, verified (%.2f s, limit %llu bytes):\n", megabytes, seconds,
              static_cast<unsigned long long>(platform::max_installer_setting()));
  std::printf("  with Content-Length:    peak memory growth %.1f MB = %.3f x the installer's size\n", growth / 1e6,
              growth / static_cast<double>(size));
  bytes->clear();
  bytes->shrink_to_fit();
  ::malloc_trim(0);

  // The same size without a length in the head (chunked): the buffer must grow as the bytes
  // come. The bytes are the service's zeros, so the signature check fails; the peak is what
  // counts here.
  service.fault({{"path", "/releases/chunked.run"}, {"endless", size}});
  update.download_url = service.url() + "/releases/chunked.run";
  (void)update_test::reset_peak_rss();
  const std::uint64_t chunked_before = update_test::current_rss();
  auto chunked = updater->download(update);
  const double chunked_growth = static_cast<double>(update_test::peak_rss() - chunked_before);
  std::printf("  without Content-Length: peak memory growth %.1f MB = %.3f x the installer's size (%s)\n",
              chunked_growth / 1e6, chunked_growth / static_cast<double>(size),
              chunked ? "taken?" : chunked.error().message.substr(0, 40).c_str());

  fs::remove_all(folder);
  return 0;
}
