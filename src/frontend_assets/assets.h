#pragma once
// The front end compiled into the executable: every file of the Vite build, Brotli-compressed
// into one blob, with an index sorted by URL path ("/index.html", "/assets/main-1a2b3c4d.js").

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace orvak::frontend_assets {

struct Entry {
  std::string_view path;  // URL path, beginning with "/"
  std::string_view mime;
  std::size_t offset;     // where its compressed bytes start in the blob
  std::size_t size;       // compressed size
  std::size_t raw_size;   // size of the file itself
};

// Every entry, sorted by path.
std::span<const Entry> entries();
// The entry at a URL path, or null.
const Entry* find(std::string_view path);
// The compressed bytes of one entry.
std::string_view compressed(const Entry& entry);
// The file itself; an error when the entry's bytes do not decode to its recorded size.
Result<std::string> decode(const Entry& entry);
// Size of the whole compressed blob.
std::size_t blob_size();

}  // namespace orvak::frontend_assets
