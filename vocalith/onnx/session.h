#pragma once
// How every in-process engine finds its model files and opens them as ONNX Runtime sessions.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "vocalith/onnx/ort.h"
#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::onnx {

// The precision of a model file an engine asks for.
enum class Quantization : uint8_t { FP32 = 0, FP16 = 1, Int8 = 2, Int4 = 3 };
// The file-name suffix: "" for FP32, else "fp16", "int8", "int4".
std::string_view quantization_suffix(Quantization q);

// The process-wide accelerator preference; every later session build reads it once.
enum class OrtAccelerator : uint8_t { Auto = 0, Cpu = 1, Cuda = 2, DirectMl = 3, Rocm = 4 };
std::string_view ort_accelerator_text(OrtAccelerator a);
void set_ort_accelerator(OrtAccelerator a);
OrtAccelerator get_ort_accelerator();

// dir/base.<suffix>.onnx when that file exists, else dir/base.onnx (never checked). FP32 never
// consults the disk.
std::filesystem::path resolve_model_path(const std::filesystem::path& dir, std::string_view base, Quantization q);

// A session on one model file with the package's fixed options, on the CPU.
Expected<onnx::Session, OrtError> create_session(const std::filesystem::path& model,
                                                 std::optional<unsigned> intra_op_threads = std::nullopt);

}  // namespace vocalith::onnx
