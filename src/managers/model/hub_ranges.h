#pragma once
// The map of an unfinished hub file beside its partial data: the file's size and the chunk size
// of its ranges, the ranges that are complete, the bytes of each range fetched in part (so that
// a cut transfer goes on from its last byte), and the file's path in its repository. The text
// form is "size S chunk C", an optional "file PATH" line, one complete index a line, and
// "part I N" for N bytes of range I; a reader of the older form (indices only) is served too.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace orvak::managers::model {

struct HubRangeMap {
  std::uint64_t size = 0;
  std::uint64_t chunk = 0;
  std::string file;  // the repository path, when the writer knew it
  std::set<std::uint64_t> done;
  std::map<std::uint64_t, std::uint64_t> part;  // range index -> bytes from the range's start

  std::uint64_t range_count() const { return chunk == 0 ? 0 : (size + chunk - 1) / chunk; }
  std::uint64_t range_length(std::uint64_t index) const;
  // The bytes on disk that count: complete ranges and the fetched start of the others.
  std::uint64_t bytes_done() const;
  std::string text() const;

  // The map at `p`; none when it is missing or does not parse, or names a range outside the
  // file. With `size` and `chunk` given, a map of other figures is none too.
  static std::optional<HubRangeMap> read(const std::filesystem::path& p, std::optional<std::uint64_t> size = std::nullopt,
                                         std::optional<std::uint64_t> chunk = std::nullopt);
};

}  // namespace orvak::managers::model
