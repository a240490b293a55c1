#pragma once
// The error value of every in-process engine operation, and the result record of a
// transcription.

#include <optional>
#include <string>
#include <vector>

#include "vocalith/onnx/expected.h"

namespace vocalith::onnx {

// A failure reported by ONNX Runtime: its status code and message.
struct OrtError {
  int code = 1;  // ORT_FAIL
  std::string message;
};

enum class SpeechEngineErrorKind { ModelNotFound, Inference, Audio, Config, Io };

class SpeechEngineError {
public:
  static SpeechEngineError model_not_found(std::string path) { return {SpeechEngineErrorKind::ModelNotFound, std::move(path)}; }
  static SpeechEngineError inference(std::string message) { return {SpeechEngineErrorKind::Inference, std::move(message)}; }
  static SpeechEngineError audio(std::string message) { return {SpeechEngineErrorKind::Audio, std::move(message)}; }
  static SpeechEngineError config(std::string message) { return {SpeechEngineErrorKind::Config, std::move(message)}; }
  // An I/O error: the operating system's text, or an invalid-data message of our own.
  static SpeechEngineError io(std::string message) { return {SpeechEngineErrorKind::Io, std::move(message)}; }
  // Every ONNX Runtime failure becomes an inference error with the runtime's message; the
  // code is dropped.
  static SpeechEngineError from(const OrtError& e) { return inference(e.message); }

  SpeechEngineErrorKind kind() const { return kind_; }
  // The path, message or I/O text the error carries.
  const std::string& detail() const { return detail_; }
  // The text shown to the user.
  std::string text() const;

private:
  SpeechEngineError(SpeechEngineErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  SpeechEngineErrorKind kind_;
  std::string detail_;
};

template <class T>
using EngineResult = Expected<T, SpeechEngineError>;

struct TranscriptionSegment {
  std::string text;
  float start = 0.0f;  // seconds from the start of the audio
  float end = 0.0f;
};

struct TranscriptionResult {
  std::string text;
  std::optional<std::vector<TranscriptionSegment>> segments;  // absent: the engine has no timing
};

}  // namespace vocalith::onnx
