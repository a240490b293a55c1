#include "utils/free_memory.h"

#include <malloc.h>

#include <cstdlib>

namespace orvak::utils {

void release_free_memory() { malloc_trim(0); }

void limit_allocator_arenas() {
  // The desktop's threads mostly wait, and the few that allocate at once share two arenas at
  // little cost (the web engine has an allocator of its own; Whisper runs in its worker).
  constexpr int kArenas = 2;
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kArenas);
}

}  // namespace orvak::utils
