// Reading the default record, reading a damaged record through salvage, and writing the store.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "log/log.h"
#include "settings/kv_store.h"
#include "settings/settings_json.h"
#include "shell/headless_app.h"

namespace {

using namespace orvak::settings;
using nlohmann::json;

// The process id keeps simultaneous runs apart and `name` keeps the cases apart: process 4242 with
// "write" gets orvak-settings-bench-4242/write under the temporary directory. A folder that
// already exists is accepted, since the library may call a benchmark function several times.
std::filesystem::path bench_dir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("orvak-settings-bench-" + std::to_string(::getpid())) / name;
  std::filesystem::create_directories(dir);
  return dir;
}

void write_store(const std::filesystem::path& dir, const json& settings) {
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // caller builds its app on the folder.
  std::ofstream(dir / "settings_store.json") << json{{"settings", settings}}.dump();
}

void BM_ReadDefaultRecord(benchmark::State& state) {
  // Built outside the loop, so only the conversion from JSON to settings is timed.
  json stored = get_default_settings().to_json_value();
  for (auto _ : state) {
    auto r = settings_from_json_value(stored);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadDefaultRecord);

void BM_GetSettingsStored(benchmark::State& state) {
  auto dir = bench_dir("stored");
  write_store(dir, get_default_settings().to_json_value());
  orvak::shell::HeadlessApp app(dir);
  for (auto _ : state) benchmark::DoNotOptimize(get_settings(app));
}
BENCHMARK(BM_GetSettingsStored);

void BM_GetSettingsSalvage(benchmark::State& state) {
  json damaged = get_default_settings().to_json_value();
  // The record stays valid JSON and keeps its other fields; `history_limit`, a number by default,
  // becomes text.
  damaged["history_limit"] = "five";
  damaged["custom_words"] = json::array({1});
  damaged["theme"] = 7;
  // Salvage logs one line per dropped field; keep the figures about the work, not the console.
  orvak::log::install_backend({[](std::string_view, orvak::log::Level) { return false; }, [](const orvak::log::Record&) {}});
  auto dir = bench_dir("salvage");
  orvak::shell::HeadlessApp app(dir);
  auto store = KeyValueStore::open(dir / "settings_store.json");
  for (auto _ : state) {
    state.PauseTiming();
    // Set again before every read with the clock stopped, so a read that changed the stored record
    // could not leave later iterations an undamaged one.
    store->set("settings", damaged);
    state.ResumeTiming();
    benchmark::DoNotOptimize(get_settings(app));
  }
  // Later benchmarks run in the same process and should not inherit the silent log backend.
  orvak::log::reset_backend();
}
BENCHMARK(BM_GetSettingsSalvage);

void BM_WriteSettings(benchmark::State& state) {
  auto dir = bench_dir("write");
  orvak::shell::HeadlessApp app(dir);
  AppSettings s = get_settings(app);
  for (auto _ : state) {
    // Changes the record each time, so no write repeats the one before.
    s.history_limit++;
    write_settings(app, s);
  }
}
BENCHMARK(BM_WriteSettings);

void BM_SaveStoreFile(benchmark::State& state) {
  auto dir = bench_dir("save");
  auto store = KeyValueStore::open(dir / "settings_store.json");
  json value = get_default_settings().to_json_value();
  for (auto _ : state) {
    // A new number makes each saved record differ from the last; this update and the `set` are
    // timed along with the save.
    value["history_limit"] = value["history_limit"].get<std::uint64_t>() + 1;
    store->set("settings", value);
    benchmark::DoNotOptimize(store->save());
  }
}
BENCHMARK(BM_SaveStoreFile);

void BM_SerializeText(benchmark::State& state) {
  AppSettings s = get_default_settings();
  for (auto _ : state) benchmark::DoNotOptimize(s.serialize());
}
BENCHMARK(BM_SerializeText);

}  // namespace
