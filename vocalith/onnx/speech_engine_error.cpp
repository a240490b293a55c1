/*
 * Builds an error's message by putting a prefix chosen by its kind before the stored detail, as in
 * "config error: no model folder was given".
 */
#include "vocalith/onnx/speech_engine_error.h"

#include <string_view>

namespace vocalith::onnx {

std::string SpeechEngineError::text() const {
  std::string_view prefix;
  switch (kind_) {
    case SpeechEngineErrorKind::ModelNotFound: prefix = "model not found: "; break;
    case SpeechEngineErrorKind::Inference: prefix = "inference error: "; break;
    case SpeechEngineErrorKind::Audio: prefix = "audio error: "; break;
    case SpeechEngineErrorKind::Config: prefix = "config error: "; break;
    // No prefix, so the I/O text is returned exactly as it was stored.
    case SpeechEngineErrorKind::Io: break;
  }
  std::string out;
  out.reserve(prefix.size() + detail_.size());
  out.append(prefix).append(detail_);
  return out;
}

}  // namespace vocalith::onnx
