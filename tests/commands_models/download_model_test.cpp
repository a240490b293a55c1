// The download_model command's handler with a headless app: URL file, URL archive and hub
// models install with their events in order and show as installed to `orvak --list-models`
// on the same folders; failures are reported twice with one text; a cancel is no failure.

#include "commands/models/download_model.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <nlohmann/json.hpp>

#include "async_runtime/async_runtime.h"
#include "managers/model/download/download_state.h"
#include "managers/model/download/verify.h"
#include "managers/model/model_manager.h"
#include "shell/headless_app.h"
#include "tests/support/background.h"
#include "tests/support/archive_writer.h"
#include "tests/support/command_table.h"
#include "tests/support/fake_hub.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

using namespace orvak::test;
namespace fs = std::filesystem;
namespace mm = orvak::managers::model;
namespace dl = orvak::managers::model::download;
using orvak::commands::models::download_model;

namespace {

// The digest function works on files, so the bytes go through a temporary one that disappears on
// return.
std::string sha256_of(const std::string& bytes) {
  TempDir d;
  return dl::sha256_file_hex(write_file(d / "x", bytes)).value();
}

// The order of the members matters: `folders` needs the hub's URL, and `env` must be in force
// before the application and the model manager are created, since they are meant to see the test's
// folders and hub.
struct CommandFixture : ::testing::Test {
  TempDir dir;
  FakeHub hub;
  // Kept as a member because list_models() hands the same values to its child process.
  EnvOverrides folders{{"HOME", (dir / "home").string()}, {"HF_HOME", (dir / "hf").string()},
                       {"HF_ENDPOINT", hub.url()}};
  ScopedEnv env{folders};
  orvak::shell::HeadlessApp app{dir / "data" / "co.kalvorend.orvak"};
  std::shared_ptr<orvak::async_runtime::AsyncRuntime> runtime = std::make_shared<orvak::async_runtime::AsyncRuntime>();
  std::shared_ptr<mm::ModelManager> models;
  LogCapture logs;

  // The runtime is managed before the model manager is created on the same application. The
  // settings access returns an empty selection and drops what is written, so no test here depends
  // on a stored model choice.
  CommandFixture() {
    fs::create_directories(dir / "home");
    app.manage(runtime);
    mm::ModelManagerOptions o;
    o.settings = mm::SettingsAccess{[] { return mm::SelectionSettings{}; }, [](const std::string&) {}};
    o.resource_dir = dir / "app";
    models = mm::ModelManager::create(app, o).manager;
  }
  // Stopped in the destructor body, before any member is destroyed, so that background work cannot
  // reach a manager, application or hub that is already gone.
  ~CommandFixture() override { runtime->stop(std::chrono::seconds(5)); }

  fs::path models_dir() const { return models->models_dir(); }
  // A built-in model of the models folder made a URL model of the fake host.
  mm::ModelInfo builtin(bool directory, const std::string& path, std::optional<std::string> sha = std::nullopt) {
    // Takes the first model that is not from the hub and has the wanted kind, file or directory,
    // and points it at the fake host. Without `sha` the model has no digest to be checked against.
    for (auto& m : models->get_available_models()) {
      if (mm::as_hugging_face(m.source) || m.is_directory != directory) continue;
      models->update_model(m.id, [&](mm::ModelInfo& i) { i.source = mm::UrlSource{hub.url(path), sha}; });
      // Read again from the manager, because `m` may still hold the source from before the update.
      return *models->get_model_info(m.id);
    }
    // ADD_FAILURE marks the test as failed but does not stop it, so an empty model is returned.
    ADD_FAILURE() << "no built-in URL model";
    return {};
  }
  // Registers a model that is not in the catalog, so a test can choose its id. The file name
  // follows from it: "slow" is stored as slow.bin, and its unfinished download as
  // slow.bin.partial.
  mm::ModelInfo url_model(const std::string& id, const std::string& path, std::optional<std::string> sha = std::nullopt) {
    mm::ModelInfo m;
    m.id = id;
    m.name = id;
    m.filename = id + ".bin";
    m.source = mm::UrlSource{hub.url(path), std::move(sha)};
    models->merge_new({{id, m}});
    return m;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : app.events()) {
      // How many progress events arrive depends on how the transfer is cut up, so a run of them
      // counts as one. Progress, progress, complete becomes progress, complete; all other events
      // are kept one by one.
      if (e.event == "model-download-progress" && !out.empty() && out.back() == e.event) continue;
      out.push_back(e.event);
    }
    return out;
  }
  // The download's thread changes the token map too, hence the lock.
  bool token_registered(const std::string& id) const {
    std::lock_guard lock(*models->cancel_tokens_mutex());
    return models->cancel_tokens()->count(id) > 0;
  }
  void cancel(const std::string& id) {
    // Cancels the token but leaves it registered; removing it is left to the download once it has
    // stopped. An id without a token is ignored.
    std::lock_guard lock(*models->cancel_tokens_mutex());
    if (auto it = models->cancel_tokens()->find(id); it != models->cancel_tokens()->end()) it->second.cancel();
  }
  nlohmann::json list_models() {
    // The child runs without DISPLAY, so the listing has to work with no X server.
    auto child_env = private_env(dir.path(), {{"DISPLAY", std::nullopt}, {"ORVAK_LOG", std::nullopt}});
    // Applied last, so the fixture's HOME, HF_HOME and HF_ENDPOINT win over whatever private_env()
    // set for them.
    for (const auto& [k, v] : folders) child_env[k] = v;
    fs::create_directories(dir / "out");
    ChildProcess child(orvak_executable(), {"--list-models", "--json"}, child_env, dir / "out");
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.err();
    return nlohmann::json::parse(child.out());
  }
  // The payload is compared as parsed JSON, so the order of its keys does not matter. Exactly one
  // event is required: a failure reported twice is an error too.
  void expect_failed_event(const std::string& id, const std::string& text) const {
    auto failed = app.events_named("model-download-failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(failed[0].payload_json), (nlohmann::json{{"model_id", id}, {"error", text}}));
  }
};

}  // namespace

TEST_F(CommandFixture, InstallsEachKindWithItsEventsAndListsThemAsInstalled) {
  // A single file with a digest.
  std::string file_body = FakeHub::body(300'000, 51);
  // Size and seed match the FakeHub::body() call above, so the expected bytes and their digest are
  // known without reading them from the hub.
  hub.serve({{"path", "/file.bin"}, {"size", 300'000}, {"seed", 51}});
  auto file_model = builtin(false, "/file.bin", sha256_of(file_body));
  ASSERT_TRUE(download_model(app, *models, file_model.id));
  EXPECT_EQ(events(), (std::vector<std::string>{"model-download-progress", "model-verification-started",
                                                "model-verification-completed", "model-download-complete"}));
  // The payload is the bare id as a JSON string, quotes included, not an object.
  EXPECT_EQ(app.events_named("model-download-complete")[0].payload_json, nlohmann::json(file_model.id).dump());
  EXPECT_EQ(read_file(models_dir() / file_model.filename), file_body);
  // The partial file is gone because its content now lies under the final name.
  EXPECT_FALSE(fs::exists(models_dir() / (file_model.filename + ".partial")));
  auto info = *models->get_model_info(file_model.id);
  EXPECT_TRUE(info.is_downloaded);
  EXPECT_FALSE(info.is_downloading);
  EXPECT_EQ(info.partial_size, 0u);
  // A token left in the registry would make a later download of this model look as if it were
  // still running.
  EXPECT_FALSE(token_registered(file_model.id));

  // An archive, without a digest: the verification events still come.
  app.clear_events();
  // Everything in the archive lies in one top folder. Installing drops that level:
  // release/model.onnx ends up as model.onnx directly in the model's own folder.
  std::string archive = tar_gz({{"release/model.onnx", "weights"}, {"release/vocab.txt", "vocab"}});
  fs::path served = write_file(dir / "served" / "bundle.tar.gz", archive);
  hub.serve({{"path", "/bundle.tar.gz"}, {"size", archive.size()}, {"file", served.string()}});
  auto archive_model = builtin(true, "/bundle.tar.gz");
  ASSERT_TRUE(download_model(app, *models, archive_model.id));
  EXPECT_EQ(events(), (std::vector<std::string>{"model-download-progress", "model-verification-started",
                                                "model-verification-completed", "model-extraction-started",
                                                "model-extraction-completed", "model-download-complete"}));
  EXPECT_EQ(read_file(models_dir() / archive_model.filename / "model.onnx"), "weights");
  EXPECT_EQ(read_file(models_dir() / archive_model.filename / "vocab.txt"), "vocab");
  EXPECT_FALSE(fs::exists(models_dir() / (archive_model.filename + ".partial")));
  EXPECT_TRUE(models->get_model_info(archive_model.id)->is_downloaded);

  // A catalog model from the hub.
  app.clear_events();
  mm::ModelInfo hub_model;
  for (auto& m : models->get_available_models())
    if (mm::as_hugging_face(m.source) && m.filename.size() > 5 && m.filename.substr(m.filename.size() - 5) == ".gguf") {
      // The length test in the condition keeps the subtraction from wrapping round on names
      // shorter than the five characters of ".gguf".
      hub_model = m;
      break;
    }
  const auto* hf = mm::as_hugging_face(hub_model.source);
  // If the catalog had no such model, hub_model would still be empty and without a hub source, and
  // the test stops here instead of using a null pointer.
  ASSERT_TRUE(hf);
  hub.serve_hub_file(hf->repo_id, hf->revision, hub_model.filename, 250'000, 52,
                     "aaaabbbbccccddddeeeeffff0000111122223333", "etag-catalog");
  ASSERT_TRUE(download_model(app, *models, hub_model.id));
  // The hub route sends no verification events, unlike the URL route, which sent them above even
  // without a digest.
  EXPECT_EQ(events(), (std::vector<std::string>{"model-download-progress", "model-download-complete"}));
  EXPECT_TRUE(models->get_model_info(hub_model.id)->is_downloaded);

  // A second process knows nothing of this manager's memory, so what it lists as installed must be
  // recognizable from the folders alone.
  auto listed = list_models();
  std::map<std::string, bool> downloaded;
  for (auto& m : listed) downloaded[m["id"].get<std::string>()] = m["is_downloaded"].get<bool>();
  // An id missing from the listing reads as false here, so a model that is not listed fails just
  // like one listed as not downloaded.
  EXPECT_TRUE(downloaded[file_model.id]) << file_model.id;
  EXPECT_TRUE(downloaded[archive_model.id]) << archive_model.id;
  EXPECT_TRUE(downloaded[hub_model.id]) << hub_model.id;
}

TEST_F(CommandFixture, UnknownAndLocalModelsFail) {
  auto r = download_model(app, *models, "nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Model not found: nope");
  expect_failed_event("nope", "Model not found: nope");
  EXPECT_TRUE(logs.contains("Model download failed for nope: Model not found: nope"));

  app.clear_events();
  // The source is left at its default, neither a URL nor the hub, so the model is found but has
  // nowhere to be fetched from.
  mm::ModelInfo local;
  local.id = "local";
  local.filename = "local.bin";
  models->merge_new({{"local", local}});
  auto l = download_model(app, *models, "local");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), "No download source for model");
  expect_failed_event("local", "No download source for model");
}

TEST_F(CommandFixture, PresentModelReturnsAtOnceAndDropsLeftoverPartial) {
  // The hub serves nothing under this path. The request list checked below shows that it was not
  // even asked.
  auto m = url_model("present", "/never");
  touch(models_dir() / m.filename);
  // Finished file and leftover partial exist side by side; the finished one decides, and the
  // partial is removed without any event.
  touch(models_dir() / (m.filename + ".partial"));
  ASSERT_TRUE(download_model(app, *models, m.id));
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_FALSE(fs::exists(models_dir() / (m.filename + ".partial")));
  EXPECT_TRUE(models->get_model_info(m.id)->is_downloaded);
}

TEST_F(CommandFixture, CorruptDownloadFailsAndDeletesPartial) {
  // The host damages the data at position 100, while the digest given to the model is that of the
  // undamaged body, so the transfer ends normally and only the verification can notice.
  hub.serve({{"path", "/c.bin"}, {"size", 5000}, {"seed", 53}, {"faults", {{"corrupt_at", 100}}}});
  auto m = url_model("corrupt", "/c.bin", sha256_of(FakeHub::body(5000, 53)));
  auto r = download_model(app, *models, m.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download verification failed for model corrupt: file is corrupt. Please retry.");
  expect_failed_event("corrupt", r.error());
  // With the partial gone, a retry starts from nothing and cannot continue from damaged bytes.
  EXPECT_FALSE(fs::exists(models_dir() / (m.filename + ".partial")));
  EXPECT_FALSE(fs::exists(models_dir() / m.filename));
  EXPECT_FALSE(models->get_model_info(m.id)->is_downloading);
  EXPECT_FALSE(token_registered(m.id));
}

TEST_F(CommandFixture, TransferErrorClearsState) {
  hub.serve({{"path", "/e.bin"}, {"size", 10}, {"faults", {{"status", 503}}}});
  auto m = url_model("err", "/e.bin");
  auto r = download_model(app, *models, m.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "server returned HTTP 503 Service Unavailable");
  expect_failed_event("err", r.error());
  // The failure path has to clear both the flag and the token, or a later attempt would be refused
  // as already in progress.
  EXPECT_FALSE(models->get_model_info(m.id)->is_downloading);
  EXPECT_FALSE(token_registered(m.id));
}

TEST_F(CommandFixture, CancelIsNoFailureAndSecondDownloadIsRefused) {
  // The host sends 10,000 of 100,000 bytes and then stalls for 30 seconds, which keeps the
  // download running long enough for the checks below.
  hub.serve({{"path", "/s.bin"}, {"size", 100'000}, {"seed", 54}, {"faults", {{"stall_after", 10'000}, {"stall_seconds", 30}}}});
  auto m = url_model("slow", "/s.bin");
  // The last function is a way to end the call, which would otherwise sit in the stall.
  auto running = orvak::test::run_in_background(
      "the download", [&] { return download_model(app, *models, m.id); }, [&] { cancel(m.id); });
  fs::path partial = models_dir() / (m.filename + ".partial");
  // Waiting for exactly 10,000 bytes means the stall has been reached, so the rest of the test
  // works on a download that no longer moves.
  ASSERT_TRUE(wait_until([&] { return fs::exists(partial) && fs::file_size(partial) == 10'000; }));
  EXPECT_TRUE(models->get_model_info(m.id)->is_downloading);

  ASSERT_TRUE(download_model(app, *models, m.id));  // refused: returns null, starts nothing
  EXPECT_TRUE(logs.contains("Download already in progress for: slow"));
  // Still a single GET: the refused call did not contact the host.
  EXPECT_EQ(hub.gets("/s.bin").size(), 1u);

  cancel(m.id);
  // Ten seconds is shorter than the 30-second stall, so the cancel must break off the waiting
  // read; sitting out the stall would fail here.
  ASSERT_TRUE(running.wait_for(std::chrono::seconds(10)));
  // The result of the cancelled call itself, which counts as success and sends neither a failed
  // nor a complete event.
  EXPECT_TRUE(running.get());
  EXPECT_TRUE(app.events_named("model-download-failed").empty());
  EXPECT_TRUE(app.events_named("model-download-complete").empty());
  EXPECT_TRUE(logs.contains("Download cancelled for: slow"));
  EXPECT_FALSE(models->get_model_info(m.id)->is_downloading);
  EXPECT_FALSE(token_registered(m.id));
  // A cancel keeps the partial file with all 10,000 bytes, whereas a failed verification deletes
  // it.
  EXPECT_EQ(fs::file_size(partial), 10'000u);
}

// A Download clicked again while the model's cancelled download is still stopping (its token
// cancelled but still registered): the new one waits for the old one to let go and then runs,
// on the file route and on the hub route; a cancel while it waits ends it with nothing
// fetched; an old one that never lets go gets a true answer, never a success that runs nothing.
TEST_F(CommandFixture, ADownloadAskedForWhileACancelledOneStopsWaitsForItThenRuns) {
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  hub.serve({{"path", "/w.bin"}, {"size", 3000}, {"seed", 57}});
  hub.serve_hub_file("owner/wound", "main", "model.bin", 4000, 58, commit, "etag-wound");
  mm::ModelInfo on_hub;
  on_hub.id = "owner/wound/model.bin";
  on_hub.name = "hub model";
  on_hub.filename = "model.bin";
  on_hub.source = mm::HuggingFaceSource{"owner/wound", "main"};
  models->merge_new({{on_hub.id, on_hub}});
  // The hub cache stores a file under the commit that the revision resolves to, so the path holds
  // `commit` and not "main".
  const fs::path hub_entry = dir / "hf" / "hub" / "models--owner--wound" / "snapshots" / commit / "model.bin";
  const std::string hub_path = FakeHub::resolve_path("owner/wound", "main", "model.bin");

  // The state a cancelled download leaves until its transfer has stopped.
  auto winding_down = [&](const std::string& id) {
    // A token that is registered and already cancelled is what tells a stopping download from a
    // running one, whose second request is refused. No real transfer stands behind it, so the test
    // decides when it ends.
    mm::CancelToken old;
    old.cancel();
    std::lock_guard lock(*models->cancel_tokens_mutex());
    models->cancel_tokens()->insert_or_assign(id, old);
  };
  auto start = [&](const std::string& id) {
    // Clearing the log first makes sure the waiting message seen below comes from this start and
    // not from an earlier round.
    logs.clear();
    // `id` is captured by copy because both functions may run after start() has returned.
    auto running = orvak::test::run_in_background(
        "the download of " + id, [&, id] { return download_model(app, *models, id); },
        [&, id] { models->cancel_download(id); });
    // start() returns once the new download is known to be waiting, so what the caller does next
    // happens during that wait.
    EXPECT_TRUE(wait_until([&] { return logs.contains("Waiting for the cancelled download of " + id + " to stop"); }));
    return running;
  };
  auto ready = [](auto& f) { return f.wait_for(std::chrono::seconds(30)); };

  struct Route {
    // One row for each route: the model's id, the path whose GETs are counted, how to read the
    // installed file, and the bytes expected in it. `installed` is a function because the file
    // does not exist yet when the table is built.
    std::string id;
    std::string get;
    std::function<std::string()> installed;
    std::string body;
  };
  auto file_model = url_model("wound", "/w.bin");
  const std::vector<Route> routes = {
      {file_model.id, "/w.bin", [&] { return read_file(models_dir() / file_model.filename); }, FakeHub::body(3000, 57)},
      {on_hub.id, hub_path, [&] { return read_file(hub_entry); }, FakeHub::body(4000, 58)},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.id);
    app.clear_events();
    hub.reset_log();
    winding_down(r.id);
    auto running = start(r.id);
    EXPECT_TRUE(hub.gets(r.get).empty()) << "fetched while the old download still ran";
    // Removing the token is what the waiting download is looking for; from here on it may fetch.
    dl::unregister_download(*models, r.id);  // the old transfer has stopped
    ASSERT_TRUE(ready(running));
    auto answer = running.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(r.installed(), r.body);
    EXPECT_EQ(app.events_named("model-download-complete").size(), 1u);
    EXPECT_TRUE(models->get_model_info(r.id)->is_downloaded);
    EXPECT_FALSE(token_registered(r.id));
  }

  // Cancelled while it waits: null, as every cancelled download, and nothing fetched.
  auto second = url_model("wound2", "/w.bin");
  app.clear_events();
  // Forgets the GETs of the routes above. The same path is still served, so an empty list below
  // means that nothing was asked for.
  hub.reset_log();
  winding_down(second.id);
  auto waiting = start(second.id);
  // The old token is still registered at this point and is removed only after the answer has come,
  // so it is the cancel that ends the wait.
  models->cancel_download(second.id);
  ASSERT_TRUE(ready(waiting));
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(app.events_named("model-download-failed").empty());
  dl::unregister_download(*models, second.id);
  EXPECT_TRUE(hub.gets("/w.bin").empty());
  EXPECT_FALSE(fs::exists(models_dir() / second.filename));
  EXPECT_FALSE(models->get_model_info(second.id)->is_downloading);

  // The old download never lets go: the answer and the event say so.
  app.manage(std::make_shared<dl::DownloadTimings>([] {
    // Only the last case shortens the wait to 50 ms. The cases above need the longer one, since
    // there the old download does let go.
    dl::DownloadTimings t;
    t.wind_down_wait = std::chrono::milliseconds(50);
    return t;
  }()));
  app.clear_events();
  winding_down(second.id);
  // Called directly, without a background thread: nobody removes the token, and the call ends by
  // itself when the 50 ms are over.
  auto stuck = download_model(app, *models, second.id);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), "The cancelled download of wound2 is still stopping; try again in a moment");
  expect_failed_event(second.id, stuck.error());
  EXPECT_TRUE(hub.gets("/w.bin").empty());
}

TEST_F(CommandFixture, TheCommandTableCallsTheHandler) {
  install_command_table(app);
  // The command table takes the model manager from the application's state, while the direct calls
  // in the other tests pass it as an argument.
  app.manage(models);
  hub.serve({{"path", "/t.bin"}, {"size", 2000}, {"seed", 55}});
  auto m = url_model("tabled", "/t.bin");
  auto ok = app.invoke_command("download_model", R"({"modelId":"tabled"})");
  EXPECT_TRUE(ok.ok) << ok.json;
  // A command without a result answers JSON null; an error, checked below, is a bare JSON string
  // with the same text as the direct call gives.
  EXPECT_EQ(ok.json, "null");
  EXPECT_EQ(read_file(models_dir() / m.filename), FakeHub::body(2000, 55));
  auto missing = app.invoke_command("download_model", R"({"modelId":"nope"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, nlohmann::json("Model not found: nope").dump());
}

namespace {

// A port on 127.0.0.1 that nothing listens on (bound once, then closed).
int closed_port() {
  // The address is zero-filled, so the port is 0 and the system picks a free one. getsockname()
  // then reads back which port that was.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  // The port is stored in network byte order and has to be converted before it can go into a URL.
  return ntohs(a.sin_port);
}

// Every regular file below a folder that a failed download could have left (the hub's lock
// files are no data).
std::vector<std::string> leftovers(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that was never created counts as having no leftovers.
  if (!fs::exists(root, ec)) return out;
  // The forms taking an error code are used so that a folder that cannot be read ends the walk
  // instead of throwing.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory() || it->path().extension() == ".lock") continue;
    out.push_back(fs::relative(it->path(), root).string());
  }
  return out;
}

}  // namespace

// Whisper Small from the whisper.cpp repository on a hub that cannot be reached, that does not
// have the file, or whose bytes do not match the entity tag: the command and the event carry
// one text that says what failed, the log has it, nothing of the download is left on disk or
// in the registry, and the same download succeeds once the hub serves the file.
TEST_F(CommandFixture, FailedWhisperDownloadsSayWhatFailedLeaveNothingAndCanBeTriedAgain) {
  app.manage(std::make_shared<dl::DownloadTimings>([] {
    // With a back-off unit of 20 ms the four attempts of a case follow each other quickly, and an
    // unanswered connection is given up after two seconds.
    dl::DownloadTimings t;
    t.backoff_unit = std::chrono::milliseconds(20);
    t.connect_timeout = std::chrono::milliseconds(2000);
    return t;
  }()));
  const std::string repo = "ggerganov/whisper.cpp", file = "ggml-small.bin";
  const std::string commit = "1111222233334444555566667777888899990000";
  const std::string body = FakeHub::body(120'000, 61);
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string phrase;
  };
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed_port());
  // Holds the unreachable endpoint for the first case only. Once it is reset, HF_ENDPOINT is the
  // fixture's hub again.
  std::optional<ScopedEnv> endpoint;
  // The order of the cases matters: the second needs a hub that serves nothing yet, and the third
  // begins to serve the file. Its entity tag of 64 characters has the form of a SHA-256, so the
  // data is checked against it, unlike a tag such as "etag-wound".
  const std::vector<Case> cases = {
      {"no host reachable", [&] { endpoint.emplace(EnvOverrides{{"HF_ENDPOINT", unreachable}}); },
       "Hugging Face download failed after 4 attempt(s): no host reachable: " + unreachable + " did not answer ("},
      {"answered 404 (the hub serves nothing yet)", [] {},
       "Hugging Face download failed after 4 attempt(s): not found on the hub: ggml-small.bin is not in "
       "ggerganov/whisper.cpp at revision main (HTTP 404 Not Found from " + hub.url() + ")"},
      {"bytes that do not match the entity tag",
       [&] { hub.serve_hub_file(repo, "main", file, body.size(), 61, commit, std::string(64, 'a'), {{"redirects", 1}}); },
       // Data that fails its digest is fetched once more, not four times.
       "Hugging Face download failed after 2 attempt(s): checksum mismatch: the downloaded data of ggml-small.bin has "
       "SHA-256 " +
           sha256_of(body) + ", the hub announced " + std::string(64, 'a') + "; it was deleted, try again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.clear_events();
    c.arrange();
    auto r = download_model(app, *models, "small");
    // Reset before the checks, so that the override ends even when an assertion leaves the test.
    endpoint.reset();
    ASSERT_FALSE(r);
    // Only the beginning is compared, as the first phrase ends in an open bracket that a reason
    // from the system follows.
    EXPECT_EQ(r.error().rfind(c.phrase, 0), 0u) << r.error();
    expect_failed_event("small", r.error());
    EXPECT_TRUE(logs.contains("Model download failed for small: " + r.error()));
    // Compared with an empty list rather than tested with empty(), so that a failure prints the
    // names of the files left behind.
    EXPECT_EQ(leftovers(models_dir()), std::vector<std::string>{});
    EXPECT_EQ(leftovers(dir / "hf"), std::vector<std::string>{});
    auto info = *models->get_model_info("small");
    EXPECT_FALSE(info.is_downloaded);
    EXPECT_FALSE(info.is_downloading);
    EXPECT_EQ(info.partial_size, 0u);
    EXPECT_FALSE(token_registered("small"));
  }

  app.clear_events();
  // The same file under the same commit, now announced with its true digest. That this succeeds
  // shows that the three failures left nothing behind that blocks or spoils a retry.
  hub.serve_hub_file(repo, "main", file, body.size(), 61, commit, sha256_of(body), {{"redirects", 1}});
  ASSERT_TRUE(download_model(app, *models, "small"));
  EXPECT_EQ(read_file(dir / "hf" / "hub" / "models--ggerganov--whisper.cpp" / "snapshots" / commit / file), body);
  EXPECT_TRUE(models->get_model_info("small")->is_downloaded);
  EXPECT_EQ(app.events_named("model-download-complete").size(), 1u);
}
