/*
 * Downloads one URL into a partial file over a single libcurl transfer, then has the result
 * hashed. The answer's head is judged first (status, offset, length); only then is the file
 * opened, and a loop writes out the body that the libcurl callback gathers in memory. Bytes left
 * by a failed or cancelled call are continued by the next call for the same path through a Range
 * request, while an oversized file or an answer from the wrong offset deletes them. Success is
 * reported only through the digest check.
 */
#include "managers/model/download/http_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "log/log.h"
#include "managers/model/download/curl_transfer.h"
#include "managers/model/download/verify.h"

namespace orvak::managers::model::download {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

// Call it right after the failure, before another library call can change errno.
std::string errno_text() { return std::strerror(errno); }

// The result is a view into the caller's text, which must outlive it. A value of blanks alone
// gives an empty view.
std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// The error_code overload does not throw, and a file that is already gone counts as removed.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Owns the descriptor of the partial file, so an early return in the middle of a transfer closes
// it and leaves the written bytes for a later resume.
class PartialFile {
public:
  ~PartialFile() { close(); }
  // Appends to an existing file, or creates (truncates) one when starting from zero.
  Status<> open(const fs::path& p, bool append) {
    // Appending goes without O_CREAT on purpose of the offset: if the file vanished after its size
    // was read, opening fails instead of putting the tail of the download at byte 0 of a new file.
    fd_ = append ? ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)
                 : ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) return fail(errno_text());
    return done;
  }
  Status<> write(std::string_view data) {
    // write() may take only part of the data, so the loop goes on with the rest; an interrupted
    // call is simply repeated.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOSPC || errno == EDQUOT)
          return fail(fmt::format("disk full: cannot write the download ({}); free some space, then try again", errno_text()));
        return fail(errno_text());
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return done;
  }
  // Resetting the descriptor lets the destructor run after an explicit close without closing a
  // number that may belong to another file by then.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

// The body waits here until the download task has written it. Past a bound the transfer is
// paused (libcurl keeps the piece and hands it over again once resumed), so memory stays flat
// however fast the server sends.
constexpr std::size_t kBodyBufferLimit = 1 << 20;

// Shared by the write callback, which fills data and sets paused, and the download loop, which
// empties data and clears paused.
struct BodyBuffer {
  std::string data;
  bool paused = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t n, void* buffer_ptr) {
  auto* buffer = static_cast<BodyBuffer*>(buffer_ptr);
  // The limit is tested before the append, so the buffer can pass 1 MiB by at most one piece. A
  // paused piece has not been consumed and must not be stored here, or it would appear twice.
  if (buffer->data.size() >= kBodyBufferLimit) {
    buffer->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  buffer->data.append(data, size * n);
  return size * n;
}

}  // namespace

std::optional<std::uint64_t> parse_content_range_start(std::string_view value) {
  for (char c : value) {
    if (!(c == '\t' || (c >= ' ' && c <= '~'))) return std::nullopt;
  }
  std::string_view s = trim_ws(value);
  if (s.rfind("bytes", 0) != 0) return std::nullopt;
  s.remove_prefix(5);
  s = trim_ws(s);
  s = trim_ws(s.substr(0, s.find('-')));
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying: with v = 1844674407370955161 a last digit of 5 still
    // gives UINT64_MAX, while a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

Status<> verify_downloaded_file(const fs::path& path, const std::optional<std::string>& expected_sha256,
                                const std::string& model_id, const DownloadEventCallback& on_event,
                                const DownloadContext& ctx) {
  on_event({DownloadEvent::Kind::VerificationStarted, {}});
  if (!ctx.runtime) return fail("SHA256 task panicked: no async runtime to run it on");
  Status<> checked = done;
  try {
    // The task gets copies of its arguments, and get() blocks the caller until the hash is done.
    // An exception from the task arrives here and becomes an ordinary failure.
    checked = ctx.runtime->spawn_blocking([path, expected_sha256, model_id] {
                 return verify_download_sha256(path, expected_sha256, model_id);
               }).get();
  } catch (const std::exception& e) {
    return fail(fmt::format("SHA256 task panicked: {}", e.what()));
  }
  // A failed check returns before the completed event, so listeners that saw the start learn of
  // the failure only through the returned message.
  if (!checked) return checked;
  on_event({DownloadEvent::Kind::VerificationCompleted, {}});
  return done;
}

Result<bool> resumable_http_download(ModelManager& manager, const std::string& model_id, const std::string& url,
                                     const fs::path& partial_path, std::optional<std::uint64_t> expected_size,
                                     const CancelToken& token, const std::optional<std::string>& expected_sha256,
                                     const DownloadContext& ctx) {
  shell::AppHandle& app = manager.app();
  DownloadEventCallback on_event = [&app, model_id](const DownloadEvent& e) {
    switch (e.kind) {
      case DownloadEvent::Kind::Progress: emit_download_progress(app, e.progress); break;
      case DownloadEvent::Kind::VerificationStarted: emit_model_event(app, "model-verification-started", model_id); break;
      case DownloadEvent::Kind::VerificationCompleted:
        emit_model_event(app, "model-verification-completed", model_id);
        break;
    }
  };
  // The false it returns means "not cancelled", which for the caller is a complete and verified
  // file.
  auto verify = [&]() -> Result<bool> {
    if (auto v = verify_downloaded_file(partial_path, expected_sha256, model_id, on_event, ctx); !v) return fail(v.error());
    return false;
  };

  std::uint64_t downloaded = 0;
  {
    std::error_code ec;
    auto n = fs::file_size(partial_path, ec);
    if (!ec) downloaded = n;
  }
  if (expected_size) {
    // More bytes than the file should have cannot be its beginning, so they are dropped. An exact
    // match needs no request, only the hash; an expected size of 0 still goes to the server.
    if (downloaded > *expected_size) {
      remove_quietly(partial_path);
      downloaded = 0;
    } else if (downloaded == *expected_size && *expected_size != 0) {
      log::info(kDownloadLogTarget, "Partial download of {} is already full-size; verifying", model_id);
      return verify();
    }
  }
  if (downloaded > 0) log::info(kDownloadLogTarget, "Resuming download of {} from byte {}", model_id, downloaded);
  else log::info(kDownloadLogTarget, "Starting fresh download of {} from {}", model_id, url);

  Easy easy = make_request(url, ctx.timings);
  if (!easy) return fail("cannot create an HTTP client");
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_buffer);
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
  bool resuming = downloaded > 0;
  if (resuming) {
    headers.reset(curl_slist_append(nullptr, fmt::format("Range: bytes={}-", downloaded).c_str()));
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
  }
  HeadCollector head;
  head.attach(easy.get());
  BodyBuffer buffer;
  std::string& body = buffer.data;
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &buffer);

  CurlMulti multi(token);
  multi.add(easy.get());
  // Declared after the handle, its headers and its buffers, so it is destroyed first: the transfer
  // leaves the multi handle before anything it points to is freed.
  struct Detach {
    CurlMulti& m;
    CURL* e;
    ~Detach() { m.remove(e); }
  } detach{multi, easy.get()};
  std::optional<CURLcode> result;
  auto collect = [&] {
    for (auto& [h, code] : multi.take_finished())
      if (h == easy.get()) result = code;
    return result.has_value();
  };

  // Stops at the final head, without waiting for the whole body. Some body bytes may already lie
  // in the buffer by then; they stay there until the file is open.
  auto wake = multi.run_until([&] { return collect() || head.final_seen(); },
                              steady_clock::now() + ctx.timings.head_timeout);
  if (wake == CurlMulti::Wake::cancelled) return true;
  if (wake == CurlMulti::Wake::timeout)
    return fail(fmt::format("no response within {}s from {}", seconds_text(ctx.timings.head_timeout), url));
  if (!head.final_seen() && result && *result != CURLE_OK) return fail(curl_error_text(*result, error_buffer));

  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  // With 600 bytes kept, 416 means the server has nothing from byte 600 on. If no size is known
  // but a digest is, the file may simply be complete and the hash decides; otherwise it is deleted
  // and the next attempt starts at zero.
  if (resuming && status == 416) {
    if (!expected_size && expected_sha256) return verify();
    remove_quietly(partial_path);
    return fail("server object ends before the expected size (HTTP 416)");
  }
  if (resuming && status >= 200 && status < 300 && status != 206) {
    // The server sent something other than the asked range (the whole file, or a body whose
    // place in the file it does not say): start over from this body.
    remove_quietly(partial_path);
    downloaded = 0;
    resuming = false;
  }
  if (status < 200 || status > 299) return fail(fmt::format("server returned HTTP {}", http_status_text(status)));
  if (resuming && status == 206) {
    std::optional<std::uint64_t> start;
    if (const ResponseHead* last = head.last())
      if (auto v = last->header("content-range")) start = parse_content_range_start(*v);
    // An empty optional never equals a number, so a missing or unreadable Content-Range is refused
    // like a wrong offset. Appending such a body would corrupt the file.
    if (start != downloaded) {
      remove_quietly(partial_path);
      return fail(fmt::format("server returned Content-Range starting at {}, expected {}",
                              start ? fmt::format("Some({})", *start) : std::string("None"), downloaded));
    }
  }
  curl_off_t declared = -1;
  curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  std::optional<std::uint64_t> length;
  if (declared >= 0) length = static_cast<std::uint64_t>(declared);
  // The declared length covers only this answer: 600 bytes kept plus 400 declared must make an
  // expected 1000. A length of -1 means the server gave none, and the test is skipped.
  if (expected_size && length && downloaded + *length != *expected_size)
    return fail(fmt::format("server advertises {} bytes, expected {}", downloaded + *length, *expected_size));
  std::optional<std::uint64_t> total = expected_size;
  if (!total && length) total = downloaded + *length;

  PartialFile file;
  if (auto opened = file.open(partial_path, downloaded > 0); !opened) return fail(opened.error());

  const std::uint64_t report_total = total.value_or(0);
  const std::uint64_t kept = downloaded;
  auto report = [&](std::uint64_t n) {
    on_event({DownloadEvent::Kind::Progress, make_progress(model_id, n, report_total, kept)});
  };
  report(downloaded);
  auto last_report = ctx.now();

  // Buffered bytes are written before the result is looked at, so data that arrived together with
  // the end of the transfer is not lost.
  while (true) {
    if (!body.empty()) {
      if (total && downloaded + body.size() > *total) {
        file.close();
        remove_quietly(partial_path);
        return fail(fmt::format("server sent more than the expected {} bytes", *total));
      }
      if (auto w = file.write(body); !w) return fail(w.error());
      downloaded += body.size();
      body.clear();
      if (buffer.paused) {
        // Cleared before resuming because libcurl may call the write callback from inside
        // curl_easy_pause, which can fill the buffer and pause again at once.
        buffer.paused = false;
        curl_easy_pause(easy.get(), CURLPAUSE_CONT);
      }
      auto now = ctx.now();
      if (now - last_report >= ctx.timings.progress_interval) {
        report(downloaded);
        last_report = now;
      }
      continue;
    }
    if (result) break;
    // Each wait gets a new deadline, so the timeout limits the silence between pieces and not the
    // length of the whole download.
    wake = multi.run_until([&] { return collect() || !body.empty(); },
                           steady_clock::now() + ctx.timings.chunk_timeout);
    if (wake == CurlMulti::Wake::cancelled) {
      file.close();
      return true;
    }
    if (wake == CurlMulti::Wake::timeout)
      return fail(fmt::format("transfer stalled: no data for {}s", seconds_text(ctx.timings.chunk_timeout)));
  }
  // A transfer error keeps the partial file, so the next attempt can resume behind the last byte
  // written.
  if (*result != CURLE_OK) return fail(curl_error_text(*result, error_buffer));
  file.close();
  report(downloaded);
  // Compares the size on disk rather than the counter. When neither the caller nor the server gave
  // a size, only the digest check follows.
  if (total) {
    std::error_code ec;
    auto on_disk = fs::file_size(partial_path, ec);
    if (ec) return fail(ec.message());
    if (on_disk != *total) {
      remove_quietly(partial_path);
      return fail(fmt::format("download incomplete: expected {} bytes, got {}", *total, on_disk));
    }
  }
  return verify();
}

}  // namespace orvak::managers::model::download
