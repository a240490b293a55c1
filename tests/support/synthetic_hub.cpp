/*
 * Maps a model id to the hub files that its row downloads, each tying a repository path and an
 * installed name to a local synthetic file. serve_synthetic_set registers that same list with the
 * fake hub, so what it returns is what it served.
 */
#include "tests/support/synthetic_hub.h"

#include "tests/support/synthetic_models.h"

namespace orvak::test {

std::vector<SyntheticHubFile> synthetic_hub_files(const std::string& model_id) {
  const std::string v3 = "istupakov/parakeet-tdt-0.6b-v3-onnx";
  // Both Parakeet versions serve the same synthetic files and differ only in repository. The local
  // models carry no "int8" in their names: "encoder-model.onnx" is served as
  // "encoder-model.int8.onnx".
  auto parakeet = [](const std::string& repo) {
    const auto dir = synthetic_model_dir("parakeet");
    return std::vector<SyntheticHubFile>{
        {repo, "encoder-model.int8.onnx", "encoder-model.int8.onnx", dir / "encoder-model.onnx", true},
        {repo, "decoder_joint-model.int8.onnx", "decoder_joint-model.int8.onnx", dir / "decoder_joint-model.onnx", true},
        {repo, "nemo128.onnx", "nemo128.onnx", dir / "nemo128.onnx", true},
        {repo, "vocab.txt", "vocab.txt", dir / "vocab.txt", false}};
  };
  if (model_id == "parakeet-tdt-0.6b-v3") return parakeet(v3);
  if (model_id == "parakeet-tdt-0.6b-v2") return parakeet("istupakov/parakeet-tdt-0.6b-v2-onnx");
  if (model_id == "canary-180m-flash") {
    // The preprocessor's bytes also come from this folder, although it is served under Parakeet
    // V3's repository.
    const auto dir = synthetic_model_dir("canary");
    const std::string repo = "istupakov/canary-180m-flash-onnx";
    return {{repo, "encoder-model.int8.onnx", "encoder-model.int8.onnx", dir / "encoder-model.onnx", true},
            {repo, "decoder-model.int8.onnx", "decoder-model.int8.onnx", dir / "decoder-model.onnx", true},
            {repo, "vocab.txt", "vocab.txt", dir / "vocab.txt", false},
            // The Canary repositories carry no preprocessor: it comes from Parakeet V3's.
            {v3, "nemo128.onnx", "nemo128.onnx", dir / "nemo128.onnx", true}};
  }
  if (model_id == "gigaam-v3-e2e-ctc") {
    // The local folder is the "int8" variant, not the default "model". The names change on the
    // way: "v3_e2e_ctc.int8.onnx" in the repository is "model.int8.onnx" in the row's folder.
    const auto dir = synthetic_model_dir("gigaam", "int8");
    const std::string repo = "istupakov/gigaam-v3-onnx";
    return {{repo, "v3_e2e_ctc.int8.onnx", "model.int8.onnx", dir / "model.int8.onnx", true},
            {repo, "v3_e2e_ctc_vocab.txt", "vocab.txt", dir / "vocab.txt", false}};
  }
  if (model_id == "sense-voice-int8") {
    const auto dir = synthetic_model_dir("sense_voice");
    const std::string repo = "csukuangfj/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
    return {{repo, "model.int8.onnx", "model.int8.onnx", dir / "model.onnx", true},
            {repo, "tokens.txt", "tokens.txt", dir / "tokens.txt", false}};
  }
  if (model_id == "moonshine-base") {
    const auto dir = synthetic_model_dir("moonshine");
    const std::string repo = "UsefulSensors/moonshine";
    // Only the repository path has these folders; "onnx/merged/base/float/tokenizer.json" is
    // installed as plain "tokenizer.json".
    const std::string at = "onnx/merged/base/float/";
    return {{repo, at + "encoder_model.onnx", "encoder_model.onnx", dir / "encoder_model.onnx", true},
            {repo, at + "decoder_model_merged.onnx", "decoder_model_merged.onnx", dir / "decoder_model_merged.onnx", true},
            {repo, at + "tokenizer.json", "tokenizer.json", dir / "tokenizer.json", false}};
  }
  // An unknown id is no error here: serve_synthetic_set then serves nothing, and a misspelt id
  // shows only as an empty list.
  return {};
}

std::vector<SyntheticHubFile> serve_synthetic_set(FakeHub& hub, const std::string& model_id, const std::string& commit) {
  auto files = synthetic_hub_files(model_id);
  // Each file goes to its own repo_id, so the Canary set fills two repositories, both at the same
  // commit.
  for (const auto& f : files) hub.serve_repo_file(f.repo_id, "main", f.path, f.local, commit, f.lfs);
  return files;
}

}  // namespace orvak::test
