#pragma once
// What the application learns about a GGUF model from the head of its file (or, for catalog
// models, from the catalog): name, architecture, languages and capabilities.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvak::managers::model {

struct GgufMetadata {
  std::optional<std::string> name;
  std::optional<std::string> architecture;
  std::optional<std::string> variant;
  std::optional<std::vector<std::string>> languages;
  std::optional<bool> streaming;
  std::optional<bool> translate;
  std::optional<bool> lang_detect;
  bool unknown_architecture = true;
};

// True for the architecture names of the speech models the native engine runs.
bool is_speech_architecture(std::string_view architecture);

// Reads the kept keys from the head of a GGUF file; nothing when the file cannot be read, is
// not GGUF (version 2 or 3) or breaks one of the reader's bounds. Never reads tensors.
std::optional<GgufMetadata> read_gguf_metadata(const std::filesystem::path& path);

}  // namespace orvak::managers::model
