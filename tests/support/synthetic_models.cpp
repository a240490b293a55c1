#include "tests/support/synthetic_models.h"

namespace orvak::test {

void install_synthetic_parakeet(const std::filesystem::path& models_dir) {
  namespace fs = std::filesystem;
  fs::create_directories(models_dir);
  fs::copy(fs::path(ORVAK_TEST_ONNX_MODELS) / "parakeet" / "model", models_dir / "parakeet-tdt-0.6b-v2-int8",
           fs::copy_options::recursive);
}

}  // namespace orvak::test
