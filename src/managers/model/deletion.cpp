// Stopping a running download and removing a model from the disk: the models folder (the
// model's file or folder and its ".partial" companion) and the shared Hugging Face cache (one
// snapshot entry with its content file, or the whole repository folder).

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "managers/model/hf_cache.h"
#include "managers/model/hub_file_set.h"
#include "managers/model/model_manager.h"
#include "utils/safe_path.h"
#include "utils/text.h"

namespace orvak::managers::model {

namespace fs = std::filesystem;

namespace {

std::string debug_path(const fs::path& p) {
  std::string out;
  utils::append_debug_quoted(out, p.native());
  return out;
}

// "Exists": the metadata can be read, links followed.
bool exists_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// What the entry itself is, links not followed.
bool is_link(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
bool is_real_directory(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<fs::path> read_link(const fs::path& p) {
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

Status<> remove_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec) return fail(ec.message());
  return done;
}

Status<> remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) return fail(ec.message());
  return done;
}

// The repository folder of a snapshot entry of `file` (ROOT/models--…/snapshots/COMMIT/file),
// or none when the entry does not have that shape.
std::optional<fs::path> repo_of_entry(const fs::path& entry, std::string_view file) {
  fs::path up = entry;
  const fs::path steps{std::string(file)};
  for (auto it = steps.begin(); it != steps.end(); ++it) up = up.parent_path();
  fs::path snapshots = up.parent_path();
  if (snapshots.filename() != "snapshots") return std::nullopt;
  return snapshots.parent_path();
}

// The cache is shared with other programs and a link can point anywhere: only a content
// file directly inside the repository's own blobs folder is ours to remove.
bool lies_in_blobs(const fs::path& target, const std::optional<fs::path>& repo) {
  if (!repo) return false;
  fs::path blobs = (*repo / "blobs").lexically_normal();
  if (!is_real_directory(blobs)) return false;
  fs::path normal = target.lexically_normal();
  return normal.parent_path() == blobs && utils::is_safe_path_component(normal.filename().native());
}

// A non-default quant: only its snapshot entry and the content file the entry links to.
bool delete_quant_entry(const fs::path& entry, const std::string& filename) {
  if (is_link(entry)) {
    if (auto target = read_link(entry)) {
      fs::path blob = target->is_absolute() ? *target : entry.parent_path() / *target;
      if (lies_in_blobs(blob, repo_of_entry(entry, filename))) {
        log::info(kModelLogTarget, "Deleting HF cache blob at: {}", debug_path(blob));
        (void)remove_file(blob);  // a content file that cannot go is left; the entry still goes
      } else {
        log::warn(kModelLogTarget, "Not deleting {}: the link at {} points outside its repository's blobs folder", debug_path(blob),
                  debug_path(entry));
      }
    }
  }
  log::info(kModelLogTarget, "Deleting HF cache file at: {}", debug_path(entry));
  return static_cast<bool>(remove_file(entry));
}

}  // namespace

void ModelManager::cancel_download(const std::string& id) {
  log::debug(kModelLogTarget, "ModelManager: cancel_download called for: {}", id);
  {
    std::lock_guard lock(*cancel_mu_);
    ++(*cancel_requests_)[id];
    cancel_cv_->notify_all();
    auto it = cancel_tokens_->find(id);
    if (it != cancel_tokens_->end()) {
      it->second.cancel();
      log::info(kModelLogTarget, "Cancellation token triggered for: {}", id);
    } else {
      log::warn(kModelLogTarget, "No active download found for: {}", id);
    }
  }
  update_model(id, [](ModelInfo& m) { m.is_downloading = false; });
  update_download_status();
  app_.emit("model-download-cancelled", nlohmann::json(id).dump());
  log::info(kModelLogTarget, "Download cancellation initiated for: {}", id);
}

Status<> ModelManager::delete_model(const std::string& id) {
  log::debug(kModelLogTarget, "ModelManager: delete_model called for: {}", id);
  auto found = get_model_info(id);
  if (!found) return fail(fmt::format("Model not found: {}", id));
  const ModelInfo& info = *found;
  if (log::enabled(kModelLogTarget, log::Level::debug)) log::debug(kModelLogTarget, "ModelManager: Found model info: {}", model_info_debug(info));
  bool deleted = false;

  // A file name that would leave the models folder is never looked at there.
  const bool safe = utils::is_safe_relative_path(info.filename);
  const fs::path model_path = safe ? models_dir_ / info.filename : fs::path();
  const fs::path partial_path = safe ? models_dir_ / (info.filename + ".partial") : fs::path();

  if (is_hub_set_model(info)) {
    // The row's own folder (or file) and its staging folder; never the shared cache, and never
    // another row's folder, even one holding a copy of the same file.
    const fs::path staging = safe ? models_dir_ / hub_staging_name(info.filename) : fs::path();
    for (const fs::path* p : {&model_path, &staging}) {
      if (!safe || (!exists_following_links(*p) && !is_link(*p))) continue;
      if (is_real_directory(*p)) {
        log::info(kModelLogTarget, "Deleting model directory at: {}", debug_path(*p));
        if (auto st = remove_tree(*p); !st) return st;
      } else {
        log::info(kModelLogTarget, "Deleting model file at: {}", debug_path(*p));
        if (auto st = remove_file(*p); !st) return st;
      }
      deleted = true;
    }
    if (!deleted) log::debug(kModelLogTarget, "ModelManager: no files found on disk for {}; clearing stale entry", id);
    update_download_status();
  } else if (const auto* hf = as_hugging_face(info.source)) {
    const bool quant = is_non_default_catalog_quant(hf->repo_id, info.filename);
    // Several models can be files of one repository (the Whisper rows): the repository folder
    // then holds the others' files too, and only this file's entry may go. (Other
    // quantisations of one catalog model go with its repository.)
    bool shared_repo = false;
    {
      std::lock_guard lock(registry_mu_);
      for (const auto& [other_id, other] : available_models_) {
        const auto* other_hf = as_hugging_face(other.source);
        if (other_id == id || !other_hf || other_hf->repo_id != hf->repo_id) continue;
        if (!is_non_default_catalog_quant(other_hf->repo_id, other.filename)) shared_repo = true;
      }
    }
    auto entry = resolve_hf_cache_file(hf->repo_id, hf->revision, info.filename);
    if (entry && (quant || shared_repo)) {
      if (delete_quant_entry(*entry, info.filename)) deleted = true;
    } else if (entry) {
      fs::path repo = entry->parent_path().parent_path().parent_path();
      if (repo.filename().native().rfind("models--", 0) == 0) {
        log::info(kModelLogTarget, "Deleting HF cache repo at: {}", debug_path(repo));
        if (auto st = remove_tree(repo); !st) return st;
        deleted = true;
      }
    }
    auto former = former_filename(id);
    const fs::path former_path = former ? models_dir_ / *former : fs::path();
    for (const fs::path* p : {&model_path, &partial_path, &former_path}) {
      if (!safe || p->empty() || !exists_following_links(*p)) continue;
      log::info(kModelLogTarget, "Deleting model file at: {}", debug_path(*p));
      if (auto st = remove_file(*p); !st) return st;
      deleted = true;
    }
    if (!deleted) log::debug(kModelLogTarget, "ModelManager: no HF cache/model files found on disk for {}; clearing stale entry", id);
    if (quant) {
      std::lock_guard lock(registry_mu_);
      available_models_.erase(id);
    }
    update_download_status();
  } else {
    log::debug(kModelLogTarget, "ModelManager: Model path: {}", debug_path(model_path));
    log::debug(kModelLogTarget, "ModelManager: Partial path: {}", debug_path(partial_path));
    if (safe && info.is_directory && exists_following_links(model_path) && is_real_directory(model_path)) {
      log::info(kModelLogTarget, "Deleting model directory at: {}", debug_path(model_path));
      if (auto st = remove_tree(model_path); !st) return st;
      log::info(kModelLogTarget, "Model directory deleted successfully");
      deleted = true;
    } else if (safe && exists_following_links(model_path)) {
      log::info(kModelLogTarget, "Deleting model file at: {}", debug_path(model_path));
      if (auto st = remove_file(model_path); !st) return st;
      log::info(kModelLogTarget, "Model file deleted successfully");
      deleted = true;
    }
    if (safe && exists_following_links(partial_path)) {
      log::info(kModelLogTarget, "Deleting partial file at: {}", debug_path(partial_path));
      if (auto st = remove_file(partial_path); !st) return st;
      log::info(kModelLogTarget, "Partial file deleted successfully");
    } else if (!deleted) {
      log::debug(kModelLogTarget, "ModelManager: no files found on disk for {}; clearing stale entry", id);
    }
    if (info.is_custom) {
      {
        std::lock_guard lock(registry_mu_);
        available_models_.erase(id);
      }
      log::debug(kModelLogTarget, "ModelManager: removed custom model from available models");
    } else {
      update_download_status();
      log::debug(kModelLogTarget, "ModelManager: download status updated");
    }
  }
  app_.emit("model-deleted", nlohmann::json(id).dump());
  return done;
}

}  // namespace orvak::managers::model
