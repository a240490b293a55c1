// Our hub client against the fake hub: the cache layout it leaves, ranges in flight, resume
// from kept data, redirects, names from the server, the blob lock and cancellation; and the
// progress reporter's throttle with an injected clock.

#include "managers/model/download/hub_client.h"

#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "managers/model/download/hub_progress.h"
#include "managers/model/hf_cache.h"
#include "managers/model/hub_ranges.h"
#include "tests/managers_model_download/download_fixture.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

using namespace orvak::test;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";
const std::string kRepo = "owner/speech";

struct HubFixture : ::testing::Test {
  DownloadEnv env;
  ScopedEnv endpoint{EnvOverrides{{"HF_ENDPOINT", env.hub.url()}}};
  fs::path repo = env.hub_root() / "models--owner--speech";

  dl::HubClientConfig config(std::size_t streams, std::uint64_t chunk = 100'000) {
    auto c = dl::hub_client_from_env(streams, env.ctx);
    EXPECT_TRUE(c);
    c->chunk_size = chunk;
    return *c;
  }
  dl::HfProgressReporter reporter() {
    return dl::HfProgressReporter(env.app, "h", dl::make_hf_progress_state(env.ctx.now), env.ctx.now);
  }
  orvak::Result<fs::path, dl::HubError> download(const dl::HubClientConfig& c, const std::string& file = "model.bin",
                                                 const std::string& revision = "main",
                                                 mm::CancelToken token = mm::CancelToken()) {
    return dl::hub_download_file(c, kRepo, revision, file, reporter(), token);
  }
  std::string resolve_path(const std::string& file = "model.bin", const std::string& rev = "main") const {
    return "/" + kRepo + "/resolve/" + rev + "/" + file;
  }
  std::vector<std::uint64_t> range_starts(const std::string& path) const {
    std::vector<std::uint64_t> out;
    for (auto& g : env.hub.gets(path))
      if (g.range) out.push_back(std::stoull(g.range->substr(6)));
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

TEST_F(HubFixture, FileLandsInTheCacheLayout) {
  write_file(env.home.dir() / "hf" / "token", "hf_secret");  // never sent
  env.hub.serve_hub_file(kRepo, "main", "model.bin", 350'000, 21, kCommit, "etag-1");
  auto r = download(config(4));
  ASSERT_TRUE(r) << r.error().text();
  fs::path snapshot = repo / "snapshots" / kCommit / "model.bin";
  EXPECT_EQ(*r, snapshot);
  EXPECT_TRUE(fs::is_symlink(snapshot));
  EXPECT_EQ(fs::read_symlink(snapshot), "../../blobs/etag-1");
  EXPECT_EQ(read_file(repo / "blobs" / "etag-1"), FakeHub::body(350'000, 21));
  EXPECT_EQ(read_file(repo / "refs" / "main"), kCommit);
  EXPECT_FALSE(fs::exists(repo / "blobs" / "etag-1.orvak-partial"));
  EXPECT_EQ(mm::resolve_hf_cache_file(kRepo, "main", "model.bin"), snapshot);
  for (auto& req : env.hub.requests()) EXPECT_FALSE(req.authorization) << req.path;
  EXPECT_EQ(range_starts(resolve_path()), (std::vector<std::uint64_t>{0, 100'000, 200'000, 300'000}));
  auto p = env.progress();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p.front(), (nlohmann::json{{"model_id", "h"}, {"downloaded", 0}, {"total", 350'000}, {"percentage", 0.0}, {"kept", 0}}));
  EXPECT_EQ(p.back()["downloaded"], 350'000);
  EXPECT_EQ(p.back()["percentage"], 100.0);
}

// Each range is held after its first bytes until n of them are in flight together, whatever the
// machine's speed; no more than n ever are, held or not.
TEST_F(HubFixture, AtMostNRangesInFlight) {
  env.ctx.timings = dl::DownloadTimings{};  // a held range is no stalled one
  for (std::size_t n : {1u, 2u, 4u}) {
    env.hub.reset_log();
    fs::remove_all(repo);
    const std::string file = "model-" + std::to_string(n) + ".bin";
    env.hub.serve_hub_file(kRepo, "main", file, 800'000, 22, kCommit, "etag-n" + std::to_string(n),
                           {{"faults", {{"hold_after", 1000}}}});
    std::optional<orvak::Result<fs::path, dl::HubError>> fetched;
    std::thread fetch([&] { fetched = download(config(n), file); });
    const bool together = wait_until([&] { return env.hub.peak_in_flight() >= static_cast<int>(n); }, std::chrono::seconds(60));
    env.hub.release(resolve_path(file));
    fetch.join();
    EXPECT_TRUE(together) << n;
    ASSERT_TRUE(fetched && *fetched) << n;
    EXPECT_EQ(env.hub.peak_in_flight(), static_cast<int>(n));
  }
}

TEST_F(HubFixture, RedirectChainAndNestedFile) {
  env.hub.serve_hub_file(kRepo, "main", "onnx/encoder.bin", 250'000, 23, kCommit, "etag-r", {{"redirects", 3}});
  auto r = download(config(2), "onnx/encoder.bin");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(fs::read_symlink(*r), "../../../blobs/etag-r");
  EXPECT_EQ(read_file(*r), FakeHub::body(250'000, 23));
  for (auto& g : env.hub.gets(resolve_path("onnx/encoder.bin"))) EXPECT_EQ(g.hop, 3);  // ranges go to the last hop
}

TEST_F(HubFixture, ResumesFromKeptRanges) {
  // Ten ranges, three of them kept: the client's rules depend on the counts, not on the
  // bytes, and every byte is generated, served, written and hashed twice under the sanitizer.
  const std::uint64_t size = 10'000'000;
  const std::uint64_t chunk = 1'000'000;
  std::string body = FakeHub::body(size, 24);
  std::string etag = sha256_of(body);  // a large file's entity tag is its SHA-256
  env.hub.serve_hub_file(kRepo, "main", "big.bin", size, 24, kCommit, etag);
  write_file(repo / "blobs" / (etag + ".orvak-partial"), body.substr(0, 3 * chunk));
  write_file(repo / "blobs" / (etag + ".orvak-ranges"), "size 10000000 chunk 1000000\n0\n1\n2\n");
  auto r = download(config(4, chunk), "big.bin");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(read_file(*r) == body);
  auto starts = range_starts(resolve_path("big.bin"));
  ASSERT_EQ(starts.size(), 7u);
  for (auto s : starts) EXPECT_GE(s, 3 * chunk);
  // The first report already counts the kept ranges, as kept: none of it is fetched now.
  auto p = env.progress();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[0]["downloaded"], 3 * chunk);
  EXPECT_EQ(p[0]["kept"], 3 * chunk);
  EXPECT_EQ(p[0]["total"], size);
  for (const auto& e : p) EXPECT_EQ(e["kept"], 3 * chunk) << e.dump();
  EXPECT_EQ(p.back()["downloaded"], size);
}

TEST_F(HubFixture, CorruptDataWithDigestTagIsDiscarded) {
  std::string body = FakeHub::body(300'000, 25);
  std::string etag = sha256_of(body);
  env.hub.serve_hub_file(kRepo, "main", "model.bin", 300'000, 25, kCommit, etag, {{"faults", {{"corrupt_at", 123'456}}}});
  auto r = download(config(4));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, dl::HubError::Kind::Checksum) << r.error().text();
  EXPECT_FALSE(fs::exists(repo / "blobs" / (etag + ".orvak-partial")));
  EXPECT_FALSE(fs::exists(repo / "blobs" / (etag + ".orvak-ranges")));
  EXPECT_FALSE(fs::exists(repo / "blobs" / etag));
  EXPECT_FALSE(fs::exists(repo / "snapshots"));
}

TEST_F(HubFixture, NamesFromTheServerMustBePlain) {
  struct Case {
    std::string commit, etag, revision;
  };
  const std::vector<Case> cases = {
      {kCommit, "../../../escape", "main"},
      {kCommit, "a b", "main"},
      {kCommit, "", "main"},
      {"../../x", "etag", "main"},
      {"not-hex", "etag", "main"},
  };
  for (const auto& c : cases) {
    env.hub.serve_hub_file(kRepo, c.revision, "model.bin", 10, 26, c.commit, c.etag);
    auto r = download(config(1), "model.bin", c.revision);
    ASSERT_FALSE(r) << c.commit << " " << c.etag;
    EXPECT_TRUE(r.error().kind == dl::HubError::Kind::UnsafeName || r.error().kind == dl::HubError::Kind::Metadata)
        << r.error().text();
  }
  auto bad_revision = download(config(1), "model.bin", "../main");
  ASSERT_FALSE(bad_revision);
  EXPECT_EQ(bad_revision.error().kind, dl::HubError::Kind::UnsafeName);
  EXPECT_FALSE(fs::exists(repo / "snapshots"));
}

TEST_F(HubFixture, RevisionWithSlashesMakesRefFolders) {
  env.hub.serve_hub_file(kRepo, "refs%2Fpr%2F1", "model.bin", 1000, 27, kCommit, "etag-pr");
  auto r = download(config(1), "model.bin", "refs/pr/1");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(read_file(repo / "refs" / "refs" / "pr" / "1"), kCommit);
}

TEST_F(HubFixture, ExistingSnapshotEntryIsLeftAlone) {
  write_file(repo / "snapshots" / kCommit / "model.bin", "mine");
  env.hub.serve_hub_file(kRepo, "main", "model.bin", 1000, 28, kCommit, "etag-e");
  ASSERT_TRUE(download(config(1)));
  EXPECT_EQ(read_file(repo / "snapshots" / kCommit / "model.bin"), "mine");
  EXPECT_EQ(read_file(repo / "blobs" / "etag-e"), FakeHub::body(1000, 28));
}

TEST_F(HubFixture, RefusedLinksMoveTheBlobIntoPlace) {
  env.hub.serve_hub_file(kRepo, "main", "model.bin", 1000, 29, kCommit, "etag-m");
  auto c = config(1);
  c.make_link = [](const char*, const char*) {
    errno = EPERM;
    return -1;
  };
  auto r = download(c);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(fs::is_symlink(*r));
  EXPECT_EQ(read_file(*r), FakeHub::body(1000, 29));
  EXPECT_FALSE(fs::exists(repo / "blobs" / "etag-m"));
  EXPECT_EQ(read_file(repo / "refs" / "main"), kCommit);
}

TEST_F(HubFixture, EmptyFileGivesTwoEvents) {
  env.hub.serve_hub_file(kRepo, "main", "empty.bin", 0, 30, kCommit, "etag-0");
  auto r = download(config(4), "empty.bin");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(read_file(*r), "");
  auto p = env.progress();
  ASSERT_EQ(p.size(), 2u);
  for (auto& e : p) EXPECT_EQ(e, (nlohmann::json{{"model_id", "h"}, {"downloaded", 0}, {"total", 0}, {"percentage", 0.0}, {"kept", 0}}));
}

TEST_F(HubFixture, PreCancelledTokenMakesNoRequest) {
  env.hub.serve_hub_file(kRepo, "main", "model.bin", 1000, 31, kCommit, "etag-c");
  mm::CancelToken token;
  token.cancel();
  auto r = download(config(4), "model.bin", "main", token);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().cancelled());
  EXPECT_EQ(r.error().text(), "Download cancelled");
  EXPECT_TRUE(env.hub.requests().empty());
  EXPECT_FALSE(fs::exists(repo));
}

TEST_F(HubFixture, CancelDuringTransferKeepsDataForTheNextDownload) {
  env.hub.serve_hub_file(kRepo, "main", "model.bin", 400'000, 32, kCommit, "etag-k",
                         {{"faults", {{"stall_after", 50'000}, {"stall_seconds", 30}, {"fault_requests", 1}}}});
  mm::CancelToken token;
  const fs::path ranges = repo / "blobs" / "etag-k.orvak-ranges";
  std::thread canceller([&] {
    // The range whose request reaches the hub first stalls; the other three finish.
    wait_until([&] {
      auto map = mm::HubRangeMap::read(ranges);
      return map && map->done.size() == 3;
    });
    token.cancel();
  });
  auto r = download(config(4), "model.bin", "main", token);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().cancelled());
  // Which range stalled depends on which request reached the hub first, not on its place in
  // the file: it is the one chunk the kept map lacks. What of it had arrived when the cancel
  // came is kept too, and the next download asks from there.
  auto map = mm::HubRangeMap::read(ranges);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->file, "model.bin");
  std::set<std::uint64_t> missing = {0, 1, 2, 3};
  for (auto i : map->done) missing.erase(i);
  ASSERT_EQ(missing.size(), 1u) << map->text();
  const std::uint64_t stalled = *missing.begin();
  const std::uint64_t arrived = map->part.count(stalled) ? map->part.at(stalled) : 0;
  EXPECT_LE(arrived, 50'000u);
  env.hub.reset_log();
  auto again = download(config(4));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(range_starts(resolve_path()), std::vector<std::uint64_t>{stalled * 100'000 + arrived});
  EXPECT_EQ(read_file(*again), FakeHub::body(400'000, 32));
}

TEST_F(HubFixture, BlobLockHeldByAnotherProcess) {
  env.hub.serve_hub_file(kRepo, "main", "model.bin", 1000, 33, kCommit, "etag-l");
  fs::path lock = repo / "blobs" / "etag-l.lock";
  touch(lock);
  // The holder itself keeps the lock (no child of it outlives a terminate).
  ChildProcess holder("/bin/sh", {"-c", "exec 9>\"$0\"; flock 9; exec sleep 60", lock.string()}, {},
                      env.home.dir().path());
  ASSERT_TRUE(wait_until([&] {
    int fd = ::open(lock.c_str(), O_RDWR);
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  }));
  auto r = download(config(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, dl::HubError::Kind::Lock) << r.error().text();
  holder.terminate(milliseconds(1000));
  EXPECT_TRUE(download(config(1)));
}

TEST(HfProgressReporter, ThrottleAndEnds) {
  orvak::shell::HeadlessApp app{"/nonexistent"};
  auto t0 = std::chrono::steady_clock::now();
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>(t0);
  dl::Clock now = [clock] { return *clock; };
  auto state = dl::make_hf_progress_state(now);
  dl::HfProgressReporter r(app, "h", state, now);
  auto count = [&] { return app.events_named("model-download-progress").size(); };
  auto last = [&] { return nlohmann::json::parse(app.events_named("model-download-progress").back().payload_json); };

  r.start(1000, "f");
  EXPECT_EQ(count(), 1u);
  *clock = t0 + milliseconds(99);
  r.update(10);
  EXPECT_EQ(count(), 1u);  // too soon, but the progress time moved
  EXPECT_EQ(state->last_progress, t0 + milliseconds(99));
  *clock = t0 + milliseconds(100);
  r.update(10);
  EXPECT_EQ(count(), 2u);  // exactly 100 ms counts
  EXPECT_EQ(last()["downloaded"], 20);
  *clock = t0 + milliseconds(50);  // a clock step back: not due
  r.update(10);
  EXPECT_EQ(count(), 2u);
  r.update(970);  // reached the total: due at once
  r.update(5);    // and every update after it
  EXPECT_EQ(count(), 4u);
  r.finish();
  EXPECT_EQ(last(), (nlohmann::json{{"model_id", "h"}, {"downloaded", 1005}, {"total", 1005}, {"percentage", 100.0}, {"kept", 0}}));
  r.update(UINT64_MAX);
  EXPECT_EQ(state->downloaded, UINT64_MAX);  // saturates
}

TEST_F(HubFixture, RangeAnswersThatDoNotFitFailTheDownload) {
  struct Case {
    std::string name;
    nlohmann::json faults;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"range ignored", {{"ignore_range", true}}, "range error: range 0-99999 answered with HTTP 200 OK"},
      {"wrong start", {{"range_start", 5}}, "range error: range 0-99999 answered from 5"},
      {"503", {{"status", 503}}, "range error: range 0-99999 answered with HTTP 503 Service Unavailable"},
      {"one byte too many", {{"no_length", true}, {"extra_byte", true}}, "range error: range 0-99999 sent more than 100000 bytes"},
      {"short body", {{"no_length", true}, {"send_bytes", 900}}, "range error: range 0-99999 ended after 900 of 100000 bytes"},
  };
  for (const auto& c : cases) {
    fs::remove_all(repo);
    env.hub.serve_hub_file(kRepo, "main", "model.bin", 100'000, 34, kCommit, "etag-f", {{"faults", c.faults}});
    auto r = download(config(1));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
    EXPECT_FALSE(fs::exists(repo / "blobs" / "etag-f")) << c.name;
    EXPECT_FALSE(fs::exists(repo / "snapshots")) << c.name;
  }
}

// A full disk: the cache on a 64 KiB tmpfs in a private mount namespace of a child process (so
// nothing stays mounted), where a 1 MB file does not fit. The space is reserved before any
// byte is fetched, so the error says the disk is full and nothing is left in the cache.
// Skipped where the system allows no such namespace.
TEST_F(HubFixture, AFullDiskSaysSoBeforeFetchingAndLeavesNoPartialData) {
  env.hub.serve_hub_file(kRepo, "main", "model.bin", 1'000'000, 26, kCommit, "etag-full");
  const auto c = config(1);
  fs::create_directories(c.cache_root);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", c.cache_root.c_str(), "tmpfs", 0, "size=64k") != 0)
      ::_exit(77);
    auto r = download(c);
    if (r) ::_exit(2);
    if (r.error().kind != dl::HubError::Kind::DiskFull) ::_exit(3);
    if (r.error().text().rfind("disk full: not enough free space for 1000000 bytes in ", 0) != 0) ::_exit(4);
    if (r.error().text().find("free some space there, then try again") == std::string::npos) ::_exit(5);
    if (fs::exists(repo / "blobs" / "etag-full.orvak-partial") || fs::exists(repo / "blobs" / "etag-full.orvak-ranges"))
      ::_exit(6);
    if (!env.hub.gets(resolve_path()).empty()) ::_exit(7);  // no data was asked for
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A resumed download on a nearly full disk: the kept data and its range map stay when the
// space for the rest cannot be reserved, the error says the disk is full, and once space has
// been freed the download goes on from them. The cache lies on a 1 MiB tmpfs in a private
// mount namespace of a child process; skipped where the system allows no such namespace.
TEST_F(HubFixture, AFullDiskOnResumeKeepsTheDataAndResumesOnceSpaceIsFree) {
  const std::uint64_t size = 600'000, chunk = 100'000;
  const std::string body = FakeHub::body(size, 27);
  const std::string etag = sha256_of(body);
  env.hub.serve_hub_file(kRepo, "main", "model.bin", size, 27, kCommit, etag);
  const auto c = config(1, chunk);
  fs::create_directories(c.cache_root);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", c.cache_root.c_str(), "tmpfs", 0, "size=1m") != 0)
      ::_exit(77);
    const fs::path partial = repo / "blobs" / (etag + ".orvak-partial");
    const fs::path ranges = repo / "blobs" / (etag + ".orvak-ranges");
    const std::string kept_map = "size 600000 chunk 100000\n0\n1\n";
    write_file(partial, body.substr(0, 2 * chunk));
    write_file(ranges, kept_map);
    const fs::path filler = c.cache_root / "filler";
    write_file(filler, std::string(700'000, 'f'));
    auto full = download(c);
    if (full) ::_exit(2);
    if (full.error().kind != dl::HubError::Kind::DiskFull) ::_exit(3);
    if (full.error().text().rfind("disk full: ", 0) != 0) ::_exit(4);
    if (!fs::exists(partial) || read_file(partial).substr(0, 2 * chunk) != body.substr(0, 2 * chunk)) ::_exit(5);
    if (read_file(ranges) != kept_map) ::_exit(6);
    if (!env.hub.gets(resolve_path()).empty()) ::_exit(7);
    fs::remove(filler);
    auto again = download(c);
    if (!again) ::_exit(8);
    if (read_file(*again) != body) ::_exit(9);
    auto starts = range_starts(resolve_path());
    if (starts != std::vector<std::uint64_t>{200'000, 300'000, 400'000, 500'000}) ::_exit(10);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A disk that the reserved blob fills to the last page: the progress of the first finished
// range cannot be written, and that is said as a full disk (the card offers to free space),
// not as some other write error. The cache lies on a tmpfs of exactly the blob's pages in a
// private mount namespace of a child process; skipped where the system allows no such namespace.
TEST_F(HubFixture, ProgressThatCannotBeWrittenOnAFullDiskSaysTheDiskIsFull) {
  const std::uint64_t size = 147 * 4096, chunk = 100'000;
  env.hub.serve_hub_file(kRepo, "main", "model.bin", size, 28, kCommit, "etag-progress");
  const auto c = config(1, chunk);
  fs::create_directories(c.cache_root);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", c.cache_root.c_str(), "tmpfs", 0, "size=588k") != 0)
      ::_exit(77);
    auto r = download(c);
    if (r) ::_exit(2);
    if (r.error().kind != dl::HubError::Kind::DiskFull) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      ::_exit(3);
    }
    if (r.error().text().rfind("disk full: ", 0) != 0) ::_exit(4);
    if (r.error().text().find("orvak-ranges") == std::string::npos) ::_exit(5);  // the progress, not the blob
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A small file the hub keeps in git: its entity tag is the git blob hash, plain or weak. A
// wrong byte is refused with the file's name and nothing of it is kept.
TEST_F(HubFixture, SmallGitFilesAreCheckedByTheirBlobHash) {
  struct Case {
    std::string name;
    nlohmann::json extra;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"plain tag", nlohmann::json::object(), true},
      {"weak tag", {{"hub", {{"commit", kCommit}, {"lfs", false}, {"etag_form", "W/\"%s\""}}}}, true},
      {"a wrong byte", {{"faults", {{"corrupt_at", 10}}}}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "vocab" + std::to_string(++n) + ".txt";
    env.hub.serve_repo_body(kRepo, "main", file, 5'000, 40 + n, kCommit, false, c.extra);
    auto r = download(config(4), file);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(read_file(*r), FakeHub::body(5'000, 40 + n));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, dl::HubError::Kind::Checksum);
    EXPECT_EQ(r.error().text().rfind("checksum mismatch: the downloaded data of " + file + " has git blob hash ", 0), 0u)
        << r.error().text();
    for (const auto& e : fs::directory_iterator(repo / "blobs")) {
      EXPECT_NE(e.path().extension(), ".orvak-partial") << "left behind: " << e.path();
      EXPECT_NE(e.path().extension(), ".orvak-ranges") << "left behind: " << e.path();
    }
    EXPECT_FALSE(fs::exists(repo / "snapshots" / kCommit / file));
  }
}
