/*
 * Fetches a file of a hub repository into the local Hugging Face cache. A header-only request
 * yields commit, entity tag, size and final URL; the tag names the blob, its lock and its partial
 * files. The data is then fetched as parallel ranges into a file sized in advance, while a map
 * beside it records which ranges are complete or begun. Preparing, fetching and verifying a
 * partial must run in that order and hand over through those two files on disk, so an interrupted
 * download can go on in a later run. hub_download_file runs them under the blob's lock, then adds
 * the snapshot entry and the ref.
 */
#include "managers/model/download/hub_client.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <list>
#include <set>
#include <sstream>

#include "log/log.h"
#include "managers/model/download/curl_transfer.h"
#include "managers/model/download/download_state.h"
#include "managers/model/download/http_download.h"
#include "managers/model/download/verify.h"
#include "managers/model/hf_cache.h"
#include "managers/model/hub_ranges.h"
#include "utils/atomic_file.h"
#include "utils/private_files.h"
#include "utils/safe_path.h"

namespace orvak::managers::model::download {

namespace fs = std::filesystem;
using std::chrono::steady_clock;
using Kind = HubError::Kind;

namespace {

constexpr const char* kPublicEndpoint = "https://huggingface.co";

Failure<HubError> hub_fail(Kind kind, std::string details) { return fail(HubError{kind, std::move(details)}); }

std::string errno_text() { return std::strerror(errno); }

// An exhausted quota counts as a full disk, since freeing space helps in both cases.
bool is_disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

std::string disk_full_text(const fs::path& where, std::uint64_t bytes, int err) {
  return fmt::format("not enough free space for {} bytes in {} ({}); free some space there, then try again", bytes,
                     where.string(), std::strerror(err));
}

// libcurl's failures that mean no server answered at all.
bool is_unreachable(CURLcode code) {
  return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT ||
         code == CURLE_OPERATION_TIMEDOUT;
}

std::string unreachable_text(const std::string& endpoint, const std::string& why) {
  return fmt::format("{} did not answer ({}); check the internet connection (and HF_ENDPOINT, when set), then try again",
                     endpoint, why);
}

// Accepts both letter cases and refuses an empty string, for which all_of alone would be true.
bool is_hex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Stricter than a safe path component: only ASCII letters, digits, '.', '_' and '-' pass, so a
// name taken from a server header can be joined with suffixes such as ".lock".
bool is_plain_name(std::string_view s) {
  return utils::is_safe_path_component(s) && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
                  c == '-';
         });
}

// Owns a descriptor and closes it at the end of its scope. Copying is deleted because two owners
// would close the same number twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

using Metadata = HubFileMetadata;

// Asks for the headers alone and turns them into metadata that later steps can use as path parts.
// The parameter what is the sentence shown when the hub answers 401 or 404.
Result<Metadata, HubError> fetch_metadata(const HubClientConfig& config, const std::string& url, const std::string& what,
                                          CancelToken& token) {
  Easy easy = make_request(url, config.timings);
  if (!easy) return hub_fail(Kind::Request, "cannot create an HTTP client");
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
  HeadCollector head;
  head.attach(easy.get());
  CurlMulti multi(token);
  multi.add(easy.get());
  std::optional<CURLcode> result;
  auto wake = multi.run_until(
      [&] {
        // Only one handle was added, so whatever finished is this request.
        for (auto& [h, code] : multi.take_finished()) result = code;
        return result.has_value();
      },
      steady_clock::now() + config.timings.head_timeout);
  // Taken out before the results are judged, so each return below leaves no handle attached.
  multi.remove(easy.get());
  if (wake == CurlMulti::Wake::cancelled) return hub_fail(Kind::Cancelled, "");
  if (wake == CurlMulti::Wake::timeout)
    return hub_fail(Kind::Unreachable,
                    unreachable_text(config.endpoint, fmt::format("no response within {}s from {}",
                                                                  seconds_text(config.timings.head_timeout), url)));
  if (*result != CURLE_OK) {
    std::string why = curl_error_text(*result, error_buffer);
    if (is_unreachable(*result)) return hub_fail(Kind::Unreachable, unreachable_text(config.endpoint, why));
    return hub_fail(Kind::Request, why);
  }
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  // The hub answers 401 for a repository it does not show (absent or private) and 404 for a
  // file or revision it does not have.
  if (status == 404 || status == 401)
    return hub_fail(Kind::NotFound, fmt::format("{} (HTTP {} from {})", what, http_status_text(status), config.endpoint));
  if (status < 200 || status > 299)
    return hub_fail(Kind::Status, fmt::format("HTTP {} for {}", http_status_text(status), url));

  Metadata md;
  std::optional<std::string> commit, etag, size;
  // A followed redirect leaves several heads. The first one that carries a hub header wins,
  // whichever answer it was in. The plain ETag and Content-Length are read only from the last
  // answer, because on a redirect they would describe the redirect itself.
  for (const auto& r : head.responses()) {
    if (!commit) commit = r.header("x-repo-commit");
    if (!etag) etag = r.header("x-linked-etag");
    if (!size) size = r.header("x-linked-size");
  }
  if (const ResponseHead* last = head.last()) {
    if (!etag) etag = last->header("etag");
    if (!size) size = last->header("content-length");
  }
  if (!commit) return hub_fail(Kind::Metadata, "the hub sent no commit hash (X-Repo-Commit)");
  if (!etag) return hub_fail(Kind::Metadata, "the hub sent no entity tag (ETag)");
  if (!size) return hub_fail(Kind::Metadata, "the hub sent no file size");
  std::string tag;
  // A weak tag ("W/" before the quotes) names the same content.
  std::string_view raw = *etag;
  // Leaves the bare tag: W/"abc" and "abc" both become abc.
  if (raw.rfind("W/", 0) == 0) raw.remove_prefix(2);
  for (char c : raw)
    if (c != '"') tag += c;
  // The tag becomes a file name under blobs and the commit a folder name under snapshots, so both
  // are checked before a path is built from them.
  if (!is_plain_name(tag)) return hub_fail(Kind::UnsafeName, fmt::format("the entity tag \"{}\" is not a plain file name", *etag));
  if (!is_hex(*commit)) return hub_fail(Kind::UnsafeName, fmt::format("the commit \"{}\" is not a hexadecimal hash", *commit));
  std::uint64_t n = 0;
  // At most 19 digits, and the largest such number, 9999999999999999999, fits into 64 bits. stoull
  // therefore cannot throw here, neither for a stray character nor for overflow.
  if (size->empty() || !std::all_of(size->begin(), size->end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      size->size() > 19)
    return hub_fail(Kind::Metadata, fmt::format("the file size \"{}\" is not a number", *size));
  n = std::stoull(*size);
  char* effective = nullptr;
  // The address after redirects, to which the range requests go directly. libcurl owns the
  // returned text, so it is copied into md before the handle is freed.
  curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
  md.commit = *commit;
  md.etag = tag;
  md.size = n;
  md.url = effective ? effective : url;
  return md;
}

// Waits for the blob's lock, looking every 50 ms; cancelling ends the wait at once.
Result<int, HubError> lock_blob(const fs::path& lock_path, const HubClientConfig& config, CancelToken& token) {
  // The lock belongs to this open descriptor: the caller gets it on success and releases the lock
  // by closing it. The lock file itself stays on disk.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return hub_fail(Kind::Lock, fmt::format("cannot open {}: {}", lock_path.string(), errno_text()));
  auto deadline = steady_clock::now() + config.timings.blob_lock_wait;
  while (true) {
    // A blocking flock would not notice a cancel or the deadline, so the call returns at once and
    // the loop does the waiting. The first try comes before the deadline test, so a wait of zero
    // still takes a free lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      // Saved before close, which may change errno.
      std::string text = errno_text();
      ::close(fd);
      return hub_fail(Kind::Lock, fmt::format("cannot lock {}: {}", lock_path.string(), text));
    }
    if (steady_clock::now() >= deadline) {
      ::close(fd);
      return hub_fail(Kind::Lock, fmt::format("another download holds {} (waited {}s)", lock_path.string(),
                                              seconds_text(config.timings.blob_lock_wait)));
    }
    if (token.wait_for(std::chrono::milliseconds(50))) {
      ::close(fd);
      return hub_fail(Kind::Cancelled, "");
    }
  }
}

using RangeMap = managers::model::HubRangeMap;

// The state of one range request, used by libcurl's callbacks through its address; it must not
// move while the request runs. start already lies behind bytes kept from an earlier transfer, and
// received counts only what this request wrote. In range 2 of chunk size 100 with 30 bytes kept,
// start is 230 and length 70.
struct RangeTask {
  std::uint64_t index = 0;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t received = 0;
  int fd = -1;
  HfProgressReporter* reporter = nullptr;
  Easy easy{nullptr, curl_easy_cleanup};
  HeadCollector head;
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers{nullptr, curl_slist_free_all};
  char error_buffer[CURL_ERROR_SIZE] = {0};
  std::string error;  // set by the write callback when the answer does not fit
  bool disk_full = false;
  bool checked = false;

  // The answer must be the asked range: 206 starting at our start.
  bool check_answer() {
    // The head is judged once and error keeps the verdict. on_body asks before it writes the first
    // piece, and fetch_ranges asks again at the end for an answer that had no body.
    if (checked) return error.empty();
    checked = true;
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // A plain 200 would carry the file from byte 0, and its bytes would land at the wrong place in
    // the blob.
    if (status != 206) {
      error = fmt::format("range {}-{} answered with HTTP {}", start, start + length - 1, http_status_text(status));
      return false;
    }
    std::optional<std::uint64_t> got;
    if (const ResponseHead* last = head.last())
      if (auto v = last->header("content-range")) got = parse_content_range_start(*v);
    if (got != start) {
      error = fmt::format("range {}-{} answered from {}", start, start + length - 1,
                          got ? std::to_string(*got) : std::string("an unknown offset"));
      return false;
    }
    return true;
  }

  // Returning 0 for a piece that holds bytes makes libcurl abort the transfer. It then reports
  // just a write error, so the real reason is left in error for fetch_ranges.
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self_ptr) {
    auto* self = static_cast<RangeTask*>(self_ptr);
    std::size_t len = size * n;
    if (!self->check_answer()) return 0;
    // Refused before anything is written, because the excess would run into the next range, which
    // another request may be filling.
    if (self->received + len > self->length) {
      self->error = fmt::format("range {}-{} sent more than {} bytes", self->start, self->start + self->length - 1, self->length);
      return 0;
    }
    std::size_t off = 0;
    while (off < len) {
      // All tasks share one descriptor. pwrite names its own offset and leaves the file position
      // alone, so their writes do not disturb each other.
      ssize_t w = ::pwrite(self->fd, data + off, len - off, static_cast<off_t>(self->start + self->received + off));
      if (w < 0) {
        if (errno == EINTR) continue;
        self->disk_full = is_disk_full(errno);
        self->error = fmt::format("cannot write the blob: {}", errno_text());
        return 0;
      }
      off += static_cast<std::size_t>(w);
    }
    // Raised only after the whole piece is written, so the map saved from this count never claims
    // bytes that a failed write left out.
    self->received += len;
    self->reporter->update(len);
    return len;
  }
};

Status<HubError> write_map(const fs::path& p, const RangeMap& map, int data_fd) {
  // The data first, so the map never names bytes that a crash could lose. A full disk is
  // said as such, as it is for the blob itself.
  if (::fdatasync(data_fd) != 0) {
    // Kept in a variable because the calls that build the message may change errno.
    const int err = errno;
    const std::string text = fmt::format("cannot flush the blob: {}", std::strerror(err));
    if (is_disk_full(err)) return hub_fail(Kind::DiskFull, text + "; free some space, then try again");
    return hub_fail(Kind::Io, text);
  }
  utils::AtomicWriteOptions options;
  options.file_mode = utils::following_umask(0644);
  if (auto w = utils::write_file_atomically(p, map.text(), options); !w) {
    if (is_disk_full(w.error().error_number))
      return hub_fail(Kind::DiskFull, w.error().text() + "; free some space, then try again");
    return hub_fail(Kind::Io, w.error().text());
  }
  return done;
}

// Runs up to max_in_flight requests at once and starts another whenever one completes. The first
// failure ends them all, after the progress of the open ranges has been saved. The map is changed
// in place and written to map_path as ranges complete.
Status<HubError> fetch_ranges(const HubClientConfig& config, const Metadata& md, int fd, RangeMap& map,
                              const fs::path& map_path, HfProgressReporter& reporter, CancelToken& token) {
  const std::uint64_t chunk = map.chunk;
  // Rounds up: 250 bytes in chunks of 100 give (250 + 99) / 100 = 3 ranges, the last one shorter.
  // An empty file gives 0, and the main loop does not run.
  const std::uint64_t count = chunk == 0 ? 0 : (md.size + chunk - 1) / chunk;
  std::vector<std::uint64_t> pending;
  for (std::uint64_t i = 0; i < count; ++i)
    if (!map.done.count(i)) pending.push_back(i);
  std::reverse(pending.begin(), pending.end());  // taken from the back, lowest first

  CurlMulti multi(token);
  // A list, because libcurl holds the addresses of the tasks' fields and list elements stay in
  // place when others are added or erased.
  std::list<RangeTask> in_flight;
  // Declared last, so on every return the handles leave the multi handle before the tasks that own
  // them are destroyed.
  struct Detach {
    CurlMulti& m;
    std::list<RangeTask>& tasks;
    ~Detach() {
      for (auto& t : tasks) m.remove(t.easy.get());
    }
  } detach{multi, in_flight};
  // With a limit of zero no range would ever start while pending stayed full, and the loop would
  // not end.
  std::size_t limit = std::max<std::size_t>(1, config.max_in_flight);

  // The bytes the ranges in flight have written are kept in the map as the transfer goes (at
  // most once per save interval) and when it ends early: the next transfer, after a failure or
  // a crash alike, asks for each range from its first missing byte.
  auto keep_progress = [&] {
    bool changed = false;
    for (const auto& t : in_flight) {
      // Counts from the start of the range, including bytes of earlier transfers: index 2, chunk
      // 100, start 230 and 15 received give 230 - 200 + 15 = 45.
      std::uint64_t from_range_start = t.start - t.index * chunk + t.received;
      auto kept = map.part.find(t.index);
      // Skips ranges with nothing new to record. A range whose bytes are all there is skipped too,
      // since only the checks at its completion may enter it as done.
      if (t.received > 0 && from_range_start < map.range_length(t.index) &&
          (kept == map.part.end() || kept->second != from_range_start)) {
        map.part[t.index] = from_range_start;
        changed = true;
      }
    }
    if (!changed) return;
    // The transfer ends either way; what cannot be kept is fetched again next time.
    if (auto w = write_map(map_path, map, fd); !w)
      log::warn(kDownloadLogTarget, "Could not keep the progress of {}: {}", map_path.string(), w.error().text());
  };
  // For exits that can leave ranges half fetched: the progress goes to disk first, then the
  // original reason is returned, even if saving failed.
  auto ended = [&](Status<HubError> why) {
    keep_progress();
    return why;
  };
  // At least 1 ms, since an interval of zero would make every wait below end at once and turn the
  // loop into a busy one.
  const auto save_interval = std::max(config.timings.range_save_interval, std::chrono::milliseconds(1));
  auto next_save = steady_clock::now() + save_interval;

  while (!pending.empty() || !in_flight.empty()) {
    while (in_flight.size() < limit && !pending.empty()) {
      std::uint64_t i = pending.back();
      pending.pop_back();
      RangeTask& t = in_flight.emplace_back();
      t.index = i;
      // Continues a begun range behind its kept bytes. Only unfinished positions are stored in
      // part, so the remaining length is not zero and the Range header stays valid.
      std::uint64_t kept = map.part.count(i) ? map.part[i] : 0;
      t.start = i * chunk + kept;
      t.length = map.range_length(i) - kept;
      t.fd = fd;
      t.reporter = &reporter;
      t.easy = make_request(md.url, config.timings);
      if (!t.easy) return hub_fail(Kind::Request, "cannot create an HTTP client");
      curl_easy_setopt(t.easy.get(), CURLOPT_ERRORBUFFER, t.error_buffer);
      t.headers.reset(curl_slist_append(nullptr, fmt::format("Range: bytes={}-{}", t.start, t.start + t.length - 1).c_str()));
      curl_easy_setopt(t.easy.get(), CURLOPT_HTTPHEADER, t.headers.get());
      t.head.attach(t.easy.get());
      curl_easy_setopt(t.easy.get(), CURLOPT_WRITEFUNCTION, &RangeTask::on_body);
      curl_easy_setopt(t.easy.get(), CURLOPT_WRITEDATA, &t);
      multi.add(t.easy.get());
    }
    std::vector<std::pair<CURL*, CURLcode>> finished;
    // Wakes when a request finishes or the next save is due. Reaching next_save is therefore no
    // failure here, unlike in the metadata request.
    auto wake = multi.run_until(
        [&] {
          auto f = multi.take_finished();
          finished.insert(finished.end(), f.begin(), f.end());
          return !finished.empty();
        },
        next_save);
    if (wake == CurlMulti::Wake::cancelled) return ended(hub_fail(Kind::Cancelled, ""));
    if (steady_clock::now() >= next_save) {
      keep_progress();
      next_save = steady_clock::now() + save_interval;
    }
    for (auto& [handle, code] : finished) {
      auto it = std::find_if(in_flight.begin(), in_flight.end(), [h = handle](const RangeTask& t) { return t.easy.get() == h; });
      if (it == in_flight.end()) continue;
      RangeTask& t = *it;
      // The task's own reason comes first because it is more exact than libcurl's write error.
      // After it come the transfer error, the unchecked head of an answer without a body, and a
      // body that ended too early.
      std::string error = t.error;
      if (error.empty() && code != CURLE_OK) error = curl_error_text(code, t.error_buffer);
      if (error.empty() && !t.check_answer()) error = t.error;
      if (error.empty() && t.received != t.length)
        error = fmt::format("range {}-{} ended after {} of {} bytes", t.start, t.start + t.length - 1, t.received, t.length);
      if (t.disk_full) return ended(hub_fail(Kind::DiskFull, fmt::format("{}; free some space, then try again", t.error)));
      if (!error.empty()) return ended(hub_fail(Kind::Range, error));
      // The index must be used before the erase below, which destroys the task that t refers to.
      // Moving the range from part to done and saving the map at once means a later run will not
      // ask for it again.
      map.done.insert(t.index);
      map.part.erase(t.index);
      multi.remove(t.easy.get());
      in_flight.erase(it);
      if (auto w = write_map(map_path, map, fd); !w) return ended(w);
    }
  }
  return done;
}

}  // namespace

std::string HubError::text() const {
  switch (kind) {
    case Kind::Cancelled: return "Download cancelled";
    case Kind::Request: return "request error: " + details;
    case Kind::Status: return "HTTP status error: " + details;
    case Kind::Metadata: return "invalid metadata: " + details;
    case Kind::UnsafeName: return "unsafe name: " + details;
    case Kind::Lock: return "lock error: " + details;
    case Kind::Io: return "I/O error: " + details;
    case Kind::Range: return "range error: " + details;
    case Kind::Checksum: return "checksum mismatch: " + details;
    case Kind::Unreachable: return "no host reachable: " + details;
    case Kind::NotFound: return "not found on the hub: " + details;
    case Kind::DiskFull: return "disk full: " + details;
  }
  return details;
}

// Works on bytes, so each byte of a UTF-8 character is escaped by itself. "a b/c" becomes
// "a%20b/c" when slashes are kept and "a%20b%2Fc" otherwise.
std::string percent_encode(std::string_view s, bool keep_slash) {
  std::string out;
  for (unsigned char c : s) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || (keep_slash && c == '/');
    if (unreserved) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

Result<HubClientConfig> hub_client_from_env(std::size_t streams, const DownloadContext& ctx) {
  auto roots = hf_cache_roots();
  if (roots.empty()) return fail("cannot find the Hugging Face cache folder: set HF_HOME or HOME");
  HubClientConfig config;
  // Downloads go into the first root of the list; the others are not used here.
  config.cache_root = roots.front();
  const char* endpoint = std::getenv("HF_ENDPOINT");
  // An empty HF_ENDPOINT counts as unset. Trailing slashes are then cut because the URL is built
  // with its own '/' after the endpoint.
  config.endpoint = endpoint && *endpoint ? endpoint : kPublicEndpoint;
  while (!config.endpoint.empty() && config.endpoint.back() == '/') config.endpoint.pop_back();
  config.max_in_flight = streams;
  config.timings = ctx.timings;
  config.runtime = ctx.runtime;
  return config;
}

// Checks all three names before any request is sent, since they end up in the URL and, in
// hub_download_file, in cache paths too.
Result<HubFileMetadata, HubError> hub_file_metadata(const HubClientConfig& config, const std::string& repo_id,
                                                    const std::string& revision, const std::string& file,
                                                    CancelToken& token) {
  if (token.is_cancelled()) return hub_fail(Kind::Cancelled, "");
  // One slash at most, for owner/name. The hub's cache joins these parts with "--" in its folder
  // names, so an id that contains it could stand for another repository's folder.
  if (!utils::is_safe_relative_path(repo_id) || std::count(repo_id.begin(), repo_id.end(), '/') > 1 ||
      repo_id.find("--") != std::string::npos)
    return hub_fail(Kind::UnsafeName, fmt::format("the repository id \"{}\" is not owner/name", repo_id));
  if (!utils::is_safe_relative_path(revision))
    return hub_fail(Kind::UnsafeName, fmt::format("the revision \"{}\" is not a safe relative path", revision));
  if (!utils::is_safe_relative_path(file))
    return hub_fail(Kind::UnsafeName, fmt::format("the file name \"{}\" is not a safe relative path", file));
  // The revision is a single segment of the URL, so its slashes are escaped: refs/pr/1 becomes
  // refs%2Fpr%2F1. The slashes of a file's path remain.
  std::string url = fmt::format("{}/{}/resolve/{}/{}", config.endpoint, percent_encode(repo_id, true),
                                percent_encode(revision, false), percent_encode(file, true));
  return fetch_metadata(config, url, fmt::format("{} is not in {} at revision {}", file, repo_id, revision), token);
}

// The tag's length tells the digest: 64 hex digits for SHA-256, 40 for a git blob hash. For
// anything else hub_verify_partial has no value to compare with and returns without hashing.
HubDigest hub_digest_of(const HubFileMetadata& md) {
  if (!is_hex(md.etag)) return HubDigest::none;
  if (md.etag.size() == 64) return HubDigest::sha256;
  if (md.etag.size() == 40) return HubDigest::git_blob_sha1;
  return HubDigest::none;
}

// Makes the data file and its map ready for hub_fetch_partial and returns how many bytes an
// earlier transfer already left, 0 for a new one. The caller passes that number to the reporter as
// its starting point.
Result<std::uint64_t, HubError> hub_prepare_partial(const HubClientConfig& config, const HubFileMetadata& md,
                                                    const HubPartial& partial) {
  std::error_code ec;
  RangeMap map;
  map.size = md.size;
  // Never zero, because the number of ranges is found by dividing by it.
  map.chunk = std::max<std::uint64_t>(1, config.chunk_size);
  bool resume = fs::exists(partial.data, ec);
  // Old data is worth keeping only with a map that can be read for this size and chunk. Without
  // one nothing tells which bytes are real, so the file is truncated below.
  if (resume) {
    if (auto kept = RangeMap::read(partial.ranges, map.size, map.chunk)) map = *kept;
    else resume = false;
  }
  Fd fd(::open(partial.data.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (resume ? 0 : O_TRUNC), 0644));
  if (fd.fd < 0) return hub_fail(Kind::Io, fmt::format("cannot open {}: {}", partial.data.string(), errno_text()));
  // Gives the file its full length at once, so ranges can be written in any order. Its length
  // therefore says nothing about progress; only the map does.
  if (::ftruncate(fd.fd, static_cast<off_t>(md.size)) != 0) {
    int err = errno;
    if (is_disk_full(err)) return hub_fail(Kind::DiskFull, disk_full_text(partial.data.parent_path(), md.size, err));
    return hub_fail(Kind::Io, fmt::format("cannot size {}: {}", partial.data.string(), std::strerror(err)));
  }
  // Reserving the space first finds a full disk before any byte is fetched; a file system
  // that cannot reserve just goes on. The data of an earlier transfer and its map stay: once
  // space is freed, the next download goes on from them.
  if (md.size > 0 && ::fallocate(fd.fd, 0, 0, static_cast<off_t>(md.size)) != 0 && is_disk_full(errno)) {
    std::string text = disk_full_text(partial.data.parent_path(), md.size, errno);
    if (!resume) {
      fs::remove(partial.data, ec);
      fs::remove(partial.ranges, ec);
    }
    return hub_fail(Kind::DiskFull, text);
  }
  // A new map is stored before any range is fetched, so hub_fetch_partial finds one that matches
  // the data file. A resumed download keeps the map it has.
  if (!resume) {
    map.file = partial.file;
    if (auto w = write_map(partial.ranges, map, fd.fd); !w) return fail(w.error());
  }
  return map.bytes_done();
}

// Expects hub_prepare_partial to have run: the data file is opened without O_CREAT. The same chunk
// size must be configured as well, or the stored map does not fit.
Status<HubError> hub_fetch_partial(const HubClientConfig& config, const HubFileMetadata& md, const HubPartial& partial,
                                   HfProgressReporter& reporter, CancelToken& token) {
  RangeMap map;
  map.size = md.size;
  map.chunk = std::max<std::uint64_t>(1, config.chunk_size);
  // If the map cannot be read, the empty one stays in use and all ranges are fetched again over
  // the existing data.
  if (auto kept = RangeMap::read(partial.ranges, map.size, map.chunk)) map = *kept;
  Fd fd(::open(partial.data.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.fd < 0) return hub_fail(Kind::Io, fmt::format("cannot open {}: {}", partial.data.string(), errno_text()));
  if (auto fetched = fetch_ranges(config, md, fd.fd, map, partial.ranges, reporter, token); !fetched) return fetched;
  // Flushes the finished data before the caller goes on to verify it and move it into place.
  if (::fsync(fd.fd) != 0) return hub_fail(Kind::Io, fmt::format("cannot flush {}: {}", partial.data.string(), errno_text()));
  return done;
}

// Hashes the whole file on the blocking pool and waits for the result. Only a real mismatch
// deletes the partial; a missing runtime, a failed task or an unreadable file leaves it for
// another try.
Status<HubError> hub_verify_partial(const HubClientConfig& config, const HubFileMetadata& md, const HubPartial& partial,
                                    const std::string& name) {
  const HubDigest kind = hub_digest_of(md);
  if (kind == HubDigest::none) return done;
  if (!config.runtime) return hub_fail(Kind::Checksum, "no async runtime to hash the blob on");
  Result<std::string> digest = fail(std::string());
  fs::path data = partial.data;
  try {
    digest = config.runtime
                 ->spawn_blocking([data, kind] {
                   return kind == HubDigest::sha256 ? sha256_file_hex(data) : git_blob_sha1_file_hex(data);
                 })
                 .get();
  } catch (const std::exception& e) {
    return hub_fail(Kind::Checksum, fmt::format("the hashing task failed: {}", e.what()));
  }
  if (!digest) return hub_fail(Kind::Io, fmt::format("cannot read {}: {}", data.string(), digest.error()));
  std::string expected = md.etag;
  // is_hex lets capitals through, so the tag is lowered before the text comparison.
  std::transform(expected.begin(), expected.end(), expected.begin(), [](unsigned char c) { return std::tolower(c); });
  if (*digest != expected) {
    std::error_code ec;
    // The map goes together with the data. If it stayed, its ranges would still count as done, and
    // the next download would not fetch them again.
    fs::remove(partial.data, ec);
    fs::remove(partial.ranges, ec);
    const char* what = kind == HubDigest::sha256 ? "SHA-256" : "git blob hash";
    return hub_fail(Kind::Checksum, fmt::format("the downloaded data of {} has {} {}, the hub announced {}; it was "
                                                "deleted, try again",
                                                name, what, *digest, md.etag));
  }
  return done;
}

// Returns the path of the file in the snapshot of the commit that the revision stands for. The
// metadata must come first, because the entity tag names the blob and its lock.
Result<fs::path, HubError> hub_download_file(const HubClientConfig& config, const std::string& repo_id,
                                             const std::string& revision, const std::string& file,
                                             HfProgressReporter reporter, CancelToken token) {
  auto md = hub_file_metadata(config, repo_id, revision, file, token);
  if (!md) return fail(md.error());

  fs::path repo = config.cache_root / hf_repo_folder_name(repo_id);
  fs::path blobs = repo / "blobs";
  std::error_code ec;
  fs::create_directories(blobs, ec);
  if (ec) return hub_fail(Kind::Io, fmt::format("cannot create {}: {}", blobs.string(), ec.message()));
  auto lock = lock_blob(blobs / (md->etag + ".lock"), config, token);
  if (!lock) return fail(lock.error());
  // Holds the lock until the function returns, so the snapshot entry and the ref are written under
  // it too.
  Fd lock_fd(*lock);

  fs::path blob = blobs / md->etag;
  // Named by the entity tag, so only a download of the same content resumes it. It lies in the
  // blobs folder itself, which keeps the final rename within one folder.
  const HubPartial partial{blobs / (md->etag + ".orvak-partial"), blobs / (md->etag + ".orvak-ranges"), file};
  std::error_code size_ec;
  // Looked up only after the lock is held: another download may have installed the blob during the
  // wait. A blob of the wrong size is fetched anew and replaced by the rename.
  bool have_blob = fs::is_regular_file(blob, ec) && fs::file_size(blob, size_ec) == md->size && !size_ec;
  if (have_blob) {
    // Goes through start, full update and finish, so the reporter sees a complete run although
    // nothing is fetched.
    reporter.start(md->size, file);
    reporter.update(md->size);
    reporter.finish();
  } else {
    auto kept = hub_prepare_partial(config, *md, partial);
    if (!kept) return fail(kept.error());
    reporter.start(md->size, file, *kept);
    if (auto fetched = hub_fetch_partial(config, *md, partial, reporter, token); !fetched) return fail(fetched.error());
    // A large file's entity tag is its SHA-256, a small git file's its blob hash: a resumed,
    // many-streamed blob is checked before it is installed.
    if (auto verified = hub_verify_partial(config, *md, partial, file); !verified) return fail(verified.error());
    reporter.finish();
    fs::rename(partial.data, blob, ec);
    if (ec) return hub_fail(Kind::Io, fmt::format("cannot move the blob into place: {}", ec.message()));
    // Removed only after the rename succeeded; if that fails, data and map both remain for the
    // next attempt.
    fs::remove(partial.ranges, ec);
  }

  fs::path snapshot = repo / "snapshots" / md->commit / file;
  fs::create_directories(snapshot.parent_path(), ec);
  if (ec) return hub_fail(Kind::Io, fmt::format("cannot create {}: {}", snapshot.parent_path().string(), ec.message()));
  // Looks at the entry itself and does not follow a link, so even a link without a target counts
  // as present and symlink is not called on an existing name.
  if (!fs::exists(fs::symlink_status(snapshot, ec))) {
    std::string target;
    // One step up for each folder inside the file's path, one for the commit and one for
    // snapshots. "config.json" gives "../../blobs/<tag>", and "sub/a.bin" gives
    // "../../../blobs/<tag>". A relative target stays valid when the whole cache is moved.
    std::size_t depth = 1 + static_cast<std::size_t>(std::count(file.begin(), file.end(), '/')) + 1;
    for (std::size_t i = 0; i < depth; ++i) target += "../";
    target += "blobs/" + md->etag;
    // A replacement must behave like symlink: return nonzero on failure and leave the reason in
    // errno.
    auto link = config.make_link ? config.make_link : [](const char* t, const char* l) { return ::symlink(t, l); };
    if (link(target.c_str(), snapshot.c_str()) != 0) {
      int err = errno;
      // These two codes are taken as a file system without symbolic links. The blob is then moved
      // to the snapshot path, which holds the data itself instead of a link.
      if (err != EPERM && err != EOPNOTSUPP)
        return hub_fail(Kind::Io, fmt::format("cannot link {}: {}", snapshot.string(), std::strerror(err)));
      fs::rename(blob, snapshot, ec);
      if (ec) return hub_fail(Kind::Io, fmt::format("cannot move the blob to {}: {}", snapshot.string(), ec.message()));
    }
  }
  utils::AtomicWriteOptions ref_options;
  ref_options.file_mode = utils::following_umask(0644);
  ref_options.create_folders = true;
  ref_options.folder_mode = utils::following_umask(0755);
  // Written last, so the ref names the new commit only once the file can be found in its snapshot.
  // For revision "main" the file refs/main holds the commit hash; a revision with slashes needs
  // the folders created.
  if (auto w = utils::write_file_atomically(repo / "refs" / revision, md->commit, ref_options); !w)
    return hub_fail(Kind::Io, w.error().text());
  return snapshot;
}

}  // namespace orvak::managers::model::download
