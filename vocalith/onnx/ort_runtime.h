#pragma once
// The one ONNX Runtime of the process: the library loaded with dlopen, its function table and
// the shared environment. Internal to the onnx layer (it pulls in the C API header); other
// modules use "vocalith/onnx/ort.h".

#include <onnxruntime_c_api.h>

#include <string>

#include "vocalith/onnx/expected.h"
#include "vocalith/onnx/ort_library_path.h"
#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::onnx {

// The table version the engines need; the library may be newer.
inline constexpr uint32_t kOrtApiVersion = 24;

struct OrtRuntime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  void* library = nullptr;  // dlopen handle, kept for the life of the process
  std::string library_path;
};

// Loads the library and creates the environment on first use (thread-safe); later calls
// return the same runtime, or the same failure.
Expected<const OrtRuntime*, OrtError> ort_runtime();

// Takes the error out of an OrtStatus (releasing it); nullptr means success.
// The result may be ignored where a failure changes nothing.
OrtError take_status(const OrtApi* api, OrtStatus* status);

}  // namespace vocalith::onnx
