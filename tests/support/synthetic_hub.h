#pragma once
// The synthetic ONNX models of tests/onnx_models served by the fake hub under the public
// repositories' paths and file names of the built-in rows that download as a set of hub files:
// model files as large (LFS) files, small text files as files kept in git.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fake_hub.h"

namespace orvak::test {

struct SyntheticHubFile {
  std::string repo_id;
  std::string path;                // in the repository
  std::string name;                // in the row's folder
  std::filesystem::path local;     // the synthetic file served
  bool lfs = true;
};

// The files of a row ("parakeet-tdt-0.6b-v3", "canary-180m-flash", "gigaam-v3-e2e-ctc",
// "sense-voice-int8", "moonshine-base", "parakeet-tdt-0.6b-v2"); empty for any other id.
std::vector<SyntheticHubFile> synthetic_hub_files(const std::string& model_id);

// Serves them at revision "main" with `commit`; returns them.
std::vector<SyntheticHubFile> serve_synthetic_set(FakeHub& hub, const std::string& model_id, const std::string& commit);

}  // namespace orvak::test
