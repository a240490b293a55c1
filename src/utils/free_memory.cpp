#include "utils/free_memory.h"

#include <malloc.h>

namespace orvak::utils {

void release_free_memory() { malloc_trim(0); }

}  // namespace orvak::utils
