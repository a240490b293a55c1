/*
 * Drives the worker supervisor with real worker processes whose engine follows a JSON script
 * instead of running a model. A typical test writes such a script as the model file, loads it
 * through an engine thread, then compares replies, log lines and the state in SupervisorShared.
 * Scripts can crash, hang or delay a worker, and a marker file on disk tells a replacement worker
 * that the bad step has already happened. The tests of thread starts and memory limits call
 * spawn_worker directly, with no engine thread between. Engines made through the fixture are
 * tracked by weak pointer, and teardown waits for them to end before the temporary directory goes.
 */
#include "engine_supervisor/supervisor/accelerator_commands.h"
#include "engine_supervisor/supervisor/supervisor.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/background.h"
#include "tests/support/fresh_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/standin_engine.h"
#include "tests/support/thread_start_fault.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <future>
#include <thread>

using namespace orvak::engine_supervisor::supervisor;
using namespace std::chrono_literals;
namespace pr = orvak::engine_supervisor::protocol;
using nlohmann::json;

namespace {

// These tests script the engine: they run the worker on the stand-in library.
[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

// Order matters here: the GPU is at index 1, which is what DeviceIndex{1} selects and what the
// listing test looks up.
const char* kGpuDevices = R"([
  {"name":"Stand-in CPU","description":"Stand-in processor","kind":"cpu","type":0,"id":"cpu0","memory":0},
  {"name":"Test GPU","description":"Test graphics","kind":"vulkan","type":1,"id":"gpu0","memory":8589934592}
])";

// By the time TearDown runs, the locals of the test body are gone, so a test's own engine handle
// no longer keeps the shared state alive. The members are destroyed after TearDown, so scripts and
// log capture outlast the workers.
class SupervisorTest : public ::testing::Test {
protected:
  // Calling this twice with the same name overwrites the earlier script, so a test that needs a
  // second model passes another name. The temporary stream is closed at the end of its statement,
  // so the file is complete before the path is returned.
  std::string model(const json& script, const std::string& name = "model.json") {
    auto path = dir_.path() / name;
    std::ofstream(path) << script.dump();
    return path.string();
  }
  // Gives a path without creating the file: its absence means that the one-time step has still to
  // happen.
  std::string marker(const std::string& name) { return (dir_.path() / name).string(); }
  // `cap` reaches the worker launch and bounds how long an answer may take; the hang tests set it
  // to 2s to end quickly.
  EngineSupervisor start(bool gpu_allowed = true, std::optional<std::chrono::nanoseconds> cap = std::nullopt) {
    WorkerLaunch launch{orvak::test::orvak_executable(), {{"ORVAK_STANDIN_DEVICES", kGpuDevices}}, cap};
    return track(spawn_engine_thread(gpu_allowed, launch));
  }
  // The engine thread is detached; a test waits for it to end (its worker stopped and reaped)
  // so that nothing of one test still runs while the next part of the process goes on.
  EngineSupervisor track(orvak::Result<EngineSupervisor> spawned) {
    EXPECT_TRUE(spawned.ok());
    EngineSupervisor engine = std::move(spawned).value();
    // Has to be a weak pointer: a strong one would itself keep the shared state alive, and the
    // wait in TearDown could not succeed.
    engines_.push_back(engine.shared());
    return engine;
  }
  // Expiry of the shared state stands for the end of the engine thread. The 60s bound applies to
  // one engine at a time and turns a stuck thread into a test failure rather than an endless wait.
  void TearDown() override {
    for (auto& engine : engines_)
      EXPECT_TRUE(orvak::test::wait_until([&] { return engine.expired(); }, 60s)) << "engine thread still running";
  }
  // Folds success and failure into one string, so a single comparison checks both the outcome and
  // its wording.
  static std::string text_of(const orvak::Result<pr::Transcript, EngineError>& r) {
    if (!r) return "error: " + r.error().display();
    return r->text;
  }
  // The default is automatic device choice, which permits the fallback from GPU to CPU; an
  // explicit index does not.
  static ModelSpec spec(std::string path, pr::DeviceSelector device = pr::DeviceAuto{}) {
    return ModelSpec{std::move(path), pr::Backend::Auto, std::move(device), false};
  }

  orvak::test::TempDir dir_;
  orvak::test::LogCapture logs_;
  std::vector<std::weak_ptr<SupervisorShared>> engines_;
};

TEST_F(SupervisorTest, LoadsAndTranscribesAndReportsTheLoadedModel) {
  auto engine = start(false);
  auto loaded = engine.load(spec(model({{"arch", "whisper"}, {"runs", {{{"echo", "audio"}}}}})));
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value().arch, "whisper");
  ASSERT_TRUE(engine.loaded_model());
  EXPECT_FALSE(engine.loaded_model()->on_gpu);
  // The scripted echo reports what the worker received: 16000 samples of 0.5 sum to 8000, so lost
  // or altered audio would show in the text.
  EXPECT_EQ(text_of(engine.transcribe(std::vector<float>(16000, 0.5f), {})), "samples=16000 sum=8000.000000");
  // Waiting for the unload's answer keeps the next check from racing the engine thread.
  engine.unload().recv();
  EXPECT_FALSE(engine.loaded_model());
  EXPECT_EQ(text_of(engine.transcribe({}, {})), "error: no transcription model is loaded");
}

TEST_F(SupervisorTest, DeadlinesGrowWithTheAudio) {
  // With the flag true a run gets ten times the audio's length: 30 s of audio at 16000 samples per
  // second gives 300s. Three seconds would give 30s, so the 60s minimum applies.
  EXPECT_EQ(run_deadline(30 * 16000, true), 300s);
  EXPECT_EQ(run_deadline(3 * 16000, true), 60s);
  EXPECT_EQ(run_deadline(3 * 16000, false), 300s);
  // With the flag false the factor is 20 and the minimum 300s: 1200 s of audio gives 24000s.
  EXPECT_EQ(run_deadline(20 * 60 * 16000, false), 24000s);
  EXPECT_EQ(run_deadline(0, false), 300s);
  EXPECT_EQ(stream_deadline(0, 16000, true), 30s);
  EXPECT_EQ(stream_deadline(0, 16000, false), 120s);
  // The first argument is in milliseconds and the second in samples, and they add up: 20 s + 1 s =
  // 21 s, times 20 is 420s.
  EXPECT_EQ(stream_deadline(20000, 16000, false), 420s);
  EXPECT_EQ(stream_deadline(20000, 0, true), 200s);
  // A negative first argument must not push the result below the minimum.
  EXPECT_EQ(stream_deadline(-5000, 16000, false), 120s);
  EXPECT_EQ(format_duration(60s), "60s");
  EXPECT_EQ(format_duration(61250ms), "61.25s");
  EXPECT_EQ(format_duration(500ms), "500ms");
}

TEST_F(SupervisorTest, GpuLoadCrashFallsBackToACpuOnlyWorker) {
  auto engine = start(true);
  // The crash stays in the script for good, so this load can succeed only in a worker that does
  // not use the GPU.
  std::string path = model({{"device", 1}, {"load", {{"crash_on_gpu", true}}}, {"runs", {{{"text", "cpu run"}}}}});
  auto loaded = engine.load(spec(path));
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  EXPECT_FALSE(loaded.value().on_gpu);
  // The mark lives in the shared state, not in the worker, so it outlasts the crashed process and
  // steers later loads.
  EXPECT_TRUE(engine.shared()->gpu_unavailable.load());
  EXPECT_EQ(logs_.count("Retrying in a CPU-only worker"), 1);
  // The expected text stops at the open parenthesis, leaving the crash detail unchecked.
  EXPECT_EQ(logs_.count("Transcription GPU marked unavailable: a worker for '" + path + "' with GPU backends transcription worker crashed ("), 1);
  EXPECT_EQ(text_of(engine.transcribe({}, {})), "cpu run");
  // The next load goes to the CPU at once.
  ASSERT_TRUE(engine.load(spec(path)).ok());
  EXPECT_EQ(logs_.count("Loading the transcription model on CPU: the GPU failed earlier"), 1);
}

TEST_F(SupervisorTest, IndexChosenDeviceIsNeitherRetriedNorMarked) {
  auto engine = start(true);
  // Choosing the device by index rules out a silent move to another one, so the crash goes
  // straight back to the caller and says nothing about later automatic loads.
  auto loaded = engine.load(spec(model({{"load", {{"crash_on_gpu", true}}}}), pr::DeviceIndex{1}));
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().display().find("transcription worker crashed ("), std::string::npos);
  EXPECT_FALSE(engine.shared()->gpu_unavailable.load());
  EXPECT_EQ(text_of(engine.transcribe({}, {})), "error: no transcription model is loaded");
}

TEST_F(SupervisorTest, CrashInARunIsRetriedOnceInAFreshWorker) {
  auto engine = start(false);
  // The first worker leaves this file and crashes; the retry finds it and answers with the text.
  // The memory of a process could not carry this over, since the retry runs in a new one.
  std::string once = marker("crashed");
  ASSERT_TRUE(
      engine.load(spec(model({{"runs", {{{"once", once}, {"action", "crash"}, {"text", "second worker"}}}}}))).ok());
  EXPECT_EQ(text_of(engine.transcribe({}, {})), "second worker");
  EXPECT_EQ(logs_.count("Retrying the transcription in a fresh worker"), 1);
  EXPECT_EQ(logs_.count("Starting a fresh transcription worker for the loaded model"), 1);
}

TEST_F(SupervisorTest, SecondCrashIsReturnedWithoutAThirdAttempt) {
  auto engine = start(false);
  // Without a marker, the second worker exits just as the first did. An orderly exit with code 3
  // still counts as a crash, because no reply came before it.
  ASSERT_TRUE(
      engine.load(spec(model({{"runs", {{{"log", {{2, "native says bye"}}}, {"action", "exit"}, {"exit_code", 3}}}}})))
          .ok());
  std::string text = text_of(engine.transcribe({}, {}));
  EXPECT_EQ(text, "error: transcription worker crashed (exit code: 3)");
  // One retry line means two attempts in all.
  EXPECT_EQ(logs_.count("Retrying the transcription in a fresh worker"), 1);
  // The model stays remembered and a fresh worker serves the next load.
  ASSERT_TRUE(engine.load(spec(model({{"runs", {{{"text", "fine"}}}}}, "b.json"))).ok());
  EXPECT_EQ(text_of(engine.transcribe({}, {})), "fine");
}

TEST_F(SupervisorTest, GarbageFromTheWorkerFailsTheLoadAndTheNextLoadWorks) {
  // A worker executable that answers its first start with bytes that are no frame, and is the
  // real worker afterwards.
  auto wrapper = dir_.path() / "worker.sh";
  // The marker is created before the bytes are printed, so later starts run the real program.
  // `cat` then keeps the process alive, so the failure comes from the bytes and not from an exit.
  // Read as a little-endian length, "garb" is 1651663207, above the 1 GiB limit of a section.
  std::ofstream(wrapper) << "#!/bin/sh\nif [ ! -e '" << marker("garbage") << "' ]; then : > '" << marker("garbage")
                         << "'; printf 'garbage!'; exec cat >/dev/null; fi\nexec '"
                         << orvak::test::orvak_executable().string() << "' \"$@\"\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  // Spawned directly because start() fixes the executable, yet still tracked so that teardown
  // waits for it.
  auto engine = track(spawn_engine_thread(false, WorkerLaunch{wrapper, {}, std::nullopt}));
  std::string path = model({{"runs", {{{"text", "after garbage"}}}}});
  auto first = engine.load(spec(path));
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().display().find("transcription worker crashed ("), std::string::npos);
  EXPECT_TRUE(logs_.contains("Transcription worker protocol error: frame section too large: "));
  ASSERT_TRUE(engine.load(spec(path)).ok());
  EXPECT_EQ(text_of(engine.transcribe({}, {})), "after garbage");
}

TEST_F(SupervisorTest, HungRunTimesOutOnTheCpuWithoutRetryAndTheLateReplyNeverArrives) {
  // The 2s cap is well below the scripted 8000 ms delay, so the timeout is certain to come first.
  auto engine = start(false, 2s);
  std::string once = marker("late");
  ASSERT_TRUE(engine.load(
      spec(model({{"runs", {{{"once", once}, {"delay_ms", 8000}, {"echo", "audio"}}}}}))).ok());
  // Four samples here and two in the later request make the replies distinguishable: a stale one
  // would read samples=4.
  EXPECT_EQ(text_of(engine.transcribe(std::vector<float>(4, 1.0f), {})),
            "error: transcription worker did not respond within 2s");
  EXPECT_EQ(logs_.count("Retrying the transcription in a fresh worker"), 0);
  EXPECT_TRUE(logs_.contains("did not answer transcription within 2s; killed it"));
  // A fresh worker answers this request, not the killed one's late reply to the first.
  EXPECT_EQ(text_of(engine.transcribe(std::vector<float>(2, 1.0f), {})), "samples=2 sum=2.000000");
}

TEST_F(SupervisorTest, CancellationKillsTheWorkerAndTheNextRequestGetsItsOwnReply) {
  auto engine = start(false);
  std::string once = marker("hang");
  ASSERT_TRUE(engine.load(spec(model({{"runs", {{{"once", once}, {"action", "hang"}, {"echo", "audio"}}}}}))).ok());
  auto pending = orvak::test::run_in_background(
      "the transcription", [&] { return engine.transcribe(std::vector<float>(3, 1.0f), {}); },
      [&] { engine.cancel_in_flight(); });
  // The worker has begun the run (and hangs in it) once the marker exists.
  ASSERT_TRUE(orvak::test::wait_until([&] { return std::filesystem::exists(once); }));
  // Cancelling before the marker exists could come too early, with no run in flight to stop.
  engine.cancel_in_flight();
  EXPECT_EQ(text_of(pending.get()), "error: transcription was cancelled");
  EXPECT_TRUE(logs_.contains("Cancelling the transcription by stopping its worker (pid "));
  // The earlier request had three samples, so a count of five proves that this reply belongs to
  // this request.
  EXPECT_EQ(text_of(engine.transcribe(std::vector<float>(5, 1.0f), {})), "samples=5 sum=5.000000");
}

TEST_F(SupervisorTest, WorkerDyingMidStreamEndsTheStreamAndTheNextRequestWorks) {
  auto engine = start(false);
  std::string once = marker("stream");
  ASSERT_TRUE(engine.load(spec(model(
      {{"runs", {{{"text", "batch"}}}},
       {"stream", {{"feeds", {{{"committed_changed", true}}, {{"once", once}, {"action", "crash"}}}}}}}))).ok());
  // Atomic because the callback may run on another thread while the test polls the count.
  std::atomic<int> events{0};
  auto begun = engine.begin_stream({}, {}, [&](StreamEvent) { ++events; });
  ASSERT_TRUE(begun.ok());
  auto& stream = begun.value();
  stream->feed(std::vector<float>(1600, 0.1f));
  // Feeds that wait together are merged into one. Holding the second back until the first has been
  // answered makes sure the script moves on to its crashing step.
  ASSERT_TRUE(orvak::test::wait_until([&] { return events.load() == 1; }));
  stream->feed(std::vector<float>(1600, 0.1f));
  stream->feed(std::vector<float>(1600, 0.1f));
  auto final = stream->finalize(false);
  ASSERT_FALSE(final.ok());
  // The error is an optional, and it is empty here: the stream ended with its worker, without an
  // engine error to report.
  EXPECT_FALSE(final.error().has_value());
  EXPECT_EQ(events.load(), 1);
  EXPECT_EQ(text_of(engine.transcribe({}, {})), "batch");
}

TEST_F(SupervisorTest, StreamFeedsReachTheCallbackAndFinalizeSucceeds) {
  auto engine = start(false);
  ASSERT_TRUE(engine.load(spec(model(
      {{"stream", {{"feeds", {{{"committed_changed", true}, {"echo", "audio"}}}}}}}))).ok());
  std::vector<StreamEvent> seen;
  std::mutex mu;
  auto begun = engine.begin_stream({}, {}, [&](StreamEvent e) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(e));
    // Throwing after the event is stored shows that a failing callback neither ends the stream nor
    // stops later events; the log count below must match the events seen.
    throw std::runtime_error("callback fails");
  });
  ASSERT_TRUE(begun.ok());
  auto& stream = begun.value();
  for (int i = 0; i < 20; ++i) stream->feed(std::vector<float>(160, 1.0f));
  auto final = stream->finalize(false);
  ASSERT_TRUE(final.ok());
  EXPECT_FALSE(final.value().language);
  std::lock_guard lock(mu);
  // Waiting feeds are merged, so there are at most as many events as feeds, and every sample
  // reached the worker exactly once.
  ASSERT_GE(seen.size(), 1u);
  ASSERT_LE(seen.size(), 20u);
  int64_t samples = 0;
  for (auto& e : seen) {
    ASSERT_TRUE(e.text);
    // Takes the number after the first equals sign and stops at the space: "samples=320
    // sum=320.000000" gives 320, which is two merged feeds of 160.
    samples += std::stoll(e.text->full.substr(e.text->full.find('=') + 1));
  }
  EXPECT_EQ(samples, 20 * 160);
  EXPECT_EQ(logs_.count("Live transcription callback panicked"), static_cast<int>(seen.size()));
}

TEST_F(SupervisorTest, DroppedStreamIgnoresLateFeeds) {
  auto engine = start(false);
  ASSERT_TRUE(engine.load(spec(model(json::object()))).ok());
  auto begun = engine.begin_stream({}, {}, [](StreamEvent) {});
  ASSERT_TRUE(begun.ok());
  uint64_t id = begun.value()->id();
  // Stream ids start at 1 and are not reused after a stream is dropped, so a late message for the
  // old stream cannot be taken for the new one.
  EXPECT_EQ(id, 1u);
  begun.value().reset();  // abandoned: DropStream
  auto again = engine.begin_stream({}, {}, [](StreamEvent) {});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value()->id(), 2u);
}

TEST_F(SupervisorTest, DeviceListingStartsOneWorkerForConcurrentCallers) {
  auto engine = start(true);
  // Valid for as long as `engine` is in scope; both threads are joined well before that ends.
  auto& shared = *engine.shared();
  std::optional<std::vector<pr::DeviceInfo>> a, b;
  std::thread t1([&] { a = list_compute_devices(shared); });
  std::thread t2([&] { b = list_compute_devices(shared); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), 2u);
  EXPECT_EQ((*a)[1].name, "Test GPU");
  EXPECT_EQ(*a, *b);
}

TEST_F(SupervisorTest, DeviceListingWithTheGpuMarkedStartsNothing) {
  auto engine = start(true);
  engine.shared()->gpu_unavailable = true;
  // The result is an empty optional, which callers can tell apart from a list with no devices.
  EXPECT_FALSE(list_compute_devices(*engine.shared()));
}

TEST_F(SupervisorTest, AcceleratorCommandsStoreTheSettingAndLiftTheGpuMark) {
  orvak::shell::HeadlessApp app(dir_.path() / "data");
  // No engine is needed: the commands work on the settings and on this shared state alone.
  auto shared = std::make_shared<SupervisorShared>(true);
  std::atomic<bool> changed{false};
  // Names are case-sensitive, and a refused one must leave the changed flag as it was.
  auto bad = change_transcribe_accelerator_setting(app, *shared, changed, "GPU");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "unknown variant `GPU`, expected one of `auto`, `cpu`, `gpu`");
  EXPECT_FALSE(changed.load());
  shared->gpu_unavailable = true;
  ASSERT_TRUE(change_transcribe_accelerator_setting(app, *shared, changed, "cpu").ok());
  // Repeats the same value with the mark already lifted, so the log line must still be counted
  // once.
  ASSERT_TRUE(change_transcribe_accelerator_setting(app, *shared, changed, "cpu").ok());
  EXPECT_EQ(orvak::settings::get_settings(app).transcribe_accelerator, orvak::settings::TranscribeAcceleratorSetting::cpu);
  EXPECT_EQ(logs_.count("Transcription GPU no longer marked unavailable: the murmex.core accelerator setting changed"), 1);
  EXPECT_TRUE(changed.load());
  shared->gpu_unavailable = true;
  // This command is not given the shared state, so the GPU mark stays.
  ASSERT_TRUE(change_ort_accelerator_setting(app, changed, "directml").ok());
  EXPECT_TRUE(shared->gpu_unavailable.load());
  EXPECT_EQ(orvak::settings::get_settings(app).ort_accelerator, orvak::settings::OrtAcceleratorSetting::directml);
  // An empty value clears the stored device and, as a transcription setting, lifts the mark.
  ASSERT_TRUE(change_transcribe_gpu_device(app, *shared, changed, std::nullopt).ok());
  EXPECT_FALSE(shared->gpu_unavailable.load());
  EXPECT_FALSE(orvak::settings::get_settings(app).transcribe_gpu_device);
}

// The listing includes the descriptor that the iterator itself holds. It takes the lowest free
// number, so two calls agree on it as long as nothing has leaked in between.
std::set<std::string> open_descriptors() {
  std::set<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) fds.insert(entry.path().filename());
  return fds;
}

// Each of the three pipe threads in turn cannot start: the start fails with the system's
// reason, and no pipe end and no worker process is left behind.
TEST_F(SupervisorTest, APipeThreadThatCannotStartFailsTheStartAndLeavesNoPipeOpen) {
  SupervisorShared shared(false, WorkerLaunch{orvak::test::orvak_executable(), {}, std::nullopt});
  // The number is how many thread starts succeed before one is refused: 0 fails the first pipe
  // thread, 2 the third.
  for (int started : {0, 1, 2}) {
    SCOPED_TRACE(started);
    const auto before = open_descriptors();
    {
      // The inner scope ends the refusal before the wait below begins.
      orvak::test::RefusedThreadStarts refused(started);
      auto worker = spawn_worker(shared, true, false);
      ASSERT_FALSE(worker.ok());
      EXPECT_EQ(worker.error().display(), "failed to start transcription worker: Resource temporarily unavailable");
      // One attempt past the successful ones shows that the start gives up at the first refusal.
      EXPECT_EQ(refused.attempted(), started + 1);
    }
    // Only descriptors that were open before may remain (earlier workers' threads may still
    // be closing theirs).
    EXPECT_TRUE(orvak::test::wait_until(
        [&] {
          auto now = open_descriptors();
          // A subset test on two sorted sets: a new descriptor fails it, a closed one does not.
          return std::includes(before.begin(), before.end(), now.begin(), now.end());
        },
        20s));
    EXPECT_FALSE(logs_.contains("did not exit within"));
  }
}

// A reply whose section asks for more memory than there is fails the worker as a broken frame;
// the application goes on. The limit is the allocator's own (the sanitizer's when it is built
// in, else the address-space limit), set for a fresh copy of this program alone.
TEST_F(SupervisorTest, AReplyTooLargeForMemoryIsABrokenFrame) {
  // Looks the symbol up at run time, so the same source serves builds with and without the address
  // sanitizer.
  const bool sanitized = ::dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Set before the fresh process starts, because the sanitizer reads its options at startup.
  // Existing options are kept, and the added ones come last so that they win.
  orvak::test::ScopedEnv limited{{{"ASAN_OPTIONS", std::string(asan ? asan : "") +
                                                       ":allocator_may_return_null=1:max_allocation_size_mb=256"}}};
  auto wrapper = dir_.path() / "worker.sh";
  // A frame whose JSON section announces 1 GiB, the most a section may be.
  std::ofstream(wrapper) << "#!/bin/sh\nprintf '\\000\\000\\000\\100'\nexec cat >/dev/null\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  ORVAK_IN_FRESH_PROCESS({
    orvak::test::LogCapture logs;
    if (!sanitized) {
      // The first field of statm is the total program size in pages.
      std::ifstream status("/proc/self/statm");
      long pages = 0;
      status >> pages;
      rlimit limit{};
      // Allows 256 MiB beyond what is already mapped: a program of 100 MiB gets 356 MiB, enough
      // for ordinary work but not for a 1 GiB section.
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{256} << 20);
      ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
    }
    SupervisorShared shared(false, WorkerLaunch{wrapper, {}, std::nullopt});
    auto worker = spawn_worker(shared, true, false);
    ASSERT_FALSE(worker.ok());
    EXPECT_EQ(worker.error().kind, WorkerError::Kind::Crashed) << worker.error().display();
    EXPECT_TRUE(logs.contains(
        "Transcription worker protocol error: not enough memory for a frame section of 1073741824 bytes"));
  });
}

// Kills this program's engine workers, so that a load a test stopped waiting for ends.
void kill_own_workers() {
  const std::string parent = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state, ppid;
    // The fields are pid, name, state and parent pid. Entries of /proc that are not processes have
    // no such file, so the read fails and they are skipped.
    if (stat >> pid >> name >> state >> ppid && ppid == parent && name.find("orvak") != std::string::npos)
      ::kill(std::stoi(pid), SIGKILL);
  }
}

// A FIFO in the model file's place is refused before any worker opens it (an open would wait
// for a writer that may never come), and a load that never finishes ends at its bound.
TEST_F(SupervisorTest, AModelLoadThatCannotFinishEndsWithAnError) {
  const auto fifo = dir_.path() / "ggml-small.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {fifo.string(), "the model file `" + fifo.string() + "` is not a regular file"},
      {model({{"load", {{"hang", true}}}}), "transcription worker did not respond within 2s"},
  };
  // One engine serves both cases, so the refused file must also leave it able to take the next
  // load.
  auto engine = start(false, 2s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Loading on another thread lets the test stop waiting. The future's destructor would still
    // block on an unfinished load, which is why a stuck one is released below.
    auto pending = std::async(std::launch::async, [&] { return engine.load(spec(c.path)); });
    const bool ended = pending.wait_for(40s) == std::future_status::ready;
    if (!ended) {
      // Without O_NONBLOCK this open would itself wait when nobody reads the FIFO; with it, the
      // call fails at once.
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets a worker's open go on
      if (fd >= 0) ::close(fd);
      kill_own_workers();
    }
    // Collected before the assertion on `ended`, so the thread has finished with `engine` and `c`
    // before the test can return.
    auto loaded = pending.get();
    ASSERT_TRUE(ended);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().display(), c.error);
    EXPECT_FALSE(engine.loaded_model());
  }
}

}  // namespace
