#pragma once
// What this build can do with a model of the registry: whether its engine can load the file,
// whether a download of it can succeed, and, when it is not usable, the one reason the model
// is shown greyed. The model screens apply the same rules to the records they receive
// (frontend/src/components/model-card/offer.ts); keep the two alike.

#include <string_view>

#include "managers/model/model_info.h"

namespace orvak::managers::model {

enum class OfferBlock {
  none,
  // The native engine reads whisper.cpp's own format only.
  gguf_not_supported,
  // Nothing to download from: the file or folder can only be put into the models folder by hand.
  no_download_source,
};

struct ModelOffer {
  bool runnable = true;
  // Not on disk, and a download of it can succeed here.
  bool downloadable = false;
  OfferBlock block = OfferBlock::none;
  // An in-process engine's folder that is missing: the card says where to put it.
  bool folder_by_hand = false;
};

bool is_gguf_file(std::string_view filename);
ModelOffer model_offer(const ModelInfo& model);

}  // namespace orvak::managers::model
