#include "engine_supervisor/worker/worker_main.h"

#include "engine_supervisor/protocol/codec.h"
#include "engine_supervisor/protocol/device_key.h"
#include "engine_supervisor/worker/request_reader.h"
#include "engine_supervisor/worker/worker_logger.h"
#include "log/log.h"
#include "murmex_core/binding.h"
#include "murmex_core/whisper/job_threads.h"
#include "program_library/program_library.h"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <strings.h>
#include <thread>
#include <unistd.h>

namespace orvak::engine_supervisor::worker {
namespace {

namespace fs = std::filesystem;
using namespace orvak::engine_supervisor::protocol;

// Where the native library is looked for: our variable, else beside the executable (the build
// tree), else in the installed layout's library folder. A library found nowhere is named by its
// place beside the executable in the error.
constexpr const char* kLibraryVariable = "ORVAK_TRANSCRIBE_LIBRARY";
constexpr const char* kLibraryName = "libtranscribe.so";

fs::path library_path() {
  if (const char* p = std::getenv(kLibraryVariable); p && *p) return p;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::path(".") / kLibraryName;
  const auto places = program_library::file_candidates(exe, kLibraryName);
  for (const fs::path& place : places)
    if (fs::exists(place, ec)) return place;
  return places.front();
}

// The Whisper engine computes on an OpenMP thread team (libgomp), which reads how its threads
// wait from the environment once, when the speech library brings it in. By default a thread
// that reaches a barrier spins for some milliseconds before it sleeps, and a graph holds a
// barrier after every operation: on a machine whose cores are busy with other programs, the
// threads that wait spin away the time the one they wait for needs, and a transcription takes
// many times as long and burns as much CPU. How long a waiting thread should spin depends on
// what the team gets of its cores as the worker starts (job_threads.h), measured beside one busy
// loop per core of 15:
// - The team holds its cores (a quiet machine; busy programs grouped apart from ours that leave
//   our group its part): three hundred thousand turns, libgomp's own spin when no policy is set
//   (some milliseconds), so that the next operation finds its threads awake: beside loops in one
//   other session 1.6-1.7 s, as whisper.cpp's own build, against 1.8-2.2 s for a hundred
//   thousand turns and 2.1-5.0 s for ten thousand, whose sleeping threads woke behind the loops.
// - It shares them thread against thread (loops in our own session): ten thousand turns,
//   2.6-3.5 s against 3.6-4.4 s for a hundred thousand or a thousand, and 3.2-7.5 s for
//   whisper.cpp's own build.
// - The team together gets about a core or less (loops each in a session of their own): a job
//   then runs one thread, and a team given in the options spins a thousand turns, since every
//   spinning thread takes from our group's one share.
// The spin ends in sleep, so nothing stays awake after a job. A setting of either variable in
// the user's environment is kept, and then the other is left alone.
// A team that takes every core the process may use (two or four cores) spins ten thousand turns
// even then, so that the display server, the audio and the application in front get a core
// between two operations.
const char* thread_team_spin() {
  const int usable = murmex_whisper::usable_cores();
  const int team = murmex_whisper::threads_for_job(4, usable);
  const auto share = team > 1 ? murmex_whisper::team_share_now(team) : std::nullopt;
  if (!share) return "10000";  // a kernel without the figures: the spin of a shared machine
  if (*share >= murmex_whisper::kHeldTheirCores) return team < usable ? "300000" : "10000";
  return murmex_whisper::team_starved(team, *share) ? "1000" : "10000";
}

void set_thread_team_wait_policy() {
  if (std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT")) return;
  ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
  ::setenv("GOMP_SPINCOUNT", thread_team_spin(), 0);
}

DeviceInfo to_device_info(const murmex_core::NativeDevice& d) {
  return device_identity_key(DeviceInfo{d.name, d.description, d.kind, d.device_type, d.device_id, d.memory_total, d.index, {}});
}

bool is_gpu(DeviceType t) { return t == DeviceType::Gpu || t == DeviceType::Igpu; }

struct LoadedSession {
  std::unique_ptr<murmex_core::NativeSession> session;
  LoadedInfo info;
};

// A non-finite phase timing would make the whole reply undecodable on the other side and
// lose the transcript; it is sent as 0 instead.
void clean_timings(Transcript& t) {
  float* values[] = {&t.timings.load_ms, &t.timings.mel_ms, &t.timings.encode_ms, &t.timings.decode_ms};
  int replaced = 0;
  for (float* v : values)
    if (!std::isfinite(*v)) {
      *v = 0;
      ++replaced;
    }
  if (replaced)
    log::warn(kWorkerTarget, "The engine reported {} non-finite phase timing(s); sending 0 in their place", replaced);
}

class Worker {
public:
  Worker(int out_fd, RequestChannel& channel) : out_(out_fd), channel_(channel) {}

  void set_backend_error(std::optional<std::string> e) { backend_init_error_ = std::move(e); }

  int run() {
    for (;;) {
      // The reader ends the process at the end of the requests; a channel closed under the
      // loop is a failure.
      auto next = channel_.receive();
      if (!next) return finish(1);
      if (std::holds_alternative<req::StreamBegin>(next->request)) {
        int status = stream(std::get<req::StreamBegin>(next->request));
        if (status >= 0) return finish(status);
        continue;
      }
      Response reply = serve(*next);
      if (std::string e = encode_response_frame(out_, reply); !e.empty()) {
        log::error(kWorkerTarget, "Protocol write failed: {}", e);
        return finish(1);
      }
    }
  }

private:
  int finish(int status) {
    loaded_.reset();
    ::close(out_);
    return status;
  }

  Response serve(const WorkerRequest& r) {
    return std::visit(
        [&](const auto& q) -> Response {
          using T = std::decay_t<decltype(q)>;
          if constexpr (std::is_same_v<T, req::Hello>) return hello(q);
          else if constexpr (std::is_same_v<T, req::Load>) return load(q);
          else if constexpr (std::is_same_v<T, req::Run>) return run_batch(q, r.samples);
          else return resp::Error{"no active stream"};
        },
        r.request);
  }

  Response hello(const req::Hello& h) {
    if (backend_init_error_) return resp::Error{*backend_init_error_};
    if (!h.list_devices) return resp::Hello{std::nullopt};
    std::vector<DeviceInfo> devices;
    for (const auto& d : murmex_core::enumerate_devices()) devices.push_back(to_device_info(d));
    return resp::Hello{std::move(devices)};
  }

  Response load(const req::Load& l) {
    loaded_.reset();
    transcribe_device* device = nullptr;
    if (auto* key = std::get_if<DeviceKey>(&l.device)) {
      for (const auto& d : murmex_core::enumerate_devices()) {
        if (is_gpu(d.device_type) && to_device_info(d).key == key->key) {
          device = d.handle;
          break;
        }
      }
      if (!device)
        log::warn(kWorkerTarget,
                  "Stored transcribe GPU device '{}' is no longer available; using automatic device selection", key->key);
    } else if (auto* index = std::get_if<DeviceIndex>(&l.device)) {
      std::optional<murmex_core::NativeDevice> found;
      for (auto& d : murmex_core::enumerate_devices())
        if (d.index == index->index) {
          found = d;
          break;
        }
      if (!found) return resp::Error{fmt::format("No compute device with index {} (see --list-devices)", index->index)};
      if (found->device_type == DeviceType::Accel || found->device_type == DeviceType::Unknown)
        return resp::Error{fmt::format("Device index {} ({}) cannot host a model", index->index, found->kind)};
      device = found->handle;
    }
    auto model = murmex_core::load_model(l.path, l.backend, device);
    if (!model.ok()) return resp::Error{"Failed to load model: " + model.error->display()};
    auto session = murmex_core::init_session(*model.value);
    if (!session.ok()) return resp::Error{"Failed to create session: " + session.error->display()};
    const murmex_core::NativeModel& m = **model.value;
    LoadedInfo info;
    auto resolved = murmex_core::model_device(m);
    info.backend = murmex_core::model_backend(m);
    info.arch = murmex_core::model_arch(m);
    info.variant = murmex_core::model_variant(m);
    if (resolved.ok()) {
      info.device = resolved.value->description.empty() ? resolved.value->name : resolved.value->description;
      info.on_gpu = is_gpu(resolved.value->device_type);
    } else {
      info.device = "unknown";
      info.on_gpu = !info.backend.empty() && strcasecmp(info.backend.c_str(), "cpu") != 0;
    }
    info.capabilities = murmex_core::read_capabilities(m);
    info.supports_initial_prompt = murmex_core::model_supports(m, 0);
    loaded_ = LoadedSession{std::move(*session.value), info};
    return resp::Loaded{std::move(info)};
  }

  Response run_batch(const req::Run& r, const std::vector<float>& samples) {
    if (!loaded_) return resp::Error{"no model loaded"};
    auto params = murmex_core::build_run_params(r.options);
    if (!params.ok()) return resp::Error{params.error->display()};
    auto t = murmex_core::run(*loaded_->session, samples, *params.value);
    // A partial transcript attached to an error is not sent.
    if (!t.ok()) return resp::Error{t.error->display()};
    clean_timings(*t.value);
    return resp::TranscriptReply{std::move(*t.value)};
  }

  // Returns -1 to go back to the main loop, else the exit status.
  int stream(const req::StreamBegin& begin) {
    Response refusal = resp::Error{"no model loaded"};
    std::unique_ptr<murmex_core::NativeStream> s;
    if (loaded_) {
      auto started = murmex_core::begin_stream(*loaded_->session, begin.run, begin.stream);
      if (started.ok()) s = std::move(*started.value);
      else refusal = resp::Error{started.error->display()};
    }
    if (!s) {
      if (std::string e = encode_response_frame(out_, refusal); !e.empty()) {
        log::error(kWorkerTarget, "Protocol write failed: {}", e);
        return 1;
      }
      return -1;
    }
    if (!encode_response_frame(out_, resp::Ok{}).empty()) {
      s->release();
      return 1;
    }
    for (;;) {
      auto next = channel_.receive();
      if (!next) {
        s->release();
        return 1;
      }
      bool ends = false;
      Response reply = std::visit(
          [&](const auto& q) -> Response {
            using T = std::decay_t<decltype(q)>;
            if constexpr (std::is_same_v<T, req::Feed>) {
              auto u = s->feed(next->samples);
              if (!u.ok()) return resp::Error{u.error->display()};
              std::optional<StreamText> text;
              if (u.value->committed_changed || u.value->tentative_changed) text = s->read_text();
              return resp::Fed{*u.value, std::move(text)};
            } else if constexpr (std::is_same_v<T, req::Finalize>) {
              ends = true;
              auto u = s->finalize();
              if (!u.ok()) return resp::Error{u.error->display()};
              StreamText text = s->read_text();
              std::optional<std::string> language;
              if (q.want_language) language = murmex_core::read_transcript(*loaded_->session).language;
              return resp::Finalized{*u.value, std::move(text), std::move(language)};
            } else if constexpr (std::is_same_v<T, req::StreamReset>) {
              ends = true;
              s->reset();
              return resp::Ok{};
            } else {
              return resp::Error{"a stream is active; finalize or reset it first"};
            }
          },
          next->request);
      if (ends) s->release();
      if (std::string e = encode_response_frame(out_, reply); !e.empty()) {
        s->release();
        log::error(kWorkerTarget, "Protocol write failed during stream: {}", e);
        return 1;
      }
      if (ends) return -1;
    }
  }

  int out_;
  RequestChannel& channel_;
  std::optional<std::string> backend_init_error_;
  std::optional<LoadedSession> loaded_;
};

void raw_error(const std::string& line) {
  std::string text = "transcribe worker: " + line + "\n";
  (void)protocol::write_all(2, text.data(), text.size());
}

}  // namespace

int run_worker_mode(int argc, char** argv) {
  // A closed pipe must end the worker through its error status, not a signal.
  std::signal(SIGPIPE, SIG_IGN);

  // Claim standard output for reply frames; anything else written to fd 1 lands on stderr.
  int out_fd = ::dup(STDOUT_FILENO);
  if (out_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    raw_error(fmt::format("failed to claim stdout: {}", std::strerror(errno)));
    return 2;
  }
  ::fcntl(out_fd, F_SETFD, FD_CLOEXEC);

  set_thread_team_wait_policy();
  fs::path lib = library_path();
  if (std::string e = murmex_core::load_library(lib); !e.empty()) {
    raw_error(fmt::format("failed to load the speech library {}: {}", lib.string(), e));
    ::close(out_fd);
    return 2;
  }

  int level = parse_worker_log_level(std::getenv("TILVO_TRANSCRIBE_WORKER_LOG"));
  install_worker_logger(level);

  // Shared with the reader thread, which is never joined: the channel lives as long as either
  // side holds it. The reader ends the process itself, with status 1 when it fails.
  auto channel = std::make_shared<RequestChannel>();
  try {
    std::thread reader([channel] {
      pthread_setname_np(pthread_self(), "transcribe-work");
      worker_request_loop(*channel);
    });
    reader.detach();
  } catch (const std::system_error& e) {
    log::error(kWorkerTarget, "Failed to start the request reader: {}", e.what());
    ::close(out_fd);
    return 2;
  }

  murmex_core::install_log_callback();
  bool cpu_only = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--cpu-only") == 0) cpu_only = true;
  Worker worker(out_fd, *channel);
  if (auto e = murmex_core::init_backends(cpu_only))
    worker.set_backend_error("Failed to initialize murmex.core backends: " + e->display());
  if (level >= 4) {
    log::debug(kWorkerTarget, "murmex.core allowed backends: {:#x}", murmex_core::allowed_backends());
    auto variable = [](const char* name) {
      const char* value = std::getenv(name);
      return value ? value : "unset";
    };
    log::debug(kWorkerTarget, "Thread team waits: OMP_WAIT_POLICY={}, GOMP_SPINCOUNT={}",
               variable("OMP_WAIT_POLICY"), variable("GOMP_SPINCOUNT"));
  }
  int status = worker.run();
  // No more requests are taken; a frame the reader is still handing over is refused.
  channel->close();
  std::fflush(stderr);
  return status;
}

void worker_entry(int argc, char** argv) { exit_worker_now(run_worker_mode(argc, argv)); }

}  // namespace orvak::engine_supervisor::worker
