// The rescan on request: the start-up discovery run again on a copy of the registry, merged
// without touching the entries that are already live.

#include "log/log.h"
#include "managers/model/model_manager.h"

namespace orvak::managers::model {

namespace {

// Owns the rescan flag from a successful swap until the rescan ends, however it ends.
class RescanFlagGuard {
public:
  explicit RescanFlagGuard(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  ~RescanFlagGuard() { flag_->store(false); }
  RescanFlagGuard(const RescanFlagGuard&) = delete;
  RescanFlagGuard& operator=(const RescanFlagGuard&) = delete;

private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace

void ModelManager::rescan_local_models() {
  if (rescan_in_progress_->exchange(true)) {
    log::debug(kModelLogTarget, "Model rescan already in progress; skipping");
    return;
  }
  RescanFlagGuard guard(rescan_in_progress_);
  // The disk scans run on the copy, without the registry lock.
  ModelRegistry working = snapshot();
  if (auto err = discover_custom_models(models_dir_, working)) log::warn(kModelLogTarget, "Rescan: failed to discover custom models: {}", *err);
  discover_hf_cache_models(working);
  const std::size_t added = merge_new(working);
  update_download_status();
  auto_select_model();
  if (added > 0) log::info(kModelLogTarget, "Model rescan discovered {} new model(s)", added);
  app_.emit("models-updated", "null");
}

}  // namespace orvak::managers::model
