#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith {

std::string SpeechEngineError::text() const {
  switch (kind_) {
    case SpeechEngineErrorKind::ModelNotFound: return "model not found: " + detail_;
    case SpeechEngineErrorKind::Inference: return "inference error: " + detail_;
    case SpeechEngineErrorKind::Audio: return "audio error: " + detail_;
    case SpeechEngineErrorKind::Config: return "config error: " + detail_;
    case SpeechEngineErrorKind::Io: return detail_;
  }
  return detail_;
}

}  // namespace vocalith
