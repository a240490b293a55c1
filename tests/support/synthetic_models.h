#pragma once
// The synthetic ONNX models that tests/onnx_models builds at build time. A test program that
// uses them still depends on the onnx_test_models target.

#include <filesystem>
#include <string>

namespace orvak::test {

// The folder of one synthetic model: <family>/<variant>, for example "parakeet", "model".
std::filesystem::path synthetic_model_dir(const std::string& family, const std::string& variant = "model");

// Copies the synthetic Parakeet model into `models_dir` as the installed
// "parakeet-tdt-0.6b-v2" (its folder "parakeet-tdt-0.6b-v2-int8"), creating `models_dir`.
// Whatever the input, it transcribes to the model's fixed sentence.
void install_synthetic_parakeet(const std::filesystem::path& models_dir);

}  // namespace orvak::test
