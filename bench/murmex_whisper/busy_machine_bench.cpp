// The Whisper engine on a busy machine, its model load and its language detection, on models
// of the published sizes that make_scripted_whisper.py writes (a random encoder, a scripted
// decoder: every run decodes the same 96 tokens, whatever the audio). The models are written
// once into the build tree (about 150 MB for base, 490 MB for small).
//
//   BM_TranscribeFileQuietThenBusy  `orvak --transcribe-file` on 30 s of audio with the small
//       model and language "en", quiet and then beside one busy-loop process per core, in
//       turn within each round. Counters (medians over the rounds): quiet_s / busy_s (wall),
//       quiet_cpu_s / busy_cpu_s (CPU of orvak and its engine worker), wall_ratio, cpu_ratio.
//       Targets: wall_ratio at most 2.5, cpu_ratio at most 1.3.
//   BM_AgainstWhisperCli  `orvak --transcribe-file` against whisper.cpp's own whisper-cli
//       (its default build: build_whisper_cli.sh) on the same 10 s WAV, base-size model with 32
//       scripted tokens, both on whisper.cpp's automatic four threads, greedy, language "en";
//       quiet and then beside one busy-loop process per core this process may use, the
//       programs in turn (their order turned by one every round). Counters (medians over the
//       rounds): orvak_quiet_s / orvak_busy_s, cli_quiet_s / cli_busy_s (wall), *_cpu_s (CPU of
//       each program and its children), quiet_ratio and busy_ratio (orvak against whisper-cli).
//       Targets: quiet_ratio and busy_ratio at most 1.10. whisper-cli runs a third time with
//       waits that sleep at once (OMP_WAIT_POLICY=PASSIVE): quiet_ratio_passive,
//       busy_ratio_passive; quiet_ratio_best and busy_ratio_best are against the faster of the
//       two (targets: at most 1.10, quiet at most 1.05). The argument says where the loops run,
//       for the kernel's grouping of sessions (sched_autogroup, a desktop's per-application
//       groups): /0 each in a session of its own, /1 in our session, /2 all in one other
//       session, as a build started in a terminal. whisper-cli is the program ORVAK_BENCH_WHISPER_CLI names, else
//       build-rel/whisper-cli/build/bin/whisper-cli of this checkout; without it the label says
//       so and only Orvak's figures are given.
//   BM_ThreadAndWaitChoices  the same runs for the choices a run's threads could take, in the
//       same rounds: orvak as built (waits that spin 300000 turns while the thread team holds
//       its cores as the worker starts, 10000 while it shares them, 1000 while it is starved,
//       then sleep; four threads, one while the team together gets about a core and one thread
//       more than each of the team's); orvak with waits that sleep at once
//       (OMP_WAIT_POLICY=PASSIVE), that spin 1000 turns and that spin 30000; each engine
//       ORVAK_BENCH_OTHER_TRANSCRIBE_LIBRARY names, with the waits as built (one that keeps its
//       four threads whatever the machine does, say); whisper-cli with waits that sleep at once
//       on 4 and 2 threads, and on 1. Counters <choice>_quiet_s, <choice>_busy_s.
//   BM_EncoderAgainstOtherLibrary  the worker's encoder and decoder time on 30 s with the small
//       model, and with ORVAK_BENCH_OTHER_TRANSCRIBE_LIBRARY naming other libtranscribe.so files
//       (separated by ':': a Release tree's, with the CPU back end for every x86-64 level, and
//       one configured with -DGGML_NATIVE=ON, say) the same with each, in turn; encode_ratio<n>
//       is ours against the n-th.
//   BM_LoadAgainstWhisperCpp  the worker's model load (its file check, the CPU back end,
//       whisper.cpp's load and the decoding state, and the request's round trip) of the base
//       model against whisper.cpp's own back end, load and state in a fresh process of its own
//       (whisper_direct_load). Target: load_ratio at most 1.1. file_check_ms: the file check
//       alone, in this process.
//   BM_AutoLanguageAgainstEnglish  30 s with the base model, language "auto" against "en":
//       whisper.cpp encodes the first window once more to detect the language.
//   BM_WorkerIdleAfterRun  the worker's CPU (in % of a core) and wake-ups over the 5 s after a
//       run with the base model on four threads, its model still loaded: the thread team must
//       sleep once a job is done.
//
// ORVAK_BENCH_ROUNDS sets the rounds of the busy case (default 3); ORVAK_BENCH_TRANSCRIBE_LIBRARY
// names the engine measured (this tree's by default).
#include "audio_toolkit/audio/wav.h"
#include "bench/support/rounds.h"
#include "bench/support/process_cpu.h"
#include "tests/support/busy_cores.h"
#include "bench/support/proc_sample.h"
#include "engine_supervisor/protocol/codec.h"
#include "murmex_core/whisper/model_file.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/worker_process.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sched.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace orvak::engine_supervisor::protocol;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int rounds() { return orvak::bench::rounds(3); }

// The model of this size, written on first use; `tokens` scripted text tokens (the script's 96
// when 0).
fs::path scripted_model(const std::string& size, int tokens = 0) {
  const fs::path path =
      fs::path(ORVAK_BENCH_MODELS) / ("scripted-" + size + (tokens ? "-" + std::to_string(tokens) : "") + ".bin");
  std::error_code ec;
  if (fs::exists(path, ec)) return path;
  fs::create_directories(path.parent_path(), ec);
  const std::string command = std::string("/usr/bin/python3 '") + ORVAK_BENCH_MODEL_SCRIPT + "' " + size + " '" +
                              path.string() + "'" + (tokens ? " " + std::to_string(tokens) : "");
  if (std::system(command.c_str()) != 0) return {};
  return path;
}

std::vector<float> noise(int seconds) {
  std::vector<float> s(static_cast<size_t>(seconds) * 16000);
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  for (float& v : s) v = noise(rng);
  return s;
}

const std::vector<float>& thirty_seconds() {
  static const std::vector<float> samples = noise(30);
  return samples;
}

// The cores this process may run on (all of them unless it was started pinned, as with taskset).
unsigned usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
}

RunOptions english(const char* language = "en") {
  RunOptions o;
  o.timestamps = TimestampKind::Auto;
  o.language = language;
  o.spec_k_drafts = -1;
  return o;
}

// The engine measured: this tree's, or the one ORVAK_BENCH_TRANSCRIBE_LIBRARY names (a Release
// tree's: the sanitized tree builds whisper.cpp at -O2 with its assertions, whose single thread
// is the slower against four).
std::string our_library() {
  const char* chosen = std::getenv("ORVAK_BENCH_TRANSCRIBE_LIBRARY");
  return chosen && *chosen ? chosen : ORVAK_WHISPER_LIBRARY;
}

// A private data folder with the model under a built-in name and "en" as the language.
struct HeadlessSetup {
  orvak::test::TempDir dir;
  fs::path wav;
  orvak::test::EnvOverrides env;
  bool ready = false;

  explicit HeadlessSetup(const fs::path& model, const std::vector<float>& samples = thirty_seconds()) {
    const fs::path app = dir.path() / "data" / "co.kalvorend.orvak";
    std::error_code ec;
    fs::create_directories(app / "models", ec);
    fs::create_symlink(model, app / "models" / "ggml-small.bin", ec);
    if (ec) return;
    std::ofstream(app / "settings_store.json") << R"({"settings":{"selected_language":"en"}})";
    auto saved = orvak::audio_toolkit::audio::save_wav_and_verify(dir.path() / "speech.wav", samples);
    if (!saved) return;
    wav = *saved;
    env = orvak::test::private_env(dir.path(), {{"DISPLAY", std::nullopt}, {"ORVAK_LOG", "warn"},
                                                {"ORVAK_TRANSCRIBE_LIBRARY", our_library()}});
    ready = true;
  }

  // Wall and CPU seconds of one `orvak --transcribe-file`; nothing when it failed.
  std::optional<std::pair<double, double>> run(int index) {
    const fs::path out = dir.path() / ("run" + std::to_string(index));
    std::error_code ec;
    fs::create_directories(out, ec);
    const double cpu = orvak::bench::children_cpu_seconds();
    const auto start = Clock::now();
    orvak::test::ChildProcess child(orvak::test::orvak_executable(),
                                    {"--transcribe-file", wav.string(), "--model", "small", "--json"}, env, out);
    auto code = child.wait(std::chrono::minutes(30));
    const double wall = seconds_since(start);
    if (!code || *code != 0 || child.out().find("\"text\"") == std::string::npos) return std::nullopt;
    return std::make_pair(wall, orvak::bench::children_cpu_seconds() - cpu);
  }
};

void BM_TranscribeFileQuietThenBusy(benchmark::State& state) {
  const fs::path model = scripted_model("small");
  if (model.empty()) return state.SkipWithError("the scripted model could not be written");
  HeadlessSetup setup(model);
  if (!setup.ready) return state.SkipWithError("the data folder could not be set up");
  if (!setup.run(0)) return state.SkipWithError("orvak --transcribe-file failed");  // the file in the page cache
  std::vector<double> quiet, busy, quiet_cpu, busy_cpu;
  int index = 1;
  unsigned cores = 0;
  for (auto _ : state) {
    auto q = setup.run(index++);
    std::optional<std::pair<double, double>> b;
    {
      orvak::test::BusyPrograms loops(std::chrono::minutes(30), usable_cores());
      cores = loops.count();
      b = setup.run(index++);
    }
    if (!q || !b) return state.SkipWithError("orvak --transcribe-file failed");
    quiet.push_back(q->first);
    quiet_cpu.push_back(q->second);
    busy.push_back(b->first);
    busy_cpu.push_back(b->second);
    state.SetIterationTime(b->first);
  }
  state.counters["busy_loops"] = cores;
  state.counters["quiet_s"] = orvak::bench::median(quiet);
  state.counters["busy_s"] = orvak::bench::median(busy);
  state.counters["quiet_cpu_s"] = orvak::bench::median(quiet_cpu);
  state.counters["busy_cpu_s"] = orvak::bench::median(busy_cpu);
  std::vector<double> wall_ratio, cpu_ratio;
  for (size_t i = 0; i < quiet.size(); ++i) {
    wall_ratio.push_back(busy[i] / quiet[i]);
    cpu_ratio.push_back(busy_cpu[i] / quiet_cpu[i]);
  }
  state.counters["wall_ratio"] = orvak::bench::median(wall_ratio);
  state.counters["cpu_ratio"] = orvak::bench::median(cpu_ratio);
}
BENCHMARK(BM_TranscribeFileQuietThenBusy)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(rounds());

// The libraries named by ORVAK_BENCH_OTHER_TRANSCRIBE_LIBRARY, separated by ':'.
std::vector<std::string> other_libraries() {
  std::vector<std::string> paths;
  const char* list = std::getenv("ORVAK_BENCH_OTHER_TRANSCRIBE_LIBRARY");
  std::string_view rest = list ? list : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    if (colon != 0) paths.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return paths;
}

// whisper-cli of whisper.cpp's own build: the program ORVAK_BENCH_WHISPER_CLI names, else where
// build_whisper_cli.sh puts it by default; empty when there is none.
fs::path whisper_cli() {
  const char* named = std::getenv("ORVAK_BENCH_WHISPER_CLI");
  const fs::path path = named && *named ? fs::path(named) : fs::path(ORVAK_BENCH_WHISPER_CLI_DEFAULT);
  return ::access(path.c_str(), X_OK) == 0 ? path : fs::path();
}

// One program measured in the rounds, with the environment it runs with.
struct Contestant {
  std::string tag;  // the counters' prefix
  fs::path program;
  std::vector<std::string> args;
  orvak::test::EnvOverrides env;
  bool orvak = true;  // an `orvak --transcribe-file` run (else whisper-cli)
  std::vector<double> quiet, busy, quiet_cpu, busy_cpu;
};

// The wait variables of libgomp removed, so that a choice's own setting is all that counts.
orvak::test::EnvOverrides with_wait(orvak::test::EnvOverrides env, std::optional<std::string> policy,
                                    std::optional<std::string> spin = std::nullopt) {
  env["OMP_WAIT_POLICY"] = std::move(policy);
  env["GOMP_SPINCOUNT"] = std::move(spin);
  return env;
}

// Wall and CPU seconds of one run of `c`; nothing when it failed or printed no transcript.
std::optional<std::pair<double, double>> run_once(const Contestant& c, const fs::path& out) {
  std::error_code ec;
  fs::create_directories(out, ec);
  const double cpu = orvak::bench::children_cpu_seconds();
  const auto start = Clock::now();
  orvak::test::ChildProcess child(c.program, c.args, c.env, out);
  auto code = child.wait(std::chrono::minutes(30));
  const double wall = seconds_since(start);
  if (!code || *code != 0) return std::nullopt;
  const std::string printed = child.out();
  if (c.orvak ? printed.find("\"text\"") == std::string::npos : printed.find_first_not_of(" \n") == std::string::npos)
    return std::nullopt;
  return std::make_pair(wall, orvak::bench::children_cpu_seconds() - cpu);
}

// Every contestant once quiet and once beside one busy loop per usable core, the loops in the
// sessions given, each round; the order of the contestants turns by one every round, so that
// none always runs first after the loops start or after a colder moment. Returns the busy
// loops' count, 0 when a run failed.
unsigned measure_rounds(benchmark::State& state, std::vector<Contestant>& contestants, const fs::path& out,
                        orvak::test::LoopSessions sessions = orvak::test::LoopSessions::EachItsOwn) {
  for (const Contestant& c : contestants)  // the model and the programs in the page cache
    if (!run_once(c, out / ("warm-" + c.tag))) {
      state.SkipWithError((c.tag + " failed").c_str());
      return 0;
    }
  unsigned cores = 0;
  int round = 0, index = 0;
  const size_t n = contestants.size();
  for (auto _ : state) {
    double measured = 0;
    for (int busy = 0; busy < 2; ++busy) {
      std::optional<orvak::test::BusyPrograms> loops;
      if (busy) {
        loops.emplace(std::chrono::minutes(30), usable_cores(), sessions);
        cores = loops->count();
      }
      for (size_t k = 0; k < n; ++k) {
        Contestant& c = contestants[(k + static_cast<size_t>(round)) % n];
        auto r = run_once(c, out / ("run" + std::to_string(index++)));
        if (!r) {
          state.SkipWithError((c.tag + " failed").c_str());
          return 0;
        }
        (busy ? c.busy : c.quiet).push_back(r->first);
        (busy ? c.busy_cpu : c.quiet_cpu).push_back(r->second);
        measured += r->first;
      }
    }
    state.SetIterationTime(measured);
    ++round;
  }
  for (const Contestant& c : contestants) {
    state.counters[c.tag + "_quiet_s"] = orvak::bench::median(c.quiet);
    state.counters[c.tag + "_busy_s"] = orvak::bench::median(c.busy);
    state.counters[c.tag + "_quiet_cpu_s"] = orvak::bench::median(c.quiet_cpu);
    state.counters[c.tag + "_busy_cpu_s"] = orvak::bench::median(c.busy_cpu);
  }
  state.counters["busy_loops"] = cores;
  return cores;
}

// The 10 s WAV and base-size model of the comparison with whisper-cli, and the two programs'
// runs on them with the environment given.
struct CliComparison {
  fs::path model = scripted_model("base", 32);
  std::unique_ptr<HeadlessSetup> setup;
  fs::path cli = whisper_cli();

  CliComparison() {
    if (!model.empty()) setup = std::make_unique<HeadlessSetup>(model, noise(10));
  }
  bool ready() const { return setup && setup->ready; }

  Contestant orvak_run(std::string tag, orvak::test::EnvOverrides env) const {
    Contestant c;
    c.tag = std::move(tag);
    c.program = orvak::test::orvak_executable();
    c.args = {"--transcribe-file", setup->wav.string(), "--model", "small", "--json"};
    c.env = std::move(env);
    return c;
  }
  Contestant whisper_cli_run(std::string tag, int threads, orvak::test::EnvOverrides env) const {
    Contestant c;
    c.tag = std::move(tag);
    c.program = cli;
    c.args = {"-m", model.string(), "-f", setup->wav.string(), "-t", std::to_string(threads), "-l", "en",
              "-bs", "1", "-np"};
    c.env = std::move(env);
    c.orvak = false;
    return c;
  }
};

std::string missing_cli_label() {
  return "whisper-cli not found (ORVAK_BENCH_WHISPER_CLI, or build it with "
         "bench/murmex_whisper/build_whisper_cli.sh): Orvak's figures alone";
}

// The sessions of the busy loops of BM_AgainstWhisperCli/<n>, by n.
constexpr orvak::test::LoopSessions kGroupings[] = {
    orvak::test::LoopSessions::EachItsOwn, orvak::test::LoopSessions::Callers, orvak::test::LoopSessions::OneOther};
constexpr const char* kGroupingNames[] = {"loops each in a session of its own", "loops in our session",
                                          "loops in one other session"};

void BM_AgainstWhisperCli(benchmark::State& state) {
  const auto grouping = static_cast<size_t>(state.range(0));
  CliComparison cmp;
  if (!cmp.ready()) return state.SkipWithError("the scripted model or the data folder could not be set up");
  std::vector<Contestant> contestants;
  contestants.push_back(cmp.orvak_run("orvak", with_wait(cmp.setup->env, std::nullopt)));
  if (!cmp.cli.empty()) {
    contestants.push_back(cmp.whisper_cli_run("cli", 4, with_wait({}, std::nullopt)));
    contestants.push_back(cmp.whisper_cli_run("cli_passive", 4, with_wait({}, "PASSIVE")));
  }
  if (!measure_rounds(state, contestants, cmp.setup->dir.path(), kGroupings[grouping])) return;
  if (cmp.cli.empty()) return state.SetLabel(std::string(kGroupingNames[grouping]) + "; " + missing_cli_label());
  const Contestant &ours = contestants[0], &cli = contestants[1], &passive = contestants[2];
  auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
    return orvak::bench::median(a) / orvak::bench::median(b);
  };
  state.counters["quiet_ratio"] = ratio(ours.quiet, cli.quiet);
  state.counters["busy_ratio"] = ratio(ours.busy, cli.busy);
  state.counters["quiet_ratio_passive"] = ratio(ours.quiet, passive.quiet);
  state.counters["busy_ratio_passive"] = ratio(ours.busy, passive.busy);
  // Against the better of whisper-cli's two builds, quiet and busy.
  state.counters["quiet_ratio_best"] =
      orvak::bench::median(ours.quiet) / std::min(orvak::bench::median(cli.quiet), orvak::bench::median(passive.quiet));
  state.counters["busy_ratio_best"] =
      orvak::bench::median(ours.busy) / std::min(orvak::bench::median(cli.busy), orvak::bench::median(passive.busy));
  state.SetLabel(std::string(kGroupingNames[grouping]) + "; " + cmp.cli.string());
}
BENCHMARK(BM_AgainstWhisperCli)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(rounds());

void BM_ThreadAndWaitChoices(benchmark::State& state) {
  CliComparison cmp;
  if (!cmp.ready()) return state.SkipWithError("the scripted model or the data folder could not be set up");
  const orvak::test::EnvOverrides& env = cmp.setup->env;
  std::vector<Contestant> contestants;
  contestants.push_back(cmp.orvak_run("orvak", with_wait(env, std::nullopt)));
  contestants.push_back(cmp.orvak_run("orvak_passive", with_wait(env, "PASSIVE")));
  contestants.push_back(cmp.orvak_run("orvak_spin1k", with_wait(env, "PASSIVE", "1000")));
  contestants.push_back(cmp.orvak_run("orvak_spin30k", with_wait(env, "PASSIVE", "30000")));
  int n = 0;
  for (const std::string& library : other_libraries()) {
    auto other = with_wait(env, std::nullopt);
    other["ORVAK_TRANSCRIBE_LIBRARY"] = library;
    contestants.push_back(cmp.orvak_run("other" + std::to_string(++n), other));
  }
  if (!cmp.cli.empty()) {
    contestants.push_back(cmp.whisper_cli_run("cli_passive", 4, with_wait({}, "PASSIVE")));
    contestants.push_back(cmp.whisper_cli_run("cli_passive_t2", 2, with_wait({}, "PASSIVE")));
    contestants.push_back(cmp.whisper_cli_run("cli_t1", 1, with_wait({}, std::nullopt)));
  }
  if (!measure_rounds(state, contestants, cmp.setup->dir.path())) return;
  state.SetLabel(cmp.cli.empty() ? missing_cli_label() : cmp.cli.string());
}
BENCHMARK(BM_ThreadAndWaitChoices)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(rounds());

struct Worker {
  orvak::test::WorkerProcess process;
  bool loaded = false;
  double load_s = 0;
  Worker(const std::string& library, const fs::path& model)
      : process({}, {{"ORVAK_TRANSCRIBE_LIBRARY", library}}) {
    const auto start = Clock::now();
    auto r = process.call(req::Load{model.string(), Backend::Auto, DeviceAuto{}});
    load_s = seconds_since(start);
    loaded = r && std::holds_alternative<resp::Loaded>(*r);
  }
  std::optional<Transcript> run(const RunOptions& o) {
    process.send(req::Run{o}, thirty_seconds());
    auto r = process.reply(std::chrono::minutes(10));
    if (!r || !r->message || !std::holds_alternative<resp::TranscriptReply>(*r->message)) return std::nullopt;
    return std::get<resp::TranscriptReply>(*r->message).transcript;
  }
};

void BM_EncoderAgainstOtherLibrary(benchmark::State& state) {
  const fs::path model = scripted_model("small");
  if (model.empty()) return state.SkipWithError("the scripted model could not be written");
  // Ours first, then each other library in the order named; each in a worker of its own.
  std::vector<std::unique_ptr<Worker>> workers;
  workers.push_back(std::make_unique<Worker>(our_library(), model));
  for (const std::string& path : other_libraries()) workers.push_back(std::make_unique<Worker>(path, model));
  for (const auto& w : workers)
    if (!w->loaded) return state.SkipWithError("a library did not load the model");
  std::vector<std::vector<double>> encode(workers.size()), decode(workers.size());
  for (auto _ : state) {
    for (size_t i = 0; i < workers.size(); ++i) {
      auto t = workers[i]->run(english());
      if (!t) return state.SkipWithError("no transcript");
      encode[i].push_back(t->timings.encode_ms);
      decode[i].push_back(t->timings.decode_ms);
    }
  }
  state.counters["encode_ms"] = orvak::bench::median(encode[0]);
  state.counters["decode_ms"] = orvak::bench::median(decode[0]);
  for (size_t i = 1; i < workers.size(); ++i) {
    const std::string n = std::to_string(i);
    state.counters["other" + n + "_encode_ms"] = orvak::bench::median(encode[i]);
    state.counters["other" + n + "_decode_ms"] = orvak::bench::median(decode[i]);
    state.counters["encode_ratio" + n] = orvak::bench::median(encode[0]) / orvak::bench::median(encode[i]);
  }
}
BENCHMARK(BM_EncoderAgainstOtherLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadAgainstWhisperCpp(benchmark::State& state) {
  const fs::path model = scripted_model("base");
  if (model.empty()) return state.SkipWithError("the scripted model could not be written");
  orvak::test::TempDir dir;
  std::vector<double> ours, direct, check;
  for (auto _ : state) {
    // A fresh worker, started before the clock starts, so that neither its start nor the
    // release of a model loaded before counts; whisper.cpp's load in a fresh process of its
    // own, timed by itself from its start to its state.
    // This tree's engine, whatever ORVAK_BENCH_TRANSCRIBE_LIBRARY names: whisper_direct_load is
    // built on this tree's whisper.cpp.
    orvak::test::WorkerProcess worker({}, {{"ORVAK_TRANSCRIBE_LIBRARY", ORVAK_WHISPER_LIBRARY}});
    if (!worker.call(req::Hello{false})) return state.SkipWithError("no Hello from the worker");
    const auto t0 = Clock::now();
    auto r = worker.call(req::Load{model.string(), Backend::Auto, DeviceAuto{}});
    const double worker_s = seconds_since(t0);
    if (!r || !std::holds_alternative<resp::Loaded>(*r)) return state.SkipWithError("the worker did not load the model");
    worker.close_input();
    worker.wait_exit();
    orvak::test::ChildProcess direct_load(ORVAK_WHISPER_DIRECT_LOAD, {model.string()}, {}, dir.path());
    if (direct_load.wait(std::chrono::minutes(2)) != 0) return state.SkipWithError("whisper.cpp did not load the model");
    const double direct_s = std::stod(direct_load.out()) / 1e3;
    const auto t2 = Clock::now();
    const auto checked = murmex_whisper::inspect_model_file(model.c_str());
    const double check_s = seconds_since(t2);
    if (!std::holds_alternative<murmex_whisper::ModelHeader>(checked)) return state.SkipWithError("the file check failed");
    ours.push_back(worker_s);
    direct.push_back(direct_s);
    check.push_back(check_s);
    state.SetIterationTime(worker_s);
  }
  state.counters["worker_ms"] = orvak::bench::median(ours) * 1e3;
  state.counters["whisper_cpp_ms"] = orvak::bench::median(direct) * 1e3;
  state.counters["load_ratio"] = orvak::bench::median(ours) / orvak::bench::median(direct);
  state.counters["file_check_ms"] = orvak::bench::median(check) * 1e3;
}
BENCHMARK(BM_LoadAgainstWhisperCpp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_AutoLanguageAgainstEnglish(benchmark::State& state) {
  const fs::path model = scripted_model("base");
  if (model.empty()) return state.SkipWithError("the scripted model could not be written");
  Worker worker(our_library(), model);
  if (!worker.loaded) return state.SkipWithError("the worker did not load the model");
  std::vector<double> en, automatic, en_encode, auto_encode;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto a = worker.run(english());
    const double en_s = seconds_since(t0);
    auto t1 = Clock::now();
    auto b = worker.run(english("auto"));
    const double auto_s = seconds_since(t1);
    if (!a || !b) return state.SkipWithError("no transcript");
    en.push_back(en_s);
    automatic.push_back(auto_s);
    en_encode.push_back(a->timings.encode_ms);
    auto_encode.push_back(b->timings.encode_ms + b->timings.mel_ms);
  }
  state.counters["en_ms"] = orvak::bench::median(en) * 1e3;
  state.counters["auto_ms"] = orvak::bench::median(automatic) * 1e3;
  state.counters["auto_ratio"] = orvak::bench::median(automatic) / orvak::bench::median(en);
  state.counters["en_encode_ms"] = orvak::bench::median(en_encode);
  state.counters["auto_mel_and_encode_ms"] = orvak::bench::median(auto_encode);
}
BENCHMARK(BM_AutoLanguageAgainstEnglish)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WorkerIdleAfterRun(benchmark::State& state) {
  const fs::path model = scripted_model("base");
  if (model.empty()) return state.SkipWithError("the scripted model could not be written");
  Worker worker(our_library(), model);
  if (!worker.loaded) return state.SkipWithError("the worker did not load the model");
  double idle_cpu = 0, idle_s = 0;
  long long wakeups = 0;
  int threads = 0;
  for (auto _ : state) {
    if (!worker.run(english())) return state.SkipWithError("no transcript");
    const auto before = orvak::bench::sample(worker.process.pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));  // the span measured
    const auto after = orvak::bench::sample(worker.process.pid());
    idle_s += seconds_since(start);
    idle_cpu += after.cpu_seconds - before.cpu_seconds;
    for (const auto& [thread, n] : after.voluntary_by_thread) {
      auto was = before.voluntary_by_thread.find(thread);
      wakeups += n - (was == before.voluntary_by_thread.end() ? 0 : was->second);
    }
    threads = after.threads;
  }
  state.counters["idle_cpu_pct"] = idle_s > 0 ? idle_cpu / idle_s * 100 : 0;
  state.counters["wakeups_per_s"] = idle_s > 0 ? static_cast<double>(wakeups) / idle_s : 0;
  state.counters["threads"] = threads;
}
BENCHMARK(BM_WorkerIdleAfterRun)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
