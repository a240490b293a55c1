// Catalog parse (once per process in the application), GGUF header reads (must not grow with
// the file's size) and a scan of a models folder with 100 entries.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "catalog/catalog.h"
#include "log/log.h"
#include "managers/model/gguf_metadata.h"
#include "managers/model/model_manager.h"
#include "tests/support/gguf_writer.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

// Times three steps on the way from model data to a list of models: building the catalog entries
// from the bundled text, reading the header of one GGUF file, and registering the files of a
// folder. Inputs are made before each loop, in temporary folders where files are needed. The
// folder scan also replaces the log backend while it runs and resets it afterwards.
static void BM_ParseEmbeddedCatalog(benchmark::State& state) {
  auto text = orvak::catalog::bundled_catalog_text();
  for (auto _ : state) {
    auto parsed = orvak::catalog::parse_catalog(text);
    auto entries = orvak::catalog::build_catalog_entries(*parsed);
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseEmbeddedCatalog)->Unit(benchmark::kMicrosecond);

static void BM_ReadGgufMetadata(benchmark::State& state) {
  orvak::test::TempDir dir;
  orvak::test::GgufWriter w;
  w.str("general.architecture", "whisper").str("general.name", "Bench").strings("general.languages", {"en", "de"});
  w.str("tokenizer.blob", std::string(4096, 't'));
  auto path = dir / "m.gguf";
  // The argument is in MiB and the shift turns it into bytes, so 64 becomes 67,108,864.
  w.write(path, static_cast<std::uint64_t>(state.range(0)) << 20);  // sparse tensor data
  for (auto _ : state) benchmark::DoNotOptimize(orvak::managers::model::read_gguf_metadata(path));
  state.SetLabel(std::to_string(state.range(0)) + " MiB file");
}
// With the same header in all three files, the times should stay level from 1 to 1024 MiB.
BENCHMARK(BM_ReadGgufMetadata)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

static void BM_ScanModelsFolder100(benchmark::State& state) {
  orvak::test::TempDir dir;
  for (int i = 0; i < 100; ++i) {
    // Even numbers get .bin and odd ones .gguf, 50 of each, all with GGUF content.
    auto name = "custom-" + std::to_string(i) + (i % 2 ? ".gguf" : ".bin");
    orvak::test::GgufWriter().str("general.architecture", "whisper").str("general.name", "M").write(dir / name);
  }
  // The scan logs one line per model; keep the figures readable.
  orvak::log::install_backend({[](std::string_view, orvak::log::Level l) { return l >= orvak::log::Level::warn; },
                               [](const orvak::log::Record&) {}});
  for (auto _ : state) {
    // A new registry for each pass, so that no scan meets the models found by the one before.
    orvak::managers::model::ModelRegistry reg;
    orvak::managers::model::ModelManager::discover_custom_models(dir.path(), reg);
    benchmark::DoNotOptimize(reg);
  }
  orvak::log::reset_backend();
}
BENCHMARK(BM_ScanModelsFolder100)->Unit(benchmark::kMicrosecond);
