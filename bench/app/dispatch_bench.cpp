// The command table's costs: matching a name (every one of the 167 and unknown ones), with the
// allocations made before a match counted, and the overhead of a synchronous dispatch beyond
// its handler (argument reading and the answer included; target: under 2 µs).
//
//   build-test/bench/app/app_dispatch_bench

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "app/dispatch/entries.h"
#include "app/dispatch/table.h"
#include "shell/headless_app.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}

// GCC 12 at -O3 sees the free() below meet memory from operator new, not knowing that this
// operator new takes it from malloc().
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace orvak::app::dispatch {
namespace {

// Looks every name up once per iteration; counts the allocations made meanwhile.
void match_loop(benchmark::State& state, const std::vector<std::string>& names) {
  auto table = command_table();
  std::uint64_t allocations = 0, lookups = 0;
  for (auto _ : state) {
    const auto before = g_allocations.load(std::memory_order_relaxed);
    for (const auto& name : names) benchmark::DoNotOptimize(table->find(name));
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    lookups += names.size();
  }
  state.counters["allocations_per_lookup"] = static_cast<double>(allocations) / static_cast<double>(lookups);
  state.counters["lookups"] = benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kIsRate);
}

void BM_MatchEveryName(benchmark::State& state) {
  std::vector<std::string> names;
  for (const auto& e : command_table()->entries()) names.push_back(e.name);
  match_loop(state, names);
}
BENCHMARK(BM_MatchEveryName);

void BM_MatchUnknownNames(benchmark::State& state) {
  match_loop(state, {"Is_laptop", "is_laptop ", "is_lapto", "change_audio_feedback_settinG", "get_history_entrie",
                     "notetaker_status_"});
}
BENCHMARK(BM_MatchUnknownNames);

commands::bindings::CommandDeclaration declared(const char* name, std::vector<commands::bindings::Argument> args) {
  commands::bindings::CommandDeclaration d;
  d.name = name;
  d.arguments = std::move(args);
  return d;
}

// A table whose handlers do nothing, so that what is measured is the dispatch around them.
struct Fixture {
  Fixture() {
    std::vector<CommandEntry> entries;
    entries.push_back(sync_entry("noop", [](AppHandle&) { return ok_null(); }));
    entries.push_back(sync_entry<bool>("flag", [](AppHandle&, bool v) { return ok_bool(v); }));
    entries.push_back(sync_entry<std::string, std::string>(
        "pair", [](AppHandle&, std::string a, std::string b) { return ok_bool(a.size() < b.size()); }));
    using settings::describe::primitive;
    table = std::make_shared<const CommandTable>(
        std::move(entries), std::vector{declared("noop", {}), declared("flag", {{"enabled", primitive("bool")}}),
                                        declared("pair", {{"provider_id", primitive("string")}, {"api_key", primitive("string")}})});
  }
  shell::HeadlessApp app{std::filesystem::temp_directory_path()};
  std::shared_ptr<const CommandTable> table;
};

void dispatch_loop(benchmark::State& state, const char* name, const char* args) {
  Fixture f;
  shell::CommandResult last;
  for (auto _ : state) {
    shell::Invoke invoke{name, args, "main", [&last](shell::CommandResult r) { last = std::move(r); }};
    f.table->dispatch(f.app, invoke);
    benchmark::DoNotOptimize(last);
  }
}

// The Invoke itself (its strings and responder) is what the shell hands over anyway; measured
// alone so that it can be taken off the dispatch numbers.
void BM_InvokeConstructionOnly(benchmark::State& state) {
  shell::CommandResult last;
  for (auto _ : state) {
    shell::Invoke invoke{"flag", R"({"enabled":true})", "main", [&last](shell::CommandResult r) { last = std::move(r); }};
    invoke.respond(shell::CommandResult::success("true"));
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_InvokeConstructionOnly);

void BM_SyncDispatchNoArguments(benchmark::State& state) { dispatch_loop(state, "noop", "{}"); }
BENCHMARK(BM_SyncDispatchNoArguments);
void BM_SyncDispatchOneBoolean(benchmark::State& state) { dispatch_loop(state, "flag", R"({"enabled":true})"); }
BENCHMARK(BM_SyncDispatchOneBoolean);
void BM_SyncDispatchTwoStrings(benchmark::State& state) {
  dispatch_loop(state, "pair", R"({"providerId":"openai","apiKey":"sk-0123456789abcdef"})");
}
BENCHMARK(BM_SyncDispatchTwoStrings);

}  // namespace
}  // namespace orvak::app::dispatch
