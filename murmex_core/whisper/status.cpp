/*
 * Turns a status number into its fixed English text by indexing a static table.
 */
#include "murmex_core/whisper/status.h"

namespace murmex_whisper {

const char* status_text(int32_t status) {
  // Position is the status number, so entries must keep the enum's order; 18 and 19 have no
  // enumerator but hold their places, so that kRunFailed = 20 finds "transcription failed".
  static const char* const texts[] = {"ok", "invalid argument", "not implemented", "file not found",
                                      "not a Whisper model file this engine can read", "unsupported model",
                                      "model load error", "out of memory", "backend error", "invalid state",
                                      "unsupported task", "unsupported language", "unsupported option", "aborted",
                                      "struct size mismatch", "unsupported timestamps", "unsupported stream",
                                      "input too long", "output truncated", "output repeating", "transcription failed"};
  if (status >= 0 && status < static_cast<int32_t>(sizeof texts / sizeof texts[0])) return texts[status];
  return nullptr;
}

}  // namespace murmex_whisper
