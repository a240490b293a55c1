// The asset table: the time to decode every entry (what start-up does once), and the sizes of
// the table and of each page's bundle (the entry module, what it imports and its styles, from
// Vite's manifest), raw and compressed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "frontend_assets/assets.h"

namespace {

using orvak::frontend_assets::Entry;

void BM_DecodeWholeTable(benchmark::State& state) {
  std::size_t raw = 0;
  for (auto _ : state) {
    raw = 0;
    for (const Entry& entry : orvak::frontend_assets::entries()) {
      auto body = orvak::frontend_assets::decode(entry);
      if (!body) state.SkipWithError(body.error().c_str());
      raw += body->size();
      benchmark::DoNotOptimize(body->data());
    }
  }
  state.counters["files"] = static_cast<double>(orvak::frontend_assets::entries().size());
  state.counters["raw_bytes"] = static_cast<double>(raw);
  state.counters["compressed_bytes"] = static_cast<double>(orvak::frontend_assets::blob_size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw));
}
BENCHMARK(BM_DecodeWholeTable)->Unit(benchmark::kMillisecond);

// Every file a page's entry loads (its imports, static and dynamic, and their styles).
void bundle_sizes() {
  const char* binary = std::getenv("ORVAK_BINARY_DIR");
  const auto manifest_file = std::filesystem::path(binary ? binary : "build-test") / "frontend/dist/.vite/manifest.json";
  std::ifstream in(manifest_file);
  auto manifest = nlohmann::json::parse(in, nullptr, false);
  if (manifest.is_discarded()) {
    std::printf("no Vite manifest at %s (set ORVAK_BINARY_DIR)\n", manifest_file.c_str());
    return;
  }
  std::printf("%-34s %10s %12s\n", "page", "raw bytes", "compressed");
  for (const auto& [key, chunk] : manifest.items()) {
    if (!chunk.value("isEntry", false)) continue;
    std::set<std::string> files;
    std::function<void(const std::string&)> add = [&](const std::string& k) {
      const auto& c = manifest[k];
      // Prefixed in place, not "/" + ...: GCC 12 at -O3 warns of an overlapping copy in that operator+.
      auto rooted = [](std::string path) { return path.insert(0, 1, '/'); };
      if (!files.insert(rooted(c["file"].get<std::string>())).second) return;
      for (const auto& css : c.value("css", nlohmann::json::array())) files.insert(rooted(css.get<std::string>()));
      for (const auto& i : c.value("imports", nlohmann::json::array())) add(i.get<std::string>());
      for (const auto& i : c.value("dynamicImports", nlohmann::json::array())) add(i.get<std::string>());
    };
    add(key);
    files.insert("/" + key);  // the page itself
    std::size_t raw = 0, packed = 0;
    for (const auto& f : files)
      if (const Entry* e = orvak::frontend_assets::find(f)) raw += e->raw_size, packed += e->size;
    std::printf("%-34s %10zu %12zu\n", key.c_str(), raw, packed);
  }
  std::printf("%-34s %10s %12zu (at most 1,000,000)\n", "whole table", "", orvak::frontend_assets::blob_size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bundle_sizes();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
