// Keeping the registry's download fields and the selected model in line with the disk.

#include <algorithm>
#include <set>

#include "log/log.h"
#include "managers/model/hf_cache.h"
#include "managers/model/hub_file_set.h"
#include "managers/model/hub_ranges.h"
#include "managers/model/model_manager.h"
#include "utils/safe_path.h"

namespace orvak::managers::model {

namespace fs = std::filesystem;

namespace {

std::uint64_t file_length(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// Megabytes that a downloaded model takes on disk: the file, or every file of a folder model;
// rounded up, so a small file is never shown as nothing.
std::uint64_t size_mb_on_disk(const fs::path& p) {
  std::error_code ec;
  std::uint64_t bytes = 0;
  if (fs::is_directory(p, ec)) {
    for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code entry_ec;
      if (it->is_regular_file(entry_ec)) bytes += file_length(it->path());
    }
  } else {
    bytes = file_length(p);
  }
  constexpr std::uint64_t kMb = 1u << 20;
  return (bytes + kMb - 1) / kMb;
}

// Bytes a set's staging folder holds: its finished files, and what its range maps say of the
// unfinished ones (their data files have their full size from the start).
std::uint64_t staged_bytes(const fs::path& staging) {
  std::error_code ec;
  std::uint64_t bytes = 0;
  for (auto it = fs::directory_iterator(staging / "files", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_regular_file(entry_ec)) bytes += file_length(it->path());
  }
  ec.clear();
  for (auto it = fs::directory_iterator(staging / "state", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".ranges") continue;
    if (auto map = HubRangeMap::read(it->path())) bytes += map->bytes_done();
  }
  return bytes;
}

// Bytes of an unfinished hub file in the shared cache: its blob's range map names the file.
std::uint64_t cached_partial_bytes(const HuggingFaceSource& hf, const std::string& file) {
  auto roots = hf_cache_roots();
  if (roots.empty()) return 0;
  std::error_code ec;
  const fs::path blobs = roots.front() / hf_repo_folder_name(hf.repo_id) / "blobs";
  std::uint64_t bytes = 0;
  for (auto it = fs::directory_iterator(blobs, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".orvak-ranges") continue;
    auto map = HubRangeMap::read(it->path());
    if (map && map->file == file) bytes = std::max(bytes, map->bytes_done());
  }
  return bytes;
}

}  // namespace

void ModelManager::update_download_status() {
  std::set<std::string> running;
  {
    std::lock_guard lock(*cancel_mu_);
    for (const auto& [id, token] : *cancel_tokens_) running.insert(id);
  }
  std::lock_guard lock(registry_mu_);
  std::vector<std::string> remove;
  for (auto& [id, m] : available_models_) {
    // A file name that would leave the models folder is never looked at: such a record is
    // simply not downloaded.
    bool safe = utils::is_safe_relative_path(m.filename);
    fs::path file = safe ? models_dir_ / m.filename : fs::path();
    fs::path partial = safe ? models_dir_ / (m.filename + ".partial") : fs::path();
    std::error_code ec;
    bool downloaded = false;
    const auto* hf = as_hugging_face(m.source);
    const bool set = hf && hub_file_set(id);
    // A folder model's unpacking folder that no running unpacking owns is a leftover (of an
    // archive this row was delivered as before, too).
    auto clean_extracting = [&] {
      bool unpacking;
      {
        std::lock_guard ex(*extracting_mu_);
        unpacking = extracting_->count(id) > 0;
      }
      fs::path extracting = safe ? models_dir_ / (m.filename + ".extracting") : fs::path();
      if (safe && !unpacking && fs::exists(extracting, ec)) {
        log::warn(kModelLogTarget, "Cleaning up interrupted extraction for model: {}", id);
        fs::remove_all(extracting, ec);
      }
    };
    if (set) {
      if (m.is_directory) clean_extracting();
      // Only the installed folder (or file) counts: never its staging folder, never the cache.
      auto st = safe ? fs::symlink_status(file, ec) : fs::file_status();
      downloaded = safe && (m.is_directory ? fs::is_directory(st) : fs::is_regular_file(st));
    } else if (hf) {
      if (auto cached = resolve_hf_cache_file(hf->repo_id, hf->revision, m.filename)) {
        downloaded = true;
        file = *cached;
      } else if (safe && fs::exists(file, ec)) {
        downloaded = true;
      } else if (auto former = former_filename(id)) {
        // A file kept under the name this row had before it came from the hub.
        file = models_dir_ / *former;
        downloaded = fs::exists(file, ec);
      }
    } else if (m.is_directory) {
      clean_extracting();
      downloaded = safe && fs::is_directory(file, ec);
    } else {
      downloaded = safe && fs::exists(file, ec);
    }
    m.is_downloading = false;
    if (set) m.partial_size = safe && !downloaded ? staged_bytes(models_dir_ / hub_staging_name(m.filename)) : 0;
    // A hub file's unfinished blob in the cache, or a partial file of the models folder.
    else if (hf) m.partial_size = downloaded || !safe ? 0 : std::max(file_length(partial), cached_partial_bytes(*hf, m.filename));
    else m.partial_size = safe ? file_length(partial) : 0;
    m.is_downloaded = downloaded;
    // Many catalog records carry no size; a model on disk then shows what it takes there, and
    // so does an installed set, whose row only had the public listing's figure.
    if (downloaded && (m.size_mb == 0 || set)) m.size_mb = size_mb_on_disk(file);
    if (!downloaded && !running.count(id)) {
      if (m.is_custom || (hf && is_non_default_catalog_quant(hf->repo_id, m.filename))) remove.push_back(id);
    }
  }
  for (const auto& id : remove) available_models_.erase(id);
}

void ModelManager::auto_select_model() {
  if (!settings_.read) return;
  SelectionSettings s = settings_.read();
  if (!s.selected_model.empty()) {
    bool available;
    {
      std::lock_guard lock(registry_mu_);
      auto it = available_models_.find(s.selected_model);
      available = it != available_models_.end() && it->second.is_downloaded;
    }
    if (!available) {
      log::info(kModelLogTarget, "Selected model '{}' is not available on disk; clearing selection", s.selected_model);
      s.selected_model.clear();
      if (settings_.write_selected_model) settings_.write_selected_model(s.selected_model);
    }
  }
  if (!s.onboarding_completed) {
    log::debug(kModelLogTarget, "Skipping model auto-selection until onboarding is complete");
    return;
  }
  if (!s.selected_model.empty()) return;
  for (const auto& m : get_available_models()) {
    if (!m.is_downloaded) continue;
    log::info(kModelLogTarget, "Auto-selecting model: {} ({})", m.id, m.name);
    if (settings_.write_selected_model) settings_.write_selected_model(m.id);
    log::info(kModelLogTarget, "Successfully auto-selected model: {}", m.id);
    return;
  }
}

}  // namespace orvak::managers::model
