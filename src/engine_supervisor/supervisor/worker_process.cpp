/*
 * Starts a worker process from this same program, talks to it over three pipes, and turns an error
 * reply, a death or a hang into a WorkerError. Detached threads each own one pipe end: one writes
 * queued frames, one decodes replies into a channel, and one keeps recent standard-error lines in
 * a shared tail. A caller queues a frame and then waits in await_reply, where a closed reply
 * channel means the worker is gone and a passed deadline gets it killed. The exit status is
 * recorded once under a lock, so killing and reaping from different threads agree on it.
 */
#include "engine_supervisor/supervisor/worker_process.h"

#include "engine_supervisor/protocol/codec.h"
#include "engine_supervisor/protocol/diagnostic.h"
#include "log/log.h"
#include "utils/own_program.h"
#include "utils/utf8.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

extern char** environ;

namespace orvak::engine_supervisor::supervisor {

using namespace std::chrono;
namespace pr = orvak::engine_supervisor::protocol;

namespace {

constexpr const char* kWorkerTarget = "transcribe_worker";
// Longest standard-error line we keep; a runaway native print must not fill memory or the log.
constexpr size_t kMaxStderrLine = 8 * 1024;

// Zeros are stripped before the point, so 1.5 goes from "1.500000000" to "1.5" and 10 goes from
// "10.000000000" through "10." to "10" without losing its own zero.
std::string trim_number(double v) {
  std::string s = fmt::format("{:.9f}", v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

void name_thread(const char* name) {
  char buf[16];
  // Linux accepts at most 15 bytes plus the terminator and rejects longer names, so the name is
  // cut. strncpy adds no terminator when it fills all 15, hence the next line.
  std::strncpy(buf, name, 15);
  buf[15] = 0;
  pthread_setname_np(pthread_self(), buf);
}

// Takes the raw waitpid status, not an exit code: a raw 256 is reported as "exit code: 1", while a
// raw 9 is a death by signal 9.
std::string exit_detail(int status) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* text = strsignal(sig);
    return fmt::format("killed by signal {} ({})", sig, text ? text : "unknown");
  }
  uint32_t code = static_cast<uint32_t>(WEXITSTATUS(status));
  if (static_cast<int32_t>(code) < 0) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Only the name is lowered, so the wanted words must be lower case. An unknown name yields info
// with known set to false.
log::Level level_of(std::string_view name, bool& known) {
  auto eq = [&](std::string_view want) {
    if (name.size() != want.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(name[i])) != want[i]) return false;
    return true;
  };
  known = true;
  if (eq("error")) return log::Level::error;
  if (eq("warn")) return log::Level::warn;
  if (eq("info")) return log::Level::info;
  if (eq("debug")) return log::Level::debug;
  if (eq("trace")) return log::Level::trace;
  known = false;
  return log::Level::info;
}

// A line of the form \x01, level, tab, source, tab, message is a structured record:
// "\x01WARN\tloader\tslow" is logged at warn as "[loader] slow". Further tabs stay in the message.
// A line missing either tab is logged whole at info.
void log_stderr_line(const std::string& line) {
  if (!line.empty() && line[0] == '\x01') {
    size_t tab1 = line.find('\t', 1);
    // Without the npos check, tab1 + 1 would wrap to 0 and the search would restart at the
    // beginning of the line.
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 != std::string::npos) {
      bool known = false;
      log::Level level = level_of(std::string_view(line).substr(1, tab1 - 1), known);
      log::at(level, kWorkerTarget, "[{}] {}", line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1));
      return;
    }
  }
  log::info(kWorkerTarget, "{}", line);
}

// Runs until the channel closes or a write fails. Closing the descriptor then gives the worker end
// of input, which is how a normal shutdown reaches it.
void input_thread(Receiver<std::vector<uint8_t>> frames, int fd) {
  name_thread("transcribe-worker-in");
  while (auto frame = frames.recv()) {
    if (!pr::write_all(fd, frame->data(), frame->size()).empty()) break;
  }
  frames = Receiver<std::vector<uint8_t>>();  // later send_frame calls see the receiver gone
  close(fd);
}

// End of output, a protocol error and a vanished receiver all leave the loop. Returning releases
// the reply sender, which await_reply sees as a closed channel.
void output_thread(Sender<Reply> replies, int fd) {
  name_thread("transcribe-worker-out");
  pr::FrameReader reader(fd);
  for (;;) {
    pr::FrameReader::Frame<pr::Response> frame;
    try {
      frame = reader.read_response();
    } catch (const std::exception& e) {  // a reply that cannot be held in memory
      log::error(kLogTarget, "Transcription worker protocol error: {}", e.what());
      break;
    }
    if (frame.status == pr::FrameReader::Status::End) break;
    if (frame.status == pr::FrameReader::Status::Error) {
      log::error(kLogTarget, "Transcription worker protocol error: {}", frame.error);
      break;
    }
    if (!replies.send(Reply{std::move(*frame.message), std::move(frame.samples)})) break;
  }
  close(fd);
}

void error_thread(Sender<bool> done, std::shared_ptr<NativeOutputTail> tail, int fd) {
  name_thread("transcribe-worker-err");
  char buf[8192];
  std::string line;
  bool overlong = false;
  auto finish = [&] {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // Native output can hold any bytes, and the length cut can split a multi-byte character, so
    // the text is made valid UTF-8 before it is logged and stored.
    std::string text = utils::utf8::lossy(line);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (overlong) text += " [line cut at 8 KiB]";
    log_stderr_line(text);
    tail->append(std::move(text));
    line.clear();
    overlong = false;
  };
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t start = 0;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      if (buf[i] != '\n') continue;
      // Takes only what still fits: with 8000 bytes held and 500 arriving, 192 are kept, 308 are
      // dropped and the line is marked as cut. The inner min keeps the unsigned subtraction from
      // wrapping.
      size_t take = std::min(i - start, kMaxStderrLine - std::min(line.size(), kMaxStderrLine));
      if (take < i - start) overlong = true;
      line.append(buf + start, take);
      finish();
      start = i + 1;
    }
    // Bytes after the last newline start or extend a line that a later read completes, under the
    // same limit.
    size_t rest = static_cast<size_t>(n) - start;
    size_t take = std::min(rest, kMaxStderrLine - std::min(line.size(), kMaxStderrLine));
    if (take < rest) overlong = true;
    line.append(buf + start, take);
  }
  // The last output before a crash often lacks a newline, so it is flushed here.
  if (!line.empty() || overlong) finish();
  close(fd);
  // Sent only after the last line is in the tail, so describe_death can wait for it and then read
  // complete output.
  done.send(true);
}

// Compares position by position, so the same devices in another order count as a change. Names and
// kinds are not compared.
bool same_devices(const std::vector<pr::DeviceInfo>& a, const std::vector<pr::DeviceInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].key != b[i].key || a[i].index != b[i].index) return false;
  return true;
}

// The new list always replaces the old one; the comparison only decides whether to log. A first
// listing is stored silently.
void store_devices(SupervisorShared& shared, std::vector<pr::DeviceInfo> devices) {
  std::lock_guard lock(shared.devices_mu);
  if (shared.devices && !same_devices(*shared.devices, devices)) {
    std::string list;
    for (size_t i = 0; i < devices.size(); ++i)
      list += fmt::format("{}{} ({})", i ? ", " : "", devices[i].name, devices[i].kind);
    log::info(kLogTarget, "murmex-core compute devices changed: [{}]", list);
  }
  shared.devices = std::move(devices);
}

}  // namespace

// Picks the largest unit that gives at least 1: 1,500,000,000 ns becomes "1.5s" and 250,000,000 ns
// becomes "250ms". Negative durations count as zero and give "0ns".
std::string format_duration(nanoseconds d) {
  if (d.count() < 0) d = nanoseconds(0);
  double ns = static_cast<double>(d.count());
  if (ns >= 1e9) return trim_number(ns / 1e9) + "s";
  if (ns >= 1e6) return trim_number(ns / 1e6) + "ms";
  if (ns >= 1e3) return trim_number(ns / 1e3) + "µs";
  return fmt::format("{}ns", d.count());
}

std::string WorkerError::display() const {
  switch (kind) {
    case Kind::Spawn: return "failed to start transcription worker: " + text;
    case Kind::Reported: return text;
    case Kind::Crashed: return "transcription worker crashed (" + text + ")";
    case Kind::TimedOut: return "transcription worker did not respond within " + format_duration(timeout);
    case Kind::Cancelled: return "cancelled";
  }
  return text;
}

const char* wait_op_name(WaitOp op) {
  // Indexed by the enum value, so the order must match WaitOp.
  static const char* names[] = {"hello", "model load", "transcription", "stream begin",
                                "stream feed", "stream finalize", "stream reset"};
  return names[static_cast<int>(op)];
}

// Relies on the Request alternatives standing in the same order as the WaitOp values; a request
// type inserted in only one of them would shift the names in timeout messages.
WaitOp wait_op_of(const pr::Request& request) { return static_cast<WaitOp>(request.index()); }

void NativeOutputTail::append(std::string line) {
  std::lock_guard lock(mu_);
  // Drops the oldest line once the tail is full, so memory stays bounded however much the worker
  // prints.
  if (lines_.size() == kMaxLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

// Leaves out structured log records, which start with \x01, so crash reports show only raw native
// output. Returns a copy, so callers format it without holding the lock.
std::vector<std::string> NativeOutputTail::native_lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& l : lines_)
    if (l.empty() || l[0] != '\x01') out.push_back(l);
  return out;
}

// True means the frame was queued, not that the worker has read it. False means the input thread
// no longer takes frames.
bool WorkerChild::send_frame(std::vector<uint8_t> frame) {
  std::lock_guard lock(sender_mu_);
  return sender_.send(std::move(frame));
}

// Lets the input thread finish and close the pipe. The sender has its own mutex, so this does not
// wait behind a thread that holds child_mu_ while waiting for the exit.
void WorkerChild::drop_sender() {
  std::lock_guard lock(sender_mu_);
  sender_.reset();
}

void WorkerChild::kill() {
  std::lock_guard lock(child_mu_);
  // Once the process is reaped its pid may be reused, so no signal is sent after a status is
  // stored. This does not reap; a later wait does.
  if (!status_) ::kill(pid_, SIGKILL);
}

// The caller must hold child_mu_. waitpid delivers an exit status only once, so it is cached for
// later callers.
std::optional<int> WorkerChild::poll_locked() {
  if (status_) return status_;
  int status = 0;
  pid_t r;
  do r = waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = status;
  return status_;
}

// Polls every 5 ms, checking before the deadline test, so 0 seconds still gives one check. The
// caller's lock is held throughout, so a kill() from another thread waits its turn.
std::optional<int> WorkerChild::wait_locked(int seconds) {
  auto deadline = steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (auto s = poll_locked()) return s;
    if (steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

std::optional<int> WorkerChild::wait_for_exit(int seconds) {
  std::lock_guard lock(child_mu_);
  return wait_locked(seconds);
}

void WorkerChild::kill_and_reap() {
  std::lock_guard lock(child_mu_);
  if (status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  pid_t r;
  do r = waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  status_ = status;
}

WorkerProcess::~WorkerProcess() {
  // The order matters: end of input first gives the worker two seconds to leave by itself, and
  // only then is it killed and reaped.
  child_->drop_sender();
  if (!child_->wait_for_exit(2)) {
    log::warn(kLogTarget, "Transcription worker (pid {}) did not exit within {}; killing it", pid(),
              format_duration(seconds(2)));
    child_->kill_and_reap();
  }
}

Result<Reply, WorkerError> WorkerProcess::await_reply(WaitOp op, nanoseconds timeout) {
  auto now = steady_clock::now();
  // Adding a huge timeout to the current time would overflow, so such a timeout becomes the latest
  // possible time point.
  auto deadline = timeout >= steady_clock::time_point::max() - now ? steady_clock::time_point::max()
                                                                   : now + duration_cast<steady_clock::duration>(timeout);
  Reply reply;
  switch (replies_.recv_until(deadline, reply)) {
    case RecvStatus::message:
      // An error reply fails the request but leaves the worker running, unlike the timeout path
      // below.
      if (auto* err = std::get_if<pr::resp::Error>(&reply.response))
        return fail(WorkerError::reported(err->message));
      return reply;
    case RecvStatus::closed: return fail(describe_death());
    case RecvStatus::timeout: break;
  }
  child_->kill();
  auto lines = tail_->native_lines();
  log::error(kLogTarget, "Transcription worker (pid {}) did not answer {} within {}; killed it{}", pid(),
             wait_op_name(op), format_duration(timeout),
             lines.empty() ? std::string() : ". Native output before the hang:\n" + join_lines(lines));
  return fail(WorkerError::timed_out(timeout));
}

// Called once the worker's channels have closed. The log gets all kept native lines, while the
// returned error carries only the last, for example "exit code: 1: out of memory".
WorkerError WorkerProcess::describe_death() {
  bool signalled = false;
  // Waits for the error thread so the tail is complete, but for one second at most, since another
  // process holding the pipe open could delay its end.
  stderr_done_.recv_for(seconds(1), signalled);
  std::string detail;
  // A worker closes its output slightly before it can be reaped, so it gets a moment to exit
  // before being treated as stuck.
  if (auto status = child_->wait_for_exit(1)) {
    detail = exit_detail(*status);
  } else {
    child_->kill_and_reap();
    detail = "unresponsive after closing its output; killed";
  }
  auto lines = tail_->native_lines();
  if (lines.empty()) {
    log::error(kLogTarget, "Transcription worker (pid {}) died: {}", pid(), detail);
    return WorkerError::crashed(detail);
  }
  log::error(kLogTarget, "Transcription worker (pid {}) died: {}. Native output before exit:\n{}", pid(), detail,
             join_lines(lines));
  return WorkerError::crashed(detail + ": " + lines.back());
}

std::string current_max_level_name() {
  // Goes from most to least verbose, so the first enabled level is the threshold: with only warn
  // and error enabled, the result is warn.
  for (log::Level l : {log::Level::trace, log::Level::debug, log::Level::info, log::Level::warn, log::Level::error})
    if (log::enabled(kWorkerTarget, l)) return log::level_name(l);
  return "OFF";
}

Result<std::unique_ptr<WorkerProcess>, WorkerError> spawn_worker(SupervisorShared& shared, bool cpu_only,
                                                                 bool list_devices) {
  // The worker is this very program, started through the running file rather than its installed
  // name: an upgrade that replaced the installed file can neither take it away nor mix versions.
  std::filesystem::path exe = shared.launch.executable;
  std::filesystem::path name = exe;
  if (exe.empty()) {
    auto installed = utils::installed_program_path();
    if (!installed) return fail(WorkerError::spawn(installed.error()));
    exe = utils::running_program_file();
    name = *installed;
  }

  std::vector<std::string> args{name.string(), "--transcribe-worker"};
  if (cpu_only) args.push_back("--cpu-only");
  // These pointers refer to the strings in args, which must stay unchanged until posix_spawn
  // returns. The same holds for env and envp.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> extra = shared.launch.env;
  // Set after copying the launch environment, so it overrides an entry of that name there.
  extra["TILVO_TRANSCRIBE_WORKER_LOG"] = current_max_level_name();
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    // Inherited variables that extra replaces are skipped, so the worker does not get two values
    // for one name.
    if (!extra.count(std::string(kv.substr(0, kv.find('='))))) env.emplace_back(kv);
  }
  for (auto& [k, v] : extra) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Index 0 is the read end and 1 the write end. Close-on-exec keeps the originals out of started
  // programs, where a stray write end would hide end of input; the copies made by dup2 do stay
  // open in the worker.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC)) return fail(WorkerError::spawn(std::strerror(errno)));
  if (pipe2(out, O_CLOEXEC)) {
    // Saved first because close may change errno.
    int e = errno;
    close(in[0]), close(in[1]);
    return fail(WorkerError::spawn(std::strerror(e)));
  }
  if (pipe2(err, O_CLOEXEC)) {
    int e = errno;
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    return fail(WorkerError::spawn(std::strerror(e)));
  }
  // Writing to a worker that died must give an error, not end the application.
  signal(SIGPIPE, SIG_IGN);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The worker's ends must be closed here: while this process held a write end of its output, the
  // reading threads would never see the end.
  close(in[0]), close(out[1]), close(err[1]);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) {
    close(in[1]), close(out[0]), close(err[0]);
    return fail(WorkerError::spawn(std::strerror(rc)));
  }

  auto [frame_tx, frame_rx] = make_channel<std::vector<uint8_t>>();
  auto [reply_tx, reply_rx] = make_channel<Reply>();
  auto [done_tx, done_rx] = make_channel<bool>();
  auto child = std::make_shared<WorkerChild>(pid, std::move(frame_tx));
  auto tail = std::make_shared<NativeOutputTail>();
  auto worker = std::make_unique<WorkerProcess>(std::move(reply_rx), std::move(done_rx), child, tail);
  // Each pipe end belongs to its thread once that thread runs; the ends of threads that never
  // started are closed here, so the worker sees its input end and nothing is left open.
  int handed = 0;
  try {
    std::thread(input_thread, std::move(frame_rx), in[1]).detach();
    handed = 1;
    std::thread(output_thread, std::move(reply_tx), out[0]).detach();
    handed = 2;
    std::thread(error_thread, std::move(done_tx), tail, err[0]).detach();
    handed = 3;
  } catch (const std::system_error& e) {
    // If the second thread fails to start, handed is 1: the input end already belongs to its
    // thread, and only the other two are closed here.
    if (handed < 1) close(in[1]);
    if (handed < 2) close(out[0]);
    close(err[0]);
    return fail(WorkerError::spawn(e.what()));  // worker released: its shutdown ends the process
  }
  log::debug(kLogTarget, "Started {}transcription worker (pid {})", cpu_only ? "CPU-only " : "", pid);

  // The worker counts as started only after answering this greeting. Each failed return below
  // releases it, and its destructor ends the process.
  auto frame = pr::encode_request_frame(pr::req::Hello{list_devices});
  if (!frame) return fail(WorkerError::reported(frame.error()));
  if (!worker->send_frame(std::move(frame.value()))) return fail(worker->describe_death());
  auto got = worker->await_reply(WaitOp::Hello, seconds(60));
  if (!got) return fail(got.error());
  Reply& reply = *got;
  auto* hello = std::get_if<pr::resp::Hello>(&reply.response);
  if (!hello)
    return fail(
        WorkerError::reported("unexpected transcription worker response: " + pr::diagnostic_text(reply.response)));
  if (hello->devices) store_devices(shared, std::move(*hello->devices));
  return worker;
}

void mark_gpu_unavailable(SupervisorShared& shared, const std::string& reason) {
  // exchange returns the previous value, so only the first caller logs its reason, even when
  // several threads report a failure together.
  if (!shared.gpu_unavailable.exchange(true)) log::warn(kLogTarget, "Transcription GPU marked unavailable: {}", reason);
}

}  // namespace orvak::engine_supervisor::supervisor
