#pragma once
// What the packing tool generates (table.cpp in the build tree): the sorted index and the
// blob it points into.

#include <cstddef>

#include "frontend_assets/assets.h"

namespace orvak::frontend_assets::detail {

extern const Entry kEntries[];
extern const std::size_t kEntryCount;
const unsigned char* blob_begin();
const unsigned char* blob_end();

}  // namespace orvak::frontend_assets::detail
