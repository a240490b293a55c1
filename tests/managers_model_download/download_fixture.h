#pragma once
// One model manager in a private home and data folder, a runtime for its blocking work, a
// fake hub on 127.0.0.1 and the events the headless shell received.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "async_runtime/async_runtime.h"
#include "managers/model/download/download_state.h"
#include "managers/model/download/verify.h"
#include "managers/model/model_manager.h"
#include "shell/headless_app.h"
#include "tests/support/fake_hub.h"
#include "tests/support/hub_layout.h"
#include "tests/support/temp_dir.h"

namespace orvak::test {

namespace dl = orvak::managers::model::download;
namespace mm = orvak::managers::model;

// The real waits scaled down, so that stalls, graces and back-offs take a fraction of a second.
inline dl::DownloadTimings fast_timings() {
  using std::chrono::milliseconds;
  dl::DownloadTimings t;
  t.connect_timeout = milliseconds(2000);
  t.head_timeout = milliseconds(1000);
  t.chunk_timeout = milliseconds(1000);
  t.stall_timeout = milliseconds(800);
  t.stall_check_interval = milliseconds(50);
  t.stall_grace = milliseconds(300);
  t.blob_lock_wait = milliseconds(400);
  t.backoff_unit = milliseconds(50);
  return t;
}

struct DownloadEnv {
  IsolatedHome home;
  std::filesystem::path data = home.dir() / "data";
  orvak::shell::HeadlessApp app{data};
  std::shared_ptr<async_runtime::AsyncRuntime> runtime = std::make_shared<async_runtime::AsyncRuntime>();
  std::shared_ptr<mm::ModelManager> manager;
  FakeHub hub;
  dl::DownloadContext ctx;

  DownloadEnv() {
    mm::ModelManagerOptions o;
    o.settings = mm::SettingsAccess{[] { return mm::SelectionSettings{}; }, [](const std::string&) {}};
    o.resource_dir = home.dir() / "app";
    auto r = mm::ModelManager::create(app, o);
    manager = r.manager;
    ctx.runtime = runtime;
    ctx.timings = fast_timings();
  }
  ~DownloadEnv() { runtime->stop(std::chrono::seconds(5)); }

  const std::filesystem::path& models() const { return manager->models_dir(); }
  std::filesystem::path hub_root() const { return home.hub(); }

  // The model events in order ("model-download-progress" folded into one entry per run).
  std::vector<std::string> event_names(bool fold_progress = true) const {
    std::vector<std::string> out;
    for (const auto& e : app.events()) {
      if (e.event.rfind("model", 0) != 0) continue;
      if (fold_progress && e.event == "model-download-progress" && !out.empty() && out.back() == e.event) continue;
      out.push_back(e.event);
    }
    return out;
  }
  std::vector<nlohmann::json> progress() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : app.events_named("model-download-progress")) out.push_back(nlohmann::json::parse(e.payload_json));
    return out;
  }

  void add_model(const mm::ModelInfo& m) { manager->merge_new({{m.id, m}}); }
  mm::ModelInfo url_model(const std::string& id, const std::string& filename, const std::string& path,
                          std::optional<std::string> sha = std::nullopt, bool directory = false) {
    mm::ModelInfo m;
    m.id = id;
    m.name = id;
    m.filename = filename;
    m.source = mm::UrlSource{hub.url(path), std::move(sha)};
    m.is_directory = directory;
    add_model(m);
    return m;
  }
  bool token_registered(const std::string& id) const {
    std::lock_guard lock(*manager->cancel_tokens_mutex());
    return manager->cancel_tokens()->count(id) > 0;
  }
};

// The SHA-256 of some bytes, through the same code the download uses.
inline std::string sha256_of(const std::string& bytes) {
  TempDir dir;
  auto p = write_file(dir / "x", bytes);
  return dl::sha256_file_hex(p).value();
}

}  // namespace orvak::test
