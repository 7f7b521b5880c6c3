// check_fs_path on a path of N folders that exist ("/a" each, so up to about 2,000 fit under
// PATH_MAX), and on one of N names of "." (no lookup, only the walk's text). The check should
// cost time linear in N: Google Benchmark's fit says which power it sees.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/permissions.hpp"

namespace {

constexpr int kDeepest = 2000;

// A temporary tree root/a/a/.../a, kDeepest folders deep, made once.
const std::string& tree() {
  static const std::string root = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "path-check-bench-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    std::string path = std::filesystem::canonical(templ).string();
    for (int i = 0; i < kDeepest; ++i) {
      path += "/a";
      if (::mkdir(path.c_str(), 0700) != 0) std::abort();
    }
    return std::filesystem::canonical(templ).string();
  }();
  return root;
}

void check_path(benchmark::State& state, const std::string& name) {
  const std::string& root = tree();
  platform::Scope scope;
  scope.allow = {platform::Json{{"path", "$TEMP/**"}}};
  platform::Admission admission{{&scope}, nullptr};
  const platform::FolderResolver folders = [&](std::string_view) -> std::optional<std::string> { return root; };
  std::string path = root;
  for (int64_t i = 0; i < state.range(0); ++i) path += "/" + name;
  path += "/file";
  for (auto _ : state) {
    auto checked = platform::check_fs_path(admission, platform::Scope{}, folders, path);
    if (!checked) state.SkipWithError(checked.error().message.c_str());
    benchmark::DoNotOptimize(checked);
  }
  state.SetComplexityN(state.range(0));
}

void BM_CheckFsPathThroughFolders(benchmark::State& state) { check_path(state, "a"); }
void BM_CheckFsPathOfDots(benchmark::State& state) { check_path(state, "."); }

BENCHMARK(BM_CheckFsPathThroughFolders)->RangeMultiplier(2)->Range(64, 1024)->Arg(kDeepest)->Complexity();
BENCHMARK(BM_CheckFsPathOfDots)->RangeMultiplier(2)->Range(64, 1024)->Arg(kDeepest)->Complexity();

}  // namespace

BENCHMARK_MAIN();
