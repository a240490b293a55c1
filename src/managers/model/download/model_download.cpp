/*
 * Chooses how a model is fetched from its source and carries out the plain URL case itself. That
 * case downloads into a partial file in the models folder, moves or unpacks it into place, and
 * only then marks the model as downloaded and announces it. Hub sets and single Hugging Face
 * models are handed to their own retrying downloads with the same context.
 */
#include "managers/model/download/model_download.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

#include "log/log.h"
#include "managers/model/download/extract.h"
#include "managers/model/download/hf_download.h"
#include "managers/model/download/http_download.h"
#include "managers/model/hub_file_set.h"
#include "utils/safe_path.h"

namespace orvak::managers::model::download {

namespace fs = std::filesystem;

namespace {

Status<> download_from_url(ModelManager& manager, const ModelInfo& model, const UrlSource& source,
                           const DownloadContext& ctx) {
  const std::string& id = model.id;
  // The name is joined to the models folder for files that are removed and renamed below, so an
  // unsafe one is refused before any path is built.
  if (!utils::is_safe_relative_path(model.filename))
    return fail(fmt::format("Model {} has an unsafe file name: {}", id, model.filename));
  fs::path model_path = manager.models_dir() / model.filename;
  fs::path partial_path = manager.models_dir() / (model.filename + ".partial");
  if (present_in_models_dir(manager, model.filename)) {
    std::error_code ec;
    // The model is already there, so a leftover partial has no use. The call then succeeds without
    // a transfer or a completion event.
    fs::remove(partial_path, ec);
    manager.update_download_status();
    return done;
  }

  CancelToken token;
  auto begun = begin_download(manager, id, token, ctx.timings.wind_down_wait);
  if (!begun) return fail(begun.error());
  auto guard = std::move(*begun);
  // An empty guard is not an error: the call ends successfully without transferring anything.
  if (!guard) return done;

  auto transferred = resumable_http_download(manager, id, source.url, partial_path, std::nullopt, token, source.sha256, ctx);
  if (!transferred) {
    // The list shows what the partial file kept for the next try.
    manager.update_download_status();
    return fail(transferred.error());
  }
  // A true result means the transfer was cancelled. It is returned as success, so the caller
  // cannot tell it from a finished download by the status.
  if (*transferred) {
    log::info(kModelLogTarget, "Download cancelled for: {}", id);
    return done;
  }

  if (!model.is_directory) {
    std::error_code ec;
    // Both names lie in the same folder, so the finished file appears under its final name in one
    // step.
    fs::rename(partial_path, model_path, ec);
    if (ec) return fail(ec.message());
  } else if (auto unpacked = extract_model_archive(manager, model); !unpacked) {
    return unpacked;
  }

  // Reached only with the model in place; every earlier return leaves the guard without its
  // completed mark.
  guard->set_completed();
  // The row is updated before the event goes out, so a listener that reads the list on the event
  // finds the model downloaded.
  manager.update_model(id, [](ModelInfo& m) {
    m.is_downloaded = true;
    m.is_downloading = false;
    m.partial_size = 0;
  });
  unregister_download(manager, id);
  emit_model_event(manager.app(), "model-download-complete", id);
  log::info(kModelLogTarget, "Successfully downloaded model {} to {}", id, model_path.string());
  return done;
}

}  // namespace

Status<> download_model(ModelManager& manager, const std::string& model_id, const DownloadContext& ctx) {
  auto model = manager.get_model_info(model_id);
  if (!model) return fail(fmt::format("Model not found: {}", model_id));
  // A row with nothing to fetch from (on disk only, or a source without an address) is
  // refused here, whatever the screen that asked offered.
  const bool no_source = std::visit(
      [](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, UrlSource>) return s.url.empty();
        else if constexpr (std::is_same_v<S, HuggingFaceSource>) return s.repo_id.empty();
        else return true;
      },
      model->source);
  if (no_source) return fail("No download source for model");
  // Tested before the Hugging Face source, so a set model that also has such a source is still
  // fetched as a set. The file set is dereferenced unchecked and relies on this test to guarantee
  // it exists.
  if (is_hub_set_model(*model)) return hub_set_download_with_retries(manager, *model, *hub_file_set(model->id), ctx);
  if (const auto* hf = as_hugging_face(model->source))
    return hf_download_with_retries(manager, *model, hf->repo_id, hf->revision, ctx);
  // Sources of other types were refused above, so the URL alternative is the one left here.
  return download_from_url(manager, *model, std::get<UrlSource>(model->source), ctx);
}

DownloadContext download_context_for(shell::AppHandle& app) {
  DownloadContext ctx;
  ctx.runtime = app.try_state<async_runtime::AsyncRuntime>();
  // Timings registered with the app replace the defaults; without them the context keeps its own.
  if (auto timings = app.try_state<DownloadTimings>()) ctx.timings = *timings;
  return ctx;
}

}  // namespace orvak::managers::model::download
