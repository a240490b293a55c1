/*
 * Finds synthetic models under a root fixed at compile time and installs one by copying.
 */
#include "tests/support/synthetic_models.h"

namespace orvak::test {

std::filesystem::path synthetic_model_dir(const std::string& family, const std::string& variant) {
  return std::filesystem::path(ORVAK_TEST_ONNX_MODELS) / family / variant;
}

void install_synthetic_parakeet(const std::filesystem::path& models_dir) {
  namespace fs = std::filesystem;
  fs::create_directories(models_dir);
  // Throws when a file is already there, as no overwrite option is given.
  fs::copy(synthetic_model_dir("parakeet"), models_dir / "parakeet-tdt-0.6b-v2-int8", fs::copy_options::recursive);
}

}  // namespace orvak::test
