// Keeping the registry's download fields and the selected model in line with the disk.

#include <algorithm>
#include <optional>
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

constexpr std::uint64_t kMb = 1u << 20;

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
  return (bytes + kMb - 1) / kMb;
}

// What an unfinished download keeps: its bytes on disk and, once the hub has answered for it,
// the whole size the hub gave (its range maps record it), which outranks the catalog's figure.
struct KeptPartial {
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> total;
};

// A set's staging folder: its finished files, and what its range maps say of the unfinished
// ones (their data files have their full size from the start). The total is known when every
// file of the set is either finished or has its map.
KeptPartial staged_partial(const fs::path& staging, const HubFileSet& set) {
  KeptPartial kept;
  std::uint64_t total = 0;
  bool every_size = true;
  for (const auto& f : set.files) {
    if (!utils::is_safe_path_component(f.name)) {
      every_size = false;
      continue;
    }
    std::error_code ec;
    const fs::path done = staging / "files" / f.name;
    if (fs::is_regular_file(fs::symlink_status(done, ec))) {
      std::uint64_t n = file_length(done);
      kept.bytes += n;
      total += n;
    } else if (auto map = HubRangeMap::read(staging / "state" / (f.name + ".ranges"))) {
      kept.bytes += map->bytes_done();
      total += map->size;
    } else {
      every_size = false;
    }
  }
  if (every_size && kept.bytes > 0) kept.total = total;
  return kept;
}

// An unfinished hub file in the shared cache: its blob's range map names the file.
KeptPartial cached_partial(const HuggingFaceSource& hf, const std::string& file) {
  KeptPartial kept;
  auto roots = hf_cache_roots();
  if (roots.empty()) return kept;
  std::error_code ec;
  const fs::path blobs = roots.front() / hf_repo_folder_name(hf.repo_id) / "blobs";
  for (auto it = fs::directory_iterator(blobs, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".orvak-ranges") continue;
    auto map = HubRangeMap::read(it->path());
    if (map && map->file == file && map->bytes_done() >= kept.bytes) kept = {map->bytes_done(), map->size};
  }
  if (kept.bytes == 0) kept.total.reset();
  return kept;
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
    KeptPartial kept;
    if (set) {
      if (safe && !downloaded) kept = staged_partial(models_dir_ / hub_staging_name(m.filename), *hub_file_set(id));
    } else if (hf) {
      // A hub file's unfinished blob in the cache, or a partial file of the models folder.
      if (safe && !downloaded) {
        kept = cached_partial(*hf, m.filename);
        if (std::uint64_t in_folder = file_length(partial); in_folder > kept.bytes) kept = {in_folder, std::nullopt};
      }
    } else if (safe) {
      kept.bytes = file_length(partial);
    }
    m.partial_size = kept.bytes;
    // The card's share of a partial is of the size the hub gave, once it has answered.
    if (kept.total && *kept.total > 0) m.size_mb = (*kept.total + kMb - 1) / kMb;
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
