#pragma once
// whisper.cpp called directly in a benchmark, to compare the engine with. Its CPU back end is a
// module of its own in the usual build: it is loaded from beside the engine's library, as the
// engine loads it, before the first model.

#include <ggml-backend.h>

#include <filesystem>

namespace orvak::bench {

inline void load_direct_whisper_backend() {
#ifdef GGML_BACKEND_DL
  static const bool loaded = [] {
    ggml_backend_load_all_from_path(std::filesystem::path(ORVAK_WHISPER_LIBRARY).parent_path().c_str());
    return true;
  }();
  (void)loaded;
#endif
}

}  // namespace orvak::bench
