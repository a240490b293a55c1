// Model download figures, each beside its peer on the same file and server:
//  - SHA-256 of 1 GiB (warm cache) against `openssl dgst -sha256`, with the memory it grew;
//  - a 1 GiB download over loopback into tmpfs against `curl -o` (the server sends the file
//    with sendfile), with the memory it grew;
//  - the hub client with a per-connection rate cap over 4 streams and over 1, with the
//    progress events per second;
//  - unpacking a 500 MB tar.gz against `tar xzf`.
// Targets: at least 90 % of the peer's speed (1.5 times for 4 streams over 1), memory growth
// under 16 MiB, at most 11 progress events a second.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "async_runtime/async_runtime.h"
#include "log/log.h"
#include "managers/model/download/extract.h"
#include "managers/model/download/http_download.h"
#include "managers/model/download/hub_client.h"
#include "managers/model/download/verify.h"
#include "managers/model/model_manager.h"
#include "shell/headless_app.h"
#include "tests/support/fake_hub.h"
#include "tests/support/private_env.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
namespace dl = orvak::managers::model::download;
namespace mm = orvak::managers::model;
using orvak::test::FakeHub;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

// tmpfs when there is one, so that the disk does not set the pace.
fs::path scratch_root() {
  std::error_code ec;
  // The error_code overload returns false instead of throwing when the path is missing or cannot
  // be read, so the fallback is then the ordinary temporary folder.
  if (fs::is_directory("/dev/shm", ec)) return "/dev/shm";
  return fs::temp_directory_path();
}

// The folder is named after the process id, so the Scratch in Shared and the one in Archive
// resolve to the same path. File names under it must therefore differ between the two, and
// whichever is destroyed first at exit clears it for both.
struct Scratch {
  fs::path path = scratch_root() / ("orvak-download-bench-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(path); }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// ru_maxrss is a high-water mark (in KiB on Linux) that never falls. The difference of two
// readings shows only growth beyond the highest peak reached so far, by earlier benchmarks too,
// and RUSAGE_SELF leaves out child processes such as openssl and curl.
long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void quiet_logs() {
  // The filter lets warnings and errors through, but the sink is empty, so nothing is written
  // either way.
  orvak::log::install_backend({[](std::string_view, orvak::log::Level l) { return l >= orvak::log::Level::warn; },
                               [](const orvak::log::Record&) {}});
}

void write_pattern_file(const fs::path& p, std::uint64_t size) {
  std::string block = FakeHub::body(1 << 20, 7);
  std::ofstream out(p, std::ios::binary);
  // Repeats one block and cuts the last write to fit. With a 1 MiB block, 100,000,000 bytes take
  // 95 full writes (99,614,720 bytes) and one of 385,280.
  for (std::uint64_t n = 0; n < size; n += block.size()) out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - n)));
}

// SkipWithError does not leave the calling function. Called before the timed loop, it makes the
// loop run zero times; called inside, it ends the loop after the current pass.
void run_or_skip(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

struct Shared {
  Scratch scratch;
  // Initialised from scratch, so it has to stay declared after it.
  fs::path gib = scratch.path / "one-gib.bin";
  Shared() {
    quiet_logs();
    write_pattern_file(gib, kGiB);
  }
};
// Built on first use, so a run filtered to other benchmarks does not pay for writing the 1 GiB
// file. Callers ask for it before their timed loop.
Shared& shared() {
  static Shared s;
  return s;
}

void BM_Sha256_1GiB_Ours(benchmark::State& state) {
  auto& s = shared();
  (void)dl::sha256_file_hex(s.gib);  // warm the cache
  long before = max_rss_kib();
  for (auto _ : state) benchmark::DoNotOptimize(dl::sha256_file_hex(s.gib));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGiB));
  state.counters["rss_growth_mib"] = static_cast<double>(max_rss_kib() - before) / 1024.0;
}
BENCHMARK(BM_Sha256_1GiB_Ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Sha256_1GiB_OpensslDgst(benchmark::State& state) {
  auto& s = shared();
  std::string cmd = "openssl dgst -sha256 '" + s.gib.string() + "' > /dev/null";
  // An untimed run first, so that openssl also reads the file from a warm cache.
  run_or_skip(state, cmd);
  for (auto _ : state) run_or_skip(state, cmd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGiB));
}
// Wall time is needed here: the hashing happens in a child process, whose CPU time the benchmark's
// own CPU clock does not count. The bytes per second follow the same clock.
BENCHMARK(BM_Sha256_1GiB_OpensslDgst)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

struct Served {
  FakeHub hub;
  Served() {
    // Calling shared() here completes it before this object, so static destruction runs the other
    // way round: the hub goes first, and the file it serves is deleted after it.
    auto& s = shared();
    hub.serve({{"path", "/gib"}, {"size", kGiB}, {"file", s.gib.string()}});
  }
};
Served& served() {
  static Served s;
  return s;
}

void BM_UrlDownload_1GiB_Ours(benchmark::State& state) {
  auto& s = shared();
  auto& srv = served();
  orvak::test::TempDir home;
  orvak::shell::HeadlessApp app{home / "data"};
  mm::ModelManagerOptions o;
  // Stub settings: reading gives defaults and writing is dropped, so no stored selection is
  // involved.
  o.settings = mm::SettingsAccess{[] { return mm::SelectionSettings{}; }, [](const std::string&) {}};
  o.resource_dir = home / "app";
  auto manager = mm::ModelManager::create(app, o).manager;
  dl::DownloadContext ctx;
  ctx.runtime = std::make_shared<orvak::async_runtime::AsyncRuntime>();
  fs::path partial = s.scratch.path / "ours.partial";
  // Read once the manager and the runtime exist, so their set-up does not count as growth of the
  // download.
  long before = max_rss_kib();
  for (auto _ : state) {
    // A partial file left by the previous pass could be resumed; removing it makes each pass fetch
    // the full 1 GiB. On the first pass there is nothing to remove, which is not an error.
    fs::remove(partial);
    auto r = dl::resumable_http_download(*manager, "bench", srv.hub.url("/gib"), partial, std::nullopt,
                                         mm::CancelToken(), std::nullopt, ctx);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGiB));
  state.counters["rss_growth_mib"] = static_cast<double>(max_rss_kib() - before) / 1024.0;
  fs::remove(partial);
  ctx.runtime->stop();
}
BENCHMARK(BM_UrlDownload_1GiB_Ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_UrlDownload_1GiB_CurlO(benchmark::State& state) {
  auto& s = shared();
  auto& srv = served();
  fs::path out = s.scratch.path / "curl.out";
  // No removal between passes is needed here: without a resume option, curl overwrites its output
  // file from the start.
  std::string cmd = "curl -s -o '" + out.string() + "' '" + srv.hub.url("/gib") + "'";
  for (auto _ : state) run_or_skip(state, cmd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kGiB));
  fs::remove(out);
}
BENCHMARK(BM_UrlDownload_1GiB_CurlO)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 40 MB in ranges of 10 MB, each connection capped at 2.5 MB/s (4 s over four streams, so
// the fixed first and last events weigh little in the events per second).
void BM_HubStreams(benchmark::State& state) {
  auto streams = static_cast<std::size_t>(state.range(0));
  FakeHub hub;
  orvak::test::TempDir home;
  const std::uint64_t size = 40'000'000;
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  hub.serve_hub_file("bench/repo", "main", "model.bin", size, 3, commit, "etag-bench",
                     {{"faults", {{"rate", 2'500'000}}}});
  // Must be set before hub_client_from_env runs in the loop. It points the client at the fake hub
  // and a temporary home instead of the user's own cache and the public hub.
  orvak::test::ScopedEnv env{orvak::test::EnvOverrides{{"HF_HOME", (home / "hf").string()}, {"HF_ENDPOINT", hub.url()}}};
  orvak::shell::HeadlessApp app{home / "data"};
  dl::DownloadContext ctx;
  ctx.runtime = std::make_shared<orvak::async_runtime::AsyncRuntime>();
  double events = 0, seconds = 0;
  for (auto _ : state) {
    // Without the cached copy gone, a later pass could find the file already there. The events are
    // cleared as well because the count below is added up pass by pass.
    fs::remove_all(home / "hf");
    app.clear_events();
    auto config = dl::hub_client_from_env(streams, ctx);
    auto progress = dl::make_hf_progress_state(ctx.now);
    auto began = std::chrono::steady_clock::now();
    auto r = dl::hub_download_file(*config, "bench/repo", "main", "model.bin",
                                   dl::HfProgressReporter(app, "bench", progress, ctx.now), mm::CancelToken());
    // A separate stopwatch around the download alone, so the clean-up and client set-up above do
    // not dilute the event rate.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!r) state.SkipWithError(r.error().text().c_str());
    events += static_cast<double>(app.events_named("model-download-progress").size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  // Two passes of 4 s with 40 events each give 80 / 8 = 10 events a second. The guard avoids
  // dividing by zero when no time was recorded.
  state.counters["progress_events_per_s"] = seconds > 0 ? events / seconds : 0;
  ctx.runtime->stop();
}
// The argument is the number of streams. At 2.5 MB/s per connection, 40 MB need at least 16 s over
// one stream and 4 s over four, so the gain can be at most fourfold.
BENCHMARK(BM_HubStreams)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

struct Archive {
  Scratch scratch;
  fs::path tarball = scratch.path / "model.tar.gz";
  Archive() {
    // Repeated from Shared, which is never built when only the unpacking benchmarks run.
    quiet_logs();
    fs::path src = scratch.path / "src" / "release";
    fs::create_directories(src);
    for (int i = 0; i < 5; ++i) write_pattern_file(src / ("part-" + std::to_string(i) + ".bin"), 100'000'000);
    std::string cmd = "tar czf '" + tarball.string() + "' -C '" + (scratch.path / "src").string() + "' release";
    // There is no benchmark state to mark here, so a failure is only printed; the benchmarks
    // notice it when their own unpacking fails.
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot build the archive\n");
    // Only the tarball is needed from here on, and on tmpfs the 500 MB of sources would keep
    // occupying memory.
    fs::remove_all(scratch.path / "src");
  }
};
Archive& archive() {
  static Archive a;
  return a;
}

void BM_Unpack_500MB_Ours(benchmark::State& state) {
  auto& a = archive();
  fs::path dest = a.scratch.path / "ours";
  for (auto _ : state) {
    fs::remove_all(dest);
    fs::create_directories(dest);
    if (auto r = dl::unpack_tar_gz(a.tarball, dest); !r) state.SkipWithError(r.error().c_str());
  }
  // Counts unpacked bytes, five parts of 100,000,000 each, not the size of the tarball.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 500'000'000));
  fs::remove_all(dest);
}
BENCHMARK(BM_Unpack_500MB_Ours)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Unpack_500MB_TarXzf(benchmark::State& state) {
  auto& a = archive();
  fs::path dest = a.scratch.path / "tar";
  for (auto _ : state) {
    fs::remove_all(dest);
    // tar -C does not create its target folder. Clearing and creating it is timed here as in the
    // benchmark above, so both sides carry the same extra cost.
    fs::create_directories(dest);
    run_or_skip(state, "tar xzf '" + a.tarball.string() + "' -C '" + dest.string() + "'");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 500'000'000));
  fs::remove_all(dest);
}
BENCHMARK(BM_Unpack_500MB_TarXzf)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
