// Keeping the registry's download fields and the selected model in line with the disk.

#include <set>

#include "log/log.h"
#include "managers/model/hf_cache.h"
#include "managers/model/model_manager.h"
#include "utils/safe_path.h"

namespace orvak::managers::model {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view T = kModelLogTarget;

std::uint64_t file_length(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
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
    if (hf) {
      downloaded = resolve_hf_cache_file(hf->repo_id, hf->revision, m.filename).has_value() ||
                   (safe && fs::exists(file, ec));
      if (auto former = former_filename(id); !downloaded && former) downloaded = fs::exists(models_dir_ / *former, ec);
    } else if (m.is_directory) {
      bool unpacking;
      {
        std::lock_guard ex(*extracting_mu_);
        unpacking = extracting_->count(id) > 0;
      }
      fs::path extracting = safe ? models_dir_ / (m.filename + ".extracting") : fs::path();
      if (safe && !unpacking && fs::exists(extracting, ec)) {
        log::warn(T, "Cleaning up interrupted extraction for model: {}", id);
        fs::remove_all(extracting, ec);
      }
      downloaded = safe && fs::is_directory(file, ec);
    } else {
      downloaded = safe && fs::exists(file, ec);
    }
    m.is_downloading = false;
    m.partial_size = safe ? file_length(partial) : 0;
    m.is_downloaded = downloaded;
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
      log::info(T, "Selected model '{}' is not available on disk; clearing selection", s.selected_model);
      s.selected_model.clear();
      if (settings_.write_selected_model) settings_.write_selected_model(s.selected_model);
    }
  }
  if (!s.onboarding_completed) {
    log::debug(T, "Skipping model auto-selection until onboarding is complete");
    return;
  }
  if (!s.selected_model.empty()) return;
  for (const auto& m : get_available_models()) {
    if (!m.is_downloaded) continue;
    log::info(T, "Auto-selecting model: {} ({})", m.id, m.name);
    if (settings_.write_selected_model) settings_.write_selected_model(m.id);
    log::info(T, "Successfully auto-selected model: {}", m.id);
    return;
  }
}

}  // namespace orvak::managers::model
