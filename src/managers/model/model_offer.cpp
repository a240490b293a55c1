/*
 * Works out whether a model can run here and whether it can be downloaded, from its record alone.
 * The file type is checked first, so a GGUF model is blocked even when it is already on disk.
 */
#include "managers/model/model_offer.h"

namespace orvak::managers::model {

bool is_gguf_file(std::string_view filename) {
  constexpr std::string_view suffix = ".gguf";
  // Without this check the subtraction below would wrap around for a short name.
  if (filename.size() < suffix.size()) return false;
  auto tail = filename.substr(filename.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');  // ASCII only, whatever the locale
    if (c != suffix[i]) return false;
  }
  return true;
}

ModelOffer model_offer(const ModelInfo& model) {
  ModelOffer offer;
  offer.runnable = !is_gguf_file(model.filename);
  const bool local = std::holds_alternative<LocalSource>(model.source);
  if (!offer.runnable) {
    offer.block = OfferBlock::gguf_not_supported;
    return offer;
  }
  if (model.is_downloaded) return offer;
  if (local) {
    offer.block = OfferBlock::no_download_source;
    // Only a directory model of an engine other than MurmexCore gets this flag.
    offer.folder_by_hand = model.is_directory && model.engine_type != EngineType::MurmexCore;
    return offer;
  }
  offer.downloadable = true;
  return offer;
}

}  // namespace orvak::managers::model
