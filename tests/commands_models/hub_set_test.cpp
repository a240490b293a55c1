// The built-in rows that are sets of hub files, through the real commands against the fake hub
// serving the synthetic models under the public repositories' paths: each engine family's row
// downloads with one progress over the set, is selected and transcribes its synthetic text; a
// set cut off in its third file resumes after a restart; a wrong byte in a git-stored file is
// refused with its name; a cancel or a failure leaves no folder; deleting one row keeps the
// others' files; a staging folder is never a model.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <future>
#include <map>
#include <set>

#include "commands/models/download_model.h"
#include "commands/models/manage_models.h"
#include "commands/models/selection.h"
#include "managers/model/download/download_state.h"
#include "managers/model/download/verify.h"
#include "managers/model/hub_ranges.h"
#include "tests/commands_models/models_fixture.h"
#include "tests/support/background.h"
#include "tests/support/fake_hub.h"
#include "tests/support/standin_engine.h"
#include "tests/support/synthetic_hub.h"

using namespace orvak::commands::models;
using namespace orvak::commands::models::test;
using orvak::test::FakeHub;
using orvak::test::read_file;
using orvak::test::wait_until;
using orvak::test::write_file;
namespace dl = orvak::managers::model::download;

namespace {

[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

const std::string kCommit = "5e7a0c1d2b3f4e5d6c7b8a9f0e1d2c3b4a5f6e7d";
const std::string kV3 = "istupakov/parakeet-tdt-0.6b-v3-onnx";
constexpr const char* kChildData = "ORVAK_HUB_SET_CHILD_DATA";

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class HubSets : public ModelsFixture {
protected:
  HubSets() {
    app.manage(std::make_shared<dl::DownloadTimings>([] {
      dl::DownloadTimings t;
      t.backoff_unit = std::chrono::milliseconds(10);
      t.connect_timeout = std::chrono::milliseconds(2000);
      return t;
    }()));
  }
  FakeHub hub;
  orvak::test::ScopedEnv endpoint{orvak::test::EnvOverrides{{"HF_ENDPOINT", hub.url()}}};

  std::vector<nlohmann::json> progress() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : app.events_named("model-download-progress")) out.push_back(nlohmann::json::parse(e.payload_json));
    return out;
  }
  fs::path staging(const std::string& filename) const { return models_dir() / (filename + ".staging"); }
  // Breeze ASR's one file: a script of the stand-in engine.
  std::string serve_breeze(const std::string& transcript) {
    const std::string body = nlohmann::json{{"runs", {{{"text", transcript}}}}}.dump();
    const fs::path local = write_file(dir / "served" / "breeze.bin", body);
    hub.serve_repo_file("shdennlin/breeze-asr-25-ggml", "main", "ggml-breeze-asr-25-q5_k.bin", local, kCommit, true);
    return body;
  }
  void expect_nothing_left(const std::string& id, const std::string& filename) {
    EXPECT_FALSE(fs::exists(models_dir() / filename)) << filename;
    EXPECT_FALSE(fs::exists(staging(filename))) << filename;
    auto info = *models->get_model_info(id);
    EXPECT_FALSE(info.is_downloaded);
    EXPECT_FALSE(info.is_downloading);
    EXPECT_EQ(info.partial_size, 0u);
  }
  std::string failed_error(const std::string& id) const {
    auto failed = app.events_named("model-download-failed");
    if (failed.size() != 1) return "";
    auto j = nlohmann::json::parse(failed[0].payload_json);
    EXPECT_EQ(j["model_id"], id);
    return j["error"].get<std::string>();
  }
};

}  // namespace

TEST_F(HubSets, EachEngineFamilyDownloadsWithOneProgressIsSelectedAndTranscribes) {
  start();
  struct Case {
    std::string id;
    std::string filename;
    std::string text;  // what the synthetic model says, whatever it hears
  };
  const std::vector<Case> cases = {
      {"parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v3-int8", "Hello world. This is a test."},
      {"canary-180m-flash", "canary-180m-flash", "Hello world"},
      {"gigaam-v3-e2e-ctc", "giga-am-v3-int8", "привет мир"},
      {"sense-voice-int8", "sense-voice-int8", "Hello world don't"},
      {"moonshine-base", "moonshine-base", "Hello world"},
      {"breeze-asr", "breeze-asr-q5_k.bin", "breeze from the hub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    app.clear_events();
    hub.reset_log();
    std::map<std::string, std::string> expected;  // name in the folder -> bytes
    if (c.id == "breeze-asr") {
      expected[c.filename] = serve_breeze(c.text);
    } else {
      for (const auto& f : orvak::test::serve_synthetic_set(hub, c.id, kCommit)) expected[f.name] = read_file(f.local);
    }
    std::uint64_t total = 0;
    for (const auto& [name, bytes] : expected) total += bytes.size();

    auto r = download_model(app, *models, c.id);
    ASSERT_TRUE(r) << r.error();
    // One progress over the whole set: every event has the set's total, from nothing to all.
    auto events = progress();
    ASSERT_GE(events.size(), 2u);
    for (const auto& e : events) EXPECT_EQ(e["total"], total) << e.dump();
    EXPECT_EQ(events.front()["downloaded"], 0);
    EXPECT_EQ(events.back()["downloaded"], total);
    EXPECT_EQ(app.events().back().event, "model-download-complete");
    EXPECT_EQ(app.events_named("model-download-failed").size(), 0u);

    if (c.id == "breeze-asr") {
      EXPECT_EQ(read_file(models_dir() / c.filename), expected[c.filename]);
    } else {
      std::vector<std::string> names;
      for (const auto& [name, bytes] : expected) {
        names.push_back(name);
        EXPECT_EQ(read_file(models_dir() / c.filename / name), bytes) << name;
      }
      EXPECT_EQ(entries_of(models_dir() / c.filename), names);
    }
    EXPECT_FALSE(fs::exists(staging(c.filename)));
    EXPECT_EQ(entries_of(dir / "hf"), std::vector<std::string>{}) << "a set never goes into the shared cache";
    auto info = *models->get_model_info(c.id);
    EXPECT_TRUE(info.is_downloaded);
    EXPECT_EQ(info.partial_size, 0u);

    ASSERT_TRUE(set_active_model(app, c.id));
    EXPECT_EQ(stored().selected_model, c.id);
    auto text = transcription->transcribe(std::vector<float>(32000, 0.01f));
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find(c.text), std::string::npos) << *text;
  }
}

// The first run of a download: a child copy of this program that is killed once the set's
// first two files are staged and its third is partly fetched.
TEST(HubSetChild, DownloadsUntilKilled) {
  const char* data = std::getenv(kChildData);
  if (!data) GTEST_SKIP() << "only run by HubSets.ACutOffSetResumesAfterARestart";
  orvak::shell::HeadlessApp app{fs::path(data)};
  auto runtime = std::make_shared<orvak::async_runtime::AsyncRuntime>();
  app.manage(runtime);
  auto created = mm::ModelManager::create(app);
  ASSERT_TRUE(created.manager) << created.error;
  (void)download_model(app, *created.manager, "parakeet-tdt-0.6b-v3");
  ADD_FAILURE() << "the download ended before it was killed";
}

TEST_F(HubSets, ACutOffSetResumesAfterARestartFetchingOnlyWhatIsMissing) {
  auto files = orvak::test::serve_synthetic_set(hub, "parakeet-tdt-0.6b-v3", kCommit);
  ASSERT_EQ(files[2].name, "nemo128.onnx");
  // The third file is large: three ranges of 10,000,000 bytes or less. In the first run every
  // range stalls after 5,000,000 bytes, so only the short last one completes.
  constexpr std::uint64_t kThird = 25'000'000;
  hub.serve_repo_body(kV3, "main", "nemo128.onnx", kThird, 77, kCommit, true,
                      {{"faults", {{"stall_after", 5'000'000}, {"stall_seconds", 3600}, {"fault_requests", 3}}}});
  const fs::path stage = staging("parakeet-tdt-0.6b-v3-int8");
  {
    auto env = orvak::test::private_env(dir.path(), {{"HOME", (dir / "home").string()},
                                                      {"HF_HOME", (dir / "hf").string()},
                                                      {"HF_ENDPOINT", hub.url()},
                                                      {kChildData, (dir / "data").string()}});
    fs::create_directories(dir / "child");
    orvak::test::ChildProcess child(fs::read_symlink("/proc/self/exe"), {"--gtest_filter=HubSetChild.DownloadsUntilKilled"},
                                    env, dir / "child");
    // Killed once the short range is done and the map, written as the transfer goes, holds
    // what the two stalled ranges have fetched.
    const bool cut = wait_until(
        [&] {
          if (!fs::exists(stage / "files" / files[0].name) || !fs::exists(stage / "files" / files[1].name)) return false;
          auto map = mm::HubRangeMap::read(stage / "state" / "nemo128.onnx.ranges");
          return map && map->done.count(2) > 0 &&
                 map->part == (std::map<std::uint64_t, std::uint64_t>{{0, 5'000'000}, {1, 5'000'000}});
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(cut) << child.err();
    child.signal(SIGKILL);
    child.wait(std::chrono::seconds(20));
  }
  EXPECT_FALSE(fs::exists(models_dir() / "parakeet-tdt-0.6b-v3-int8"));

  // The restart: a new manager over the same folders finds the staged set and goes on.
  hub.reset_log();
  start({}, false);
  EXPECT_FALSE(models->get_model_info("parakeet-tdt-0.6b-v3")->is_downloaded) << "a staging folder is no model";
  // The list says how far the first run got: the two staged files, the third file's finished
  // range and what its two cut ranges had fetched.
  const std::uint64_t staged = fs::file_size(files[0].local) + fs::file_size(files[1].local) + 3 * 5'000'000;
  EXPECT_EQ(models->get_model_info("parakeet-tdt-0.6b-v3")->partial_size, staged);
  // Its share is of the set's size as the hub gave it, not of the catalog's figure.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) total += i == 2 ? kThird : fs::file_size(files[i].local);
  EXPECT_EQ(models->get_model_info("parakeet-tdt-0.6b-v3")->size_mb, (total + (1u << 20) - 1) / (1u << 20));
  EXPECT_FALSE(models->get_model_info("parakeet-tdt-0.6b-v3")->is_downloading);
  auto r = download_model(app, *models, "parakeet-tdt-0.6b-v3");
  ASSERT_TRUE(r) << r.error();
  auto path = [&](const orvak::test::SyntheticHubFile& f) { return FakeHub::resolve_path(f.repo_id, "main", f.path); };
  EXPECT_EQ(hub.gets(path(files[0])).size(), 0u) << "a finished file is fetched again";
  EXPECT_EQ(hub.gets(path(files[1])).size(), 0u) << "a finished file is fetched again";
  std::set<std::string> ranges;
  for (const auto& g : hub.gets(path(files[2]))) ranges.insert(g.range.value_or("whole"));
  // Each cut range is asked for from its first missing byte.
  EXPECT_EQ(ranges, (std::set<std::string>{"bytes=5000000-9999999", "bytes=15000000-19999999"}));
  EXPECT_EQ(hub.gets(path(files[3])).size(), 1u);
  const fs::path folder = models_dir() / "parakeet-tdt-0.6b-v3-int8";
  EXPECT_EQ(read_file(folder / "nemo128.onnx"), FakeHub::body(kThird, 77));
  EXPECT_EQ(read_file(folder / files[0].name), read_file(files[0].local));
  EXPECT_EQ(read_file(folder / "vocab.txt"), read_file(files[3].local));
  EXPECT_FALSE(fs::exists(stage));
  // The progress of the resumed run counts what was staged before, from its first report on,
  // and says which of its bytes were there already.
  auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["downloaded"], staged);
  for (const auto& e : events) EXPECT_EQ(e["kept"], staged) << e.dump();
  EXPECT_EQ(events.back()["downloaded"], events.back()["total"]);
  EXPECT_TRUE(models->get_model_info("parakeet-tdt-0.6b-v3")->is_downloaded);
}

TEST_F(HubSets, AWrongByteInAGitStoredFileIsRefusedWithItsNameAndTryAgainWorks) {
  start({}, false);
  auto files = orvak::test::serve_synthetic_set(hub, "sense-voice-int8", kCommit);
  ASSERT_EQ(files[1].name, "tokens.txt");
  ASSERT_FALSE(files[1].lfs);
  hub.serve_repo_file(files[1].repo_id, "main", files[1].path, files[1].local, kCommit, false,
                      {{"faults", {{"corrupt_at", 3}}}});
  auto r = download_model(app, *models, "sense-voice-int8");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("checksum mismatch: the downloaded data of tokens.txt has git blob hash "), std::string::npos)
      << r.error();
  EXPECT_EQ(failed_error("sense-voice-int8"), r.error());
  expect_nothing_left("sense-voice-int8", "sense-voice-int8");

  // Try again, once the hub serves the right bytes.
  app.clear_events();
  orvak::test::serve_synthetic_set(hub, "sense-voice-int8", kCommit);
  ASSERT_TRUE(download_model(app, *models, "sense-voice-int8"));
  EXPECT_EQ(read_file(models_dir() / "sense-voice-int8" / "tokens.txt"), read_file(files[1].local));
  EXPECT_TRUE(models->get_model_info("sense-voice-int8")->is_downloaded);
}

TEST_F(HubSets, AFileTheHubDoesNotHaveFailsTheSetBeforeAnyByteWithItsName) {
  start({}, false);
  auto files = orvak::test::serve_synthetic_set(hub, "gigaam-v3-e2e-ctc", kCommit);
  hub.serve({{"path", FakeHub::resolve_path(files[1].repo_id, "main", files[1].path)}, {"size", 10},
             {"faults", {{"status", 404}}}, {"faults_on_head", true}});
  auto r = download_model(app, *models, "gigaam-v3-e2e-ctc");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not found on the hub: v3_e2e_ctc_vocab.txt is not in istupakov/gigaam-v3-onnx at revision main"),
            std::string::npos)
      << r.error();
  EXPECT_EQ(failed_error("gigaam-v3-e2e-ctc"), r.error());
  for (const auto& req : hub.requests()) EXPECT_NE(req.method, "GET") << req.path;
  expect_nothing_left("gigaam-v3-e2e-ctc", "giga-am-v3-int8");
}

TEST_F(HubSets, ACancelledSetLeavesNoFolder) {
  start({}, false);
  auto files = orvak::test::serve_synthetic_set(hub, "moonshine-base", kCommit);
  // The second file stalls, so only the cancel ends the download.
  hub.serve_repo_file(files[1].repo_id, "main", files[1].path, files[1].local, kCommit, true,
                      {{"faults", {{"stall_after", 100}, {"stall_seconds", 3600}}}});
  auto running = orvak::test::run_in_background(
      "the download", [&] { return download_model(app, *models, "moonshine-base"); },
      [&] { cancel_download(*models, "moonshine-base"); });
  ASSERT_TRUE(wait_until([&] { return fs::exists(staging("moonshine-base") / "files" / files[0].name); },
                         std::chrono::seconds(60)));
  cancel_download(*models, "moonshine-base");
  ASSERT_TRUE(running.wait_for(std::chrono::seconds(60)));
  EXPECT_TRUE(running.get());
  EXPECT_EQ(app.events_named("model-download-failed").size(), 0u);
  EXPECT_EQ(app.events_named("model-download-cancelled").size(), 1u);
  expect_nothing_left("moonshine-base", "moonshine-base");
}

TEST_F(HubSets, DeletingOneRowRemovesItsFolderOnlyAndTheSharedPreprocessorStaysWithTheOther) {
  start();
  orvak::test::serve_synthetic_set(hub, "parakeet-tdt-0.6b-v3", kCommit);
  ASSERT_TRUE(download_model(app, *models, "parakeet-tdt-0.6b-v3"));
  const std::string parakeet_pre = read_file(models_dir() / "parakeet-tdt-0.6b-v3-int8" / "nemo128.onnx");
  orvak::test::serve_synthetic_set(hub, "canary-180m-flash", kCommit);
  ASSERT_TRUE(download_model(app, *models, "canary-180m-flash"));
  serve_breeze("breeze");
  ASSERT_TRUE(download_model(app, *models, "breeze-asr"));
  ASSERT_TRUE(fs::exists(models_dir() / "canary-180m-flash" / "nemo128.onnx"));

  ASSERT_TRUE(delete_model(app, *models, *transcription, "canary-180m-flash"));
  EXPECT_FALSE(fs::exists(models_dir() / "canary-180m-flash"));
  EXPECT_FALSE(models->get_model_info("canary-180m-flash")->is_downloaded);
  EXPECT_EQ(read_file(models_dir() / "parakeet-tdt-0.6b-v3-int8" / "nemo128.onnx"), parakeet_pre);
  EXPECT_TRUE(models->get_model_info("parakeet-tdt-0.6b-v3")->is_downloaded);
  ASSERT_TRUE(set_active_model(app, "parakeet-tdt-0.6b-v3"));

  ASSERT_TRUE(delete_model(app, *models, *transcription, "breeze-asr"));
  EXPECT_FALSE(fs::exists(models_dir() / "breeze-asr-q5_k.bin"));
  EXPECT_EQ(entries_of(models_dir()), std::vector<std::string>{"parakeet-tdt-0.6b-v3-int8"});
}

TEST_F(HubSets, AStagingFolderIsNeverOfferedAsAModel) {
  // What a crash leaves: staged files of a folder row and of the one-file row.
  write_file(staging("parakeet-tdt-0.6b-v3-int8") / "files" / "vocab.txt", "x");
  write_file(staging("breeze-asr-q5_k.bin") / "files" / "breeze-asr-q5_k.bin", "{}");
  write_file(staging("breeze-asr-q5_k.bin") / "state" / "breeze-asr-q5_k.bin.partial", "{}");
  start({}, false);
  const auto before = models->get_available_models().size();
  models->rescan_local_models();
  EXPECT_EQ(models->get_available_models().size(), before);
  EXPECT_FALSE(models->get_model_info("parakeet-tdt-0.6b-v3")->is_downloaded);
  EXPECT_FALSE(models->get_model_info("breeze-asr")->is_downloaded);
  EXPECT_EQ(models->get_model_info("breeze-asr")->partial_size, 2u);
  for (const auto& m : models->get_available_models()) EXPECT_EQ(m.filename.find(".staging"), std::string::npos) << m.id;
}

// A set resumed on a nearly full disk (the models folder on a 1 MiB tmpfs in a private mount
// namespace of a child copy of this program): what a crash left staged stays when the space for
// the rest cannot be reserved, the error says the disk is full, and once space has been freed
// the set goes on from it, fetching only what is missing.
TEST(HubSetChild, ResumesOnAFullDisk) {
  const char* data = std::getenv(kChildData);
  if (!data) GTEST_SKIP() << "only run by HubSets.AFullDiskKeepsTheStagedSetAndItResumesOnceSpaceIsFree";
  const fs::path models = fs::path(data) / "models";
  const fs::path kept = fs::path(data) / "kept";  // the staged set, made by the parent
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", models.c_str(), "tmpfs", 0, "size=1m") != 0)
    ::_exit(77);
  const fs::path stage = models / "parakeet-tdt-0.6b-v3-int8.staging";
  fs::copy(kept, stage, fs::copy_options::recursive);
  const fs::path filler = models / "filler";
  write_file(filler, std::string(700'000, 'f'));
  orvak::shell::HeadlessApp app{fs::path(data)};
  auto runtime = std::make_shared<orvak::async_runtime::AsyncRuntime>();
  app.manage(runtime);
  app.manage(std::make_shared<dl::DownloadTimings>([] {
    dl::DownloadTimings t;
    t.backoff_unit = std::chrono::milliseconds(10);
    return t;
  }()));
  auto created = mm::ModelManager::create(app);
  ASSERT_TRUE(created.manager) << created.error;
  auto full = download_model(app, *created.manager, "parakeet-tdt-0.6b-v3");
  ASSERT_FALSE(full);
  EXPECT_NE(full.error().find("disk full: "), std::string::npos) << full.error();
  EXPECT_EQ(read_file(stage / "files" / "encoder-model.int8.onnx"), read_file(kept / "files" / "encoder-model.int8.onnx"));
  EXPECT_EQ(read_file(stage / "state" / "nemo128.onnx.ranges"), read_file(kept / "state" / "nemo128.onnx.ranges"));
  EXPECT_EQ(read_file(stage / "state" / "nemo128.onnx.partial").substr(0, 100'000),
            read_file(kept / "state" / "nemo128.onnx.partial").substr(0, 100'000));
  fs::remove(filler);
  auto again = download_model(app, *created.manager, "parakeet-tdt-0.6b-v3");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(created.manager->get_model_info("parakeet-tdt-0.6b-v3")->is_downloaded);
  EXPECT_FALSE(fs::exists(stage));
  runtime->stop(std::chrono::seconds(5));
}

TEST_F(HubSets, AFullDiskKeepsTheStagedSetAndItResumesOnceSpaceIsFree) {
  auto files = orvak::test::serve_synthetic_set(hub, "parakeet-tdt-0.6b-v3", kCommit);
  // The third file needs 600,000 bytes, more than the disk has left once filled.
  constexpr std::uint64_t kThird = 600'000;
  hub.serve_repo_body(kV3, "main", "nemo128.onnx", kThird, 78, kCommit, true);
  const std::string third = FakeHub::body(kThird, 78);
  // What a crash left: the first two files finished and verified, the third's partial data
  // (its one range not finished yet) and map.
  const fs::path kept = dir / "data" / "kept";
  auto sha = [&](const std::string& bytes) {
    return orvak::managers::model::download::sha256_file_hex(write_file(dir / "sum", bytes)).value();
  };
  for (int i = 0; i < 2; ++i) {
    write_file(kept / "files" / files[i].name, read_file(files[i].local));
    write_file(kept / "state" / (files[i].name + ".etag"), sha(read_file(files[i].local)));
  }
  write_file(kept / "state" / "nemo128.onnx.etag", sha(third));
  write_file(kept / "state" / "nemo128.onnx.partial", third.substr(0, 100'000));
  write_file(kept / "state" / "nemo128.onnx.ranges", "size 600000 chunk 10000000\n");
  fs::create_directories(dir / "data" / "models");
  auto env = orvak::test::private_env(dir.path(), {{"HOME", (dir / "home").string()},
                                                    {"HF_HOME", (dir / "hf").string()},
                                                    {"HF_ENDPOINT", hub.url()},
                                                    {kChildData, (dir / "data").string()}});
  fs::create_directories(dir / "child");
  orvak::test::ChildProcess child(fs::read_symlink("/proc/self/exe"), {"--gtest_filter=HubSetChild.ResumesOnAFullDisk"},
                                  env, dir / "child");
  auto code = child.wait(std::chrono::seconds(120));
  ASSERT_TRUE(code.has_value()) << child.out() << child.err();
  if (*code == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*code, 0) << child.out() << child.err();
  EXPECT_NE(child.out().find("[       OK ] HubSetChild.ResumesOnAFullDisk"), std::string::npos) << child.out();
  // The finished files were not fetched again.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(hub.gets(FakeHub::resolve_path(files[i].repo_id, "main", files[i].path)).size(), 0u);
}
