/*
 * Runs the speech engine in a separate worker process, driven by one thread that serves commands
 * in turn. EngineSupervisor and LiveStream turn calls into commands on a channel; Engine serves
 * them, starts and replaces the worker, and answers on each command's reply channel.
 * SupervisorShared holds what both sides touch: the loaded model's info, the GPU mark, the request
 * in flight and the cancel generation. Cancelling skips the queue: it raises the generation, which
 * makes older tokens stale, and kills the worker of the request in flight. A lost worker is
 * replaced when the next request needs one.
 */
#include "engine_supervisor/supervisor/supervisor.h"

#include "engine_supervisor/protocol/codec.h"
#include "engine_supervisor/protocol/diagnostic.h"
#include "log/log.h"
#include "utils/regular_file.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace orvak::engine_supervisor::supervisor {

using namespace std::chrono;
namespace pr = orvak::engine_supervisor::protocol;

namespace {

using ReplyOrError = Result<Reply, WorkerError>;

nanoseconds seconds_d(double s) {
  double ns = s * 1e9;
  // Casting a double outside the int64 range is undefined, so large values are capped first. The
  // negated comparison sends NaN to the cap as well.
  if (!(ns < static_cast<double>(nanoseconds::max().count()))) return nanoseconds::max();
  return nanoseconds(static_cast<int64_t>(ns));
}

std::string unexpected(const pr::Response& r) {
  return "unexpected transcription worker response: " + pr::diagnostic_text(r);
}

// A device given by index is handled apart: it is not swapped for the CPU, its failures do not set
// the GPU mark, and a transcription on it is not retried.
bool by_index(const ModelSpec& spec) { return std::holds_alternative<pr::DeviceIndex>(spec.device); }

// The engine thread's record of the one open stream. cancel_token is the generation the caller saw
// when it asked for the stream, so a later cancel makes it stale.
struct ActiveStream {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  StreamCallback callback;
  uint64_t stream_id = 0;
  uint64_t cancel_token = 0;
  // Audio the worker still had to work through at its last feed reply; it lengthens the next
  // deadline.
  int64_t pending_ms = 0;
};

// The members belong to the engine thread and need no lock. Whatever other threads read or write
// goes through shared_ under its mutexes or atomics.
class Engine {
public:
  Engine(std::shared_ptr<SupervisorShared> shared) : shared_(std::move(shared)) {}

  void run(Receiver<EngineCommand> commands) {
    while (auto command = commands.recv()) {
      if (auto* feed = std::get_if<cmd::FeedStream>(&*command)) merge_waiting_feeds(commands, *feed);
      std::visit([&](auto& c) { serve(c); }, *command);
    }
    // Reached once recv yields no further command, so the worker does not outlive the loop.
    stop_worker();
  }

private:
  // Feeds that wait behind this one for the same stream are joined into one request, so a
  // worker that falls behind catches up in fewer round trips and the queue cannot keep
  // growing by one request per chunk.
  static void merge_waiting_feeds(Receiver<EngineCommand>& commands, cmd::FeedStream& feed) {
    EngineCommand next;
    auto same_stream = [&](const EngineCommand& c) {
      auto* f = std::get_if<cmd::FeedStream>(&c);
      return f && f->stream_id == feed.stream_id;
    };
    // Samples are appended as they come off the queue, so the joined request carries the same
    // audio: three chunks of 1600 samples become one of 4800. Its deadline is worked out from the
    // joined size.
    while (commands.try_recv_if(same_stream, next)) {
      auto& more = std::get<cmd::FeedStream>(next).samples;
      feed.samples.insert(feed.samples.end(), more.begin(), more.end());
    }
  }

  // False without a worker, which selects the longer CPU deadlines.
  bool gpu_worker() const { return worker_ && worker_->loaded && worker_->loaded->on_gpu; }

  void clear_loaded_info() {
    std::lock_guard lock(shared_->loaded_info_mu);
    shared_->loaded_info.reset();
  }

  // Forgets the stream without a StreamReset, since the whole process goes away. model_ is cleared
  // too, so later requests fail until the next Load.
  void stop_worker() {
    stream_.reset();
    if (worker_) {
      auto start = steady_clock::now();
      // Read now, because the reset below destroys the object.
      uint32_t pid = worker_->pid();
      worker_.reset();
      log::debug(kLogTarget, "Transcription worker (pid {}) stopped in {}ms", pid,
                 duration_cast<milliseconds>(steady_clock::now() - start).count());
    }
    model_.reset();
    clear_loaded_info();
  }

  Result<std::unique_ptr<WorkerProcess>, WorkerError> spawn_worker_with_model(const ModelSpec& spec) {
    // The engine's open would wait forever for a writer on a FIFO put in the model's place (the
    // hub cache is shared with other programs); other kinds of file are the engine's to judge.
    if (auto opened = utils::open_regular_file(spec.path); !opened && opened.error().error_number == 0)
      return fail(WorkerError::reported(fmt::format("the model file `{}` is not a regular file", spec.path)));
    // Either the spec or the supervisor can rule the GPU out. The last argument is the one
    // list_compute_devices sets to true; here it is set only for workers with GPU backends.
    bool cpu_only = spec.cpu_only || !shared_->gpu_allowed;
    auto spawned = spawn_worker(*shared_, cpu_only, !cpu_only);
    if (!spawned) return fail(spawned.error());
    // From here on an early return destroys the worker, so a process whose load failed is not
    // kept.
    auto worker = std::move(*spawned);
    auto frame = pr::encode_request_frame(pr::req::Load{spec.path, spec.backend, spec.device});
    if (!frame) return fail(WorkerError::reported(frame.error()));
    if (!worker->send_frame(std::move(frame.value()))) return fail(worker->describe_death());
    auto got = worker->await_reply(WaitOp::ModelLoad, shared_->deadline(seconds(180)));
    if (!got) return fail(got.error());
    Reply& reply = *got;
    auto* loaded = std::get_if<pr::resp::Loaded>(&reply.response);
    if (!loaded) return fail(WorkerError::reported(unexpected(reply.response)));
    // Kept with the worker so that gpu_worker and note_gpu_failure can tell what it runs on.
    worker->loaded = loaded->info;
    return worker;
  }

  Result<pr::LoadedInfo, EngineError> start_worker_and_load() {
    if (!model_) return fail(EngineError::failed("no transcription model is loaded"));
    auto start = steady_clock::now();
    // A copy, so that a fallback to the CPU leaves the caller's choice in model_. Once the GPU
    // mark is lifted, the next worker start tries the GPU again.
    ModelSpec attempt = *model_;
    if (!attempt.cpu_only && !by_index(attempt) && shared_->gpu_unavailable.load()) {
      log::info(kLogTarget, "Loading the transcription model on CPU: the GPU failed earlier");
      attempt.cpu_only = true;
      // The chosen device key is dropped together with the GPU, as a CPU-only worker is to pick
      // for itself.
      attempt.device = pr::DeviceAuto{};
    }
    auto got = spawn_worker_with_model(attempt);
    if (!got) {
      const WorkerError& e = got.error();
      // Only a crash or timeout counts against the GPU and earns a second try. An error that was
      // reported, such as the one for a model path that is not a regular file, is returned at
      // once.
      if (e.crashed_or_timed_out() && !attempt.cpu_only && shared_->gpu_allowed && !by_index(attempt)) {
        mark_gpu_unavailable(*shared_,
                             fmt::format("a worker for '{}' with GPU backends {}", attempt.path, e.display()));
        log::warn(kLogTarget, "Retrying in a CPU-only worker");
        attempt.cpu_only = true;
        attempt.device = pr::DeviceAuto{};
        got = spawn_worker_with_model(attempt);
      }
    }
    if (!got) return fail(to_engine_error(got.error()));
    auto worker = std::move(*got);
    log::debug(kLogTarget, "Worker (pid {}) spawned and loaded the model in {}ms", worker->pid(),
               duration_cast<milliseconds>(steady_clock::now() - start).count());
    // Copied before the worker is moved into worker_, as the reply still needs it.
    pr::LoadedInfo info = *worker->loaded;
    {
      std::lock_guard lock(shared_->loaded_info_mu);
      // unload() raises unload_requests and clears loaded_info under this same lock, before its
      // command is served. With 3 requested and 2 served, an unload is still waiting in the queue,
      // and publishing the info would show a model that is about to go.
      if (shared_->unload_requests.load() == unloads_served_) shared_->loaded_info = info;
    }
    worker_ = std::move(worker);  // the previous worker, if any, is released here
    return info;
  }

  // Returns nothing on success. A crash, timeout or cancel can remove the worker but leave model_
  // set, and this starts its replacement. If that fails the model is forgotten, so later requests
  // fail at once instead of starting workers again and again.
  std::optional<EngineError> restart_worker_for_loaded_model() {
    if (worker_) return std::nullopt;
    if (!model_) return EngineError::failed("no transcription model is loaded");
    log::info(kLogTarget, "Starting a fresh transcription worker for the loaded model");
    auto got = start_worker_and_load();
    if (!got) {
      model_.reset();
      clear_loaded_info();
      return got.error();
    }
    return std::nullopt;
  }

  // Sends one request that cancel_in_flight can interrupt. The in_flight record decides who acts
  // on the worker: whichever side takes it under the lock knows that the other has not. Needs
  // worker_ to be set, which the callers check first.
  ReplyOrError send_and_await(const pr::Request& request, std::span<const float> samples, nanoseconds timeout,
                              uint64_t token) {
    auto frame = pr::encode_request_frame(request, samples);
    if (!frame) return fail(WorkerError::reported(frame.error()));
    WaitOp op = wait_op_of(request);
    bool queued;
    {
      // Token check, send and record form one step under the lock. As cancel_in_flight raises the
      // generation before it locks, a cancel is either seen here, before anything is sent, or
      // finds the record and kills the child.
      std::lock_guard lock(shared_->in_flight_mu);
      if (shared_->cancel_generation.load() != token) return fail(WorkerError::cancelled());
      queued = worker_->send_frame(std::move(frame.value()));
      shared_->in_flight = SupervisorShared::InFlightRequest{op, worker_->child()};
    }
    // Waits without the lock, as a canceller needs it to reach the record.
    ReplyOrError got = queued ? worker_->await_reply(op, timeout) : ReplyOrError(fail(worker_->describe_death()));
    std::optional<SupervisorShared::InFlightRequest> record;
    {
      std::lock_guard lock(shared_->in_flight_mu);
      record.swap(shared_->in_flight);
    }
    bool unchanged = shared_->cancel_generation.load() == token;
    // Record present and generation unchanged means no cancel came. If the generation moved but
    // the record is still here, the canceller has not taken it and will now find none, so a worker
    // that replied stays usable and only its result is dropped.
    if (record && unchanged) return got;
    if (record && (got || !got.error().crashed_or_timed_out())) return fail(WorkerError::cancelled());
    // A canceller killed this worker (or it died while the cancellation came): never reuse it.
    worker_.reset();
    return fail(WorkerError::cancelled());
  }

  // Asks the worker to drop its stream. A reported error is only logged and the worker kept; after
  // any other error note_gpu_failure discards it, and the next request starts a fresh one.
  void reset_stream() {
    if (!worker_) return;
    auto frame = pr::encode_request_frame(pr::req::StreamReset{});
    if (!frame) {
      log::debug(kLogTarget, "Stream reset: {}", frame.error());
      return;
    }
    ReplyOrError got = worker_->send_frame(std::move(frame.value()))
                           ? worker_->await_reply(WaitOp::StreamReset, shared_->deadline(seconds(30)))
                           : ReplyOrError(fail(worker_->describe_death()));
    if (got) return;
    const WorkerError& e = got.error();
    if (e.kind == WorkerError::Kind::Reported) {
      log::debug(kLogTarget, "Stream reset: {}", e.text);
      return;
    }
    note_gpu_failure("stream reset", e);
  }

  // Discards the worker whatever it ran on, and returns whether that was the GPU, which decides if
  // a timed-out transcription is retried. The info is copied first because it lives in the worker.
  bool note_gpu_failure(const char* operation, const WorkerError& error) {
    std::optional<pr::LoadedInfo> info;
    if (worker_) info = worker_->loaded;
    worker_.reset();
    if (!info || !info->on_gpu) return false;
    // Still true, since the GPU was in use, but without setting the mark.
    if (model_ && by_index(*model_)) return true;
    mark_gpu_unavailable(*shared_, fmt::format("{} during {} on GPU '{}' ({})", error.display(), operation,
                                               info->device, info->backend));
    return true;
  }

  void end_stream_with_reset() {
    if (!stream_) return;
    stream_.reset();
    reset_stream();
  }

  // --- commands ---

  void serve(cmd::Load& c) {
    // Must come before the assignment below, since it clears model_. It also ends the old process
    // before the new one starts, so two models are not held at once.
    stop_worker();
    model_ = c.spec;
    auto got = start_worker_and_load();
    if (!got) model_.reset();
    c.reply.send(std::move(got));
  }

  void serve(cmd::Unload& c) {
    stop_worker();
    // Brings the count level with unload_requests unless more unloads are waiting, so that a later
    // load may publish its info again.
    ++unloads_served_;
    c.reply.send(Ack{});
  }

  void serve(cmd::Transcribe& c) {
    end_stream_with_reset();
    pr::Request request = pr::req::Run{c.options};
    bool retried = false;
    // At most two sends: the first and one retry. The token is checked again each round, so a
    // cancel between them stops the retry.
    for (;;) {
      if (shared_->cancel_generation.load() != c.cancel_token)
        return void(c.reply.send(fail(EngineError::cancelled())));
      if (auto e = restart_worker_for_loaded_model()) return void(c.reply.send(fail(*e)));
      // gpu_worker() is asked after the restart, so a retry that fell back to the CPU gets CPU
      // time: for 60 seconds of audio run_deadline gives 1200 seconds instead of 600.
      auto got = send_and_await(request, c.samples, shared_->deadline(run_deadline(c.samples.size(), gpu_worker())), c.cancel_token);
      if (got) {
        Reply& reply = *got;
        if (auto* t = std::get_if<pr::resp::TranscriptReply>(&reply.response))
          return void(c.reply.send(std::move(t->transcript)));
        return void(c.reply.send(fail(EngineError::failed(unexpected(reply.response)))));
      }
      const WorkerError& error = got.error();
      if (!error.crashed_or_timed_out()) return void(c.reply.send(fail(to_engine_error(error))));
      bool was_gpu = note_gpu_failure("transcription", error);
      bool indexed = model_ && by_index(*model_);
      // A crash is retried once on either kind of worker, a timeout only if the worker was on the
      // GPU. note_gpu_failure has already dropped the worker, so the next round starts a new one,
      // on the CPU if the mark is now set.
      if (retried || indexed || (error.kind == WorkerError::Kind::TimedOut && !was_gpu))
        return void(c.reply.send(fail(to_engine_error(error))));
      log::warn(kLogTarget, "Retrying the transcription in a fresh worker");
      retried = true;
    }
  }

  void serve(cmd::BeginStream& c) {
    end_stream_with_reset();
    if (shared_->cancel_generation.load() != c.cancel_token) return void(c.reply.send(EngineError::cancelled()));
    if (auto e = restart_worker_for_loaded_model()) return void(c.reply.send(*e));
    auto frame = pr::encode_request_frame(pr::req::StreamBegin{c.run, c.stream});
    if (!frame) return void(c.reply.send(EngineError::failed(frame.error())));
    ReplyOrError got = worker_->send_frame(std::move(frame.value()))
                           ? worker_->await_reply(WaitOp::StreamBegin, shared_->deadline(seconds(30)))
                           : ReplyOrError(fail(worker_->describe_death()));
    if (got) {
      Reply& reply = *got;
      if (!std::holds_alternative<pr::resp::Ok>(reply.response))
        return void(c.reply.send(EngineError::failed(unexpected(reply.response))));
      // Stores the caller's token rather than the current generation, so a cancel that came during
      // the wait above makes the first feed stop at its check.
      stream_ = ActiveStream{std::move(c.stop_flag), std::move(c.callback), c.stream_id, c.cancel_token, c.pending_ms};
      return void(c.reply.send(std::nullopt));
    }
    const WorkerError& error = got.error();
    if (error.crashed_or_timed_out()) note_gpu_failure("stream start", error);
    c.reply.send(to_engine_error(error));
  }

  void serve(cmd::FeedStream& c) {
    // A feed has no reply channel, so one that is late, stopped or cancelled is dropped without a
    // word.
    if (!stream_ || stream_->stream_id != c.stream_id || stream_->stop_flag->load() ||
        shared_->cancel_generation.load() != stream_->cancel_token || !worker_)
      return;
    auto timeout = shared_->deadline(stream_deadline(stream_->pending_ms, c.samples.size(), gpu_worker()));
    auto start = steady_clock::now();
    auto got = send_and_await(pr::req::Feed{}, c.samples, timeout, stream_->cancel_token);
    if (got) {
      Reply& reply = *got;
      auto* fed = std::get_if<pr::resp::Fed>(&reply.response);
      if (!fed) {
        log::warn(kLogTarget, "Stream feed failed: {}", unexpected(reply.response));
        return;
      }
      const auto& u = fed->update;
      // The largest of the two backlog measures and zero: with 5000 ms received, 3200 committed
      // and 600 buffered it is 1800 ms.
      stream_->pending_ms = std::max({u.input_received_ms - u.audio_committed_ms, u.buffered_ms, int64_t{0}});
      StreamEvent event{std::move(fed->text), std::max(nanoseconds(0), steady_clock::now() - start), u};
      // The callback runs on the engine thread, where an escaping exception would end the whole
      // process. It is logged instead and the stream stays open.
      try {
        stream_->callback(std::move(event));
      } catch (...) {
        log::error(kLogTarget, "Live transcription callback panicked");
      }
      return;
    }
    const WorkerError& error = got.error();
    // After a reported error the stream stays open for further feeds. A crash or timeout closes
    // it, so later feeds are ignored. A cancel matches neither branch: the stale token already
    // blocks feeds, and the record waits for the finalize or drop that clears it.
    if (error.kind == WorkerError::Kind::Reported) {
      log::warn(kLogTarget, "Stream feed failed: {}", error.text);
    } else if (error.crashed_or_timed_out()) {
      stream_.reset();
      note_gpu_failure("stream feed", error);
    }
  }

  void serve(cmd::FinalizeStream& c) {
    if (shared_->cancel_generation.load() != c.cancel_token) {
      // The id check keeps a stale finalize from resetting a newer stream.
      if (stream_ && stream_->stream_id == c.stream_id) end_stream_with_reset();
      return void(c.reply.send(fail(FinalizeFailure(EngineError::cancelled()))));
    }
    if (!stream_ || stream_->stream_id != c.stream_id) return void(c.reply.send(fail(FinalizeFailure())));
    // Taken out first, so the stream is over however the request ends.
    ActiveStream stream = std::move(*stream_);
    stream_.reset();
    if (!worker_) return void(c.reply.send(fail(FinalizeFailure())));
    // No new samples here, so only the backlog adds to the deadline.
    auto timeout = shared_->deadline(stream_deadline(stream.pending_ms, 0, gpu_worker()));
    auto start = steady_clock::now();
    auto got = send_and_await(pr::req::Finalize{c.want_language}, {}, timeout, c.cancel_token);
    if (got) {
      Reply& reply = *got;
      auto* fin = std::get_if<pr::resp::Finalized>(&reply.response);
      if (!fin) {
        log::error(kLogTarget, "Stream finalize failed: {}", unexpected(reply.response));
        return void(c.reply.send(fail(FinalizeFailure())));
      }
      return void(c.reply.send(StreamFinal{fin->update, std::move(fin->text), std::move(fin->language),
                                           std::max(nanoseconds(0), steady_clock::now() - start)}));
    }
    const WorkerError& error = got.error();
    switch (error.kind) {
      case WorkerError::Kind::Cancelled:
        // The worker may have outlived the cancel and still hold the stream: the request may not
        // have been sent, or its answer was dropped. If the worker is gone, this does nothing.
        reset_stream();
        return void(c.reply.send(fail(FinalizeFailure(EngineError::cancelled()))));
      case WorkerError::Kind::Crashed:
      case WorkerError::Kind::TimedOut: note_gpu_failure("stream finalize", error); break;
      default: log::error(kLogTarget, "Stream finalize failed: {}", error.display()); break;
    }
    c.reply.send(fail(FinalizeFailure()));
  }

  void serve(cmd::DropStream& c) {
    // By the time a drop is served another stream may be open, so it acts only on its own id.
    if (stream_ && stream_->stream_id == c.stream_id) end_stream_with_reset();
  }

  std::shared_ptr<SupervisorShared> shared_;
  std::unique_ptr<WorkerProcess> worker_;
  std::optional<ModelSpec> model_;
  std::optional<ActiveStream> stream_;
  // Compared with the shared unload_requests to tell whether an unload is still waiting.
  uint64_t unloads_served_ = 0;
};

// Sends a command that carries a reply channel and blocks for the answer; gives nothing if the
// command cannot be sent or no answer comes. It must not be called from a stream callback: that
// runs on the engine thread, which would then wait for itself.
template <class T>
std::optional<T> ask(const Sender<EngineCommand>& commands, auto make) {
  auto [tx, rx] = make_channel<T>();
  if (!commands.send(make(std::move(tx)))) return std::nullopt;
  return rx.recv();
}

EngineError thread_gone() { return EngineError::failed("the transcription engine thread has ended"); }

}  // namespace

EngineError to_engine_error(const WorkerError& e) {
  return e.kind == WorkerError::Kind::Cancelled ? EngineError::cancelled() : EngineError::failed(e.display());
}

// Ten times the audio's length on the GPU and twenty on the CPU, at 16000 samples a second, with a
// floor for short clips. 160000 samples are 10 seconds: 100 seconds on the GPU, while the CPU's
// 200 are raised to 300.
nanoseconds run_deadline(size_t samples, bool gpu_worker) {
  double audio = static_cast<double>(samples) / 16000.0;
  return std::max(seconds_d(audio * (gpu_worker ? 10 : 20)), nanoseconds(seconds(gpu_worker ? 60 : 300)));
}

// Counts the backlog at 16 samples a millisecond plus the new samples; a negative backlog counts
// as none. With 10000 ms pending and 32000 new samples that is 12 seconds of audio, so 120 seconds
// on the GPU and 240 on the CPU.
nanoseconds stream_deadline(int64_t pending_ms, size_t new_samples, bool gpu_worker) {
  double pending = static_cast<double>(std::max<int64_t>(pending_ms, 0)) * 16 + static_cast<double>(new_samples);
  return std::max(seconds_d(pending / 16000.0 * (gpu_worker ? 10 : 20)),
                  nanoseconds(seconds(gpu_worker ? 30 : 120)));
}

Result<EngineSupervisor> spawn_engine_thread(bool gpu_allowed, WorkerLaunch launch) {
  auto shared = std::make_shared<SupervisorShared>(gpu_allowed, std::move(launch));
  auto [tx, rx] = make_channel<EngineCommand>();
  try {
    // The thread is detached, so it keeps its own reference to the shared state and may outlast
    // the EngineSupervisor while it finishes.
    std::thread([shared, rx = std::move(rx)]() mutable {
      // Linux allows 15 characters in a thread name and refuses longer ones; this one has exactly
      // 15.
      pthread_setname_np(pthread_self(), "transcribe-engi");
      Engine(shared).run(std::move(rx));
    }).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("failed to start the transcription engine thread: ") + e.what());
  }
  return EngineSupervisor(std::move(tx), std::move(shared));
}

Result<pr::LoadedInfo, EngineError> EngineSupervisor::load(ModelSpec spec) {
  auto got = ask<Result<pr::LoadedInfo, EngineError>>(commands_, [&](auto tx) {
    return EngineCommand(cmd::Load{std::move(spec), std::move(tx)});
  });
  if (!got) return fail(thread_gone());
  return std::move(*got);
}

// Returns without waiting; the receiver gets its Ack once the worker has stopped. loaded_model()
// shows no model from here on, even if the engine is still busy.
Receiver<Ack> EngineSupervisor::unload() {
  auto [tx, rx] = make_channel<Ack>();
  // Counting, clearing and queueing happen under one lock, so a load that is just finishing cannot
  // publish its info in between.
  std::lock_guard lock(shared_->loaded_info_mu);
  shared_->unload_requests.fetch_add(1);
  shared_->loaded_info.reset();
  commands_.send(cmd::Unload{std::move(tx)});
  return std::move(rx);
}

std::optional<pr::LoadedInfo> EngineSupervisor::loaded_model() const {
  std::lock_guard lock(shared_->loaded_info_mu);
  return shared_->loaded_info;
}

Result<pr::Transcript, EngineError> EngineSupervisor::transcribe(std::vector<float> samples, pr::RunOptions options) {
  // Read before the command is queued, so a cancel made while it still waits applies to it too.
  uint64_t token = shared_->cancel_generation.load();
  auto got = ask<Result<pr::Transcript, EngineError>>(commands_, [&](auto tx) {
    return EngineCommand(cmd::Transcribe{std::move(samples), std::move(options), token, std::move(tx)});
  });
  if (!got) return fail(thread_gone());
  return std::move(*got);
}

void EngineSupervisor::cancel_in_flight() {
  // Raised before the lock is taken, which send_and_await relies on. It also makes the tokens of
  // queued transcriptions and of the open stream stale.
  shared_->cancel_generation.fetch_add(1);
  std::lock_guard lock(shared_->in_flight_mu);
  if (auto record = std::move(shared_->in_flight)) {
    // Moving from an optional leaves it holding a value, so this reset is what tells
    // send_and_await that the record was taken.
    shared_->in_flight.reset();
    log::info(kLogTarget, "Cancelling the {} by stopping its worker (pid {})", wait_op_name(record->op),
              record->child->pid());
    record->child->kill();
  }
}

Result<std::unique_ptr<LiveStream>, EngineError> EngineSupervisor::begin_stream(pr::RunOptions run,
                                                                                pr::StreamOptions stream,
                                                                                StreamCallback callback) {
  // Each stream gets a fresh number, so commands left over from an earlier one do not match it.
  uint64_t id = shared_->last_stream_id.fetch_add(1) + 1;
  uint64_t token = shared_->cancel_generation.load();
  // Shared by the LiveStream, which sets it, and the engine thread, which checks it before each
  // feed.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto got = ask<std::optional<EngineError>>(commands_, [&](auto tx) {
    return EngineCommand(
        cmd::BeginStream{std::move(run), std::move(stream), flag, std::move(callback), id, token, 0, std::move(tx)});
  });
  if (!got) return fail(thread_gone());
  if (*got) return fail(**got);
  return std::make_unique<LiveStream>(commands_, flag, id, token);
}

// Returns at once; a feed that fails shows up only in the log.
void LiveStream::feed(std::vector<float> samples) { commands_.send(cmd::FeedStream{std::move(samples), id_}); }

Result<StreamFinal, FinalizeFailure> LiveStream::finalize(bool want_language) {
  // Keeps the destructor from queueing a drop as well. That holds for failures too, since the
  // engine lets go of this stream on each path of its finalize.
  finished_ = true;
  auto got = ask<Result<StreamFinal, FinalizeFailure>>(commands_, [&](auto tx) {
    return EngineCommand(cmd::FinalizeStream{id_, token_, want_language, std::move(tx)});
  });
  if (!got) return fail(FinalizeFailure());
  return std::move(*got);
}

LiveStream::~LiveStream() {
  if (finished_) return;
  // Set before the drop is queued, so feeds still waiting ahead of it are skipped instead of being
  // worked through first.
  stop_flag_->store(true);
  commands_.send(cmd::DropStream{id_});
}

}  // namespace orvak::engine_supervisor::supervisor
