/*
 * Finds packed front-end files by URL path and unpacks them on request. `find` searches the
 * generated index, and `decode` checks the entry's byte range against the blob before it takes the
 * view from `compressed` and runs Brotli on it. The index and the compressed views point into the
 * generated table, while `decode` returns a string of its own.
 */
#include "frontend_assets/assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "frontend_assets/table.h"

namespace orvak::frontend_assets {

std::span<const Entry> entries() {
  return {detail::kEntries, detail::kEntryCount};
}

const Entry* find(std::string_view path) {
  auto all = entries();
  // Binary search, which needs the table sorted by the same byte-wise comparison; a miss lands on
  // the next greater path, hence the equality test.
  auto it = std::lower_bound(all.begin(), all.end(), path, [](const Entry& e, std::string_view p) { return e.path < p; });
  return it != all.end() && it->path == path ? &*it : nullptr;
}

std::size_t blob_size() {
  return static_cast<std::size_t>(detail::blob_end() - detail::blob_begin());
}

std::string_view compressed(const Entry& entry) {
  return {reinterpret_cast<const char*>(detail::blob_begin()) + entry.offset, entry.size};
}

Result<std::string> decode(const Entry& entry) {
  if (entry.offset + entry.size > blob_size()) return fail("asset " + std::string(entry.path) + " lies outside the table");
  std::string out(entry.raw_size, '\0');
  std::size_t written = out.size();
  auto bytes = compressed(entry);
  // `written` goes in as the buffer's capacity and comes back as the number of bytes produced.
  auto rc = BrotliDecoderDecompress(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &written,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || written != entry.raw_size)
    return fail("asset " + std::string(entry.path) + " does not decode to its recorded size");
  return out;
}

}  // namespace orvak::frontend_assets
