#pragma once
// Our own client of the Hugging Face hub: one repository file into the shared Hugging Face
// cache, in the cache's published layout (blobs/ETAG, snapshots/COMMIT/FILE as a relative
// link, refs/REVISION), over consecutive byte ranges with at most N in flight. The data of an
// interrupted transfer and the map of its finished ranges stay in blobs/ for a later resume.
// No request carries an access token.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "managers/model/download/download_state.h"
#include "managers/model/download/hub_progress.h"
#include "utils/result.h"

namespace orvak::managers::model::download {

struct HubClientConfig {
  std::filesystem::path cache_root;
  std::string endpoint;
  std::size_t max_in_flight = 1;
  std::uint64_t chunk_size = 10'000'000;
  DownloadTimings timings;
  // Hashes a finished blob whose entity tag is its SHA-256.
  std::shared_ptr<async_runtime::AsyncRuntime> runtime;
  // Makes the snapshot link (symlink(2) by default); a file system that refuses links gets
  // the blob moved into place instead.
  std::function<int(const char* target, const char* link)> make_link;
};

// From the environment of this moment: the cache root is the first Hugging Face cache root,
// the endpoint HF_ENDPOINT or the public hub. Fails when no cache root can be found.
Result<HubClientConfig> hub_client_from_env(std::size_t streams, const DownloadContext& ctx);

struct HubError {
  // Unreachable, NotFound, Checksum and DiskFull are the failures a user can act on; their
  // texts say what to do.
  enum class Kind { Cancelled, Request, Status, Metadata, UnsafeName, Lock, Io, Range, Checksum, Unreachable, NotFound, DiskFull };
  Kind kind;
  std::string details;
  bool cancelled() const { return kind == Kind::Cancelled; }
  // "Download cancelled", or the kind and the details ("range error: ...", "no host
  // reachable: ...").
  std::string text() const;
};

// What the hub says of one file of a repository at a revision.
struct HubFileMetadata {
  std::string commit;
  std::string etag;  // without quotes (and without a weak tag's "W/")
  std::uint64_t size = 0;
  std::string url;  // where the bytes are, after the redirects
};

// The hub's answer for the file (names checked first; a token cancelled beforehand makes no
// request). A file the hub does not have is NotFound, naming the file.
Result<HubFileMetadata, HubError> hub_file_metadata(const HubClientConfig& config, const std::string& repo_id,
                                                    const std::string& revision, const std::string& file,
                                                    CancelToken& token);

// How a file's entity tag proves its content: a file the hub stores as a large file has its
// SHA-256 as the tag, a small file kept in git its git blob hash (SHA-1 of "blob <size>", a
// NUL and the bytes); any other tag proves nothing.
enum class HubDigest { none, sha256, git_blob_sha1 };
HubDigest hub_digest_of(const HubFileMetadata& md);

// The unfinished form of one file: its data at full size and the map of its finished ranges.
struct HubPartial {
  std::filesystem::path data;
  std::filesystem::path ranges;
  // The file's path in its repository, kept in a new map so that the models list can tell
  // whose partial data a cache blob is.
  std::string file;
};

// Makes the partial ready for fetching and returns the bytes already complete: a kept one
// whose map fits the size and the chunk size is resumed, anything else starts afresh. The
// space of the whole file is reserved first; on a full disk (DiskFull) the data and the map
// of an earlier transfer stay for when space has been freed.
Result<std::uint64_t, HubError> hub_prepare_partial(const HubClientConfig& config, const HubFileMetadata& md,
                                                    const HubPartial& partial);
// Fetches the ranges the map does not have (each piece through `reporter.update`), then
// flushes the data. The finished ranges stay on any failure or cancellation, and so do the
// fetched starts of the ranges in flight then: the next fetch asks from their first missing byte.
Status<HubError> hub_fetch_partial(const HubClientConfig& config, const HubFileMetadata& md, const HubPartial& partial,
                                   HfProgressReporter& reporter, CancelToken& token);
// Checks the complete data against the entity tag (see HubDigest; on the runtime's blocking
// pool). A mismatch deletes the partial and is a Checksum error naming `name`.
Status<HubError> hub_verify_partial(const HubClientConfig& config, const HubFileMetadata& md, const HubPartial& partial,
                                    const std::string& name);

// The full path of the file's snapshot entry, or the error. A token cancelled beforehand
// makes no request and touches no file.
Result<std::filesystem::path, HubError> hub_download_file(const HubClientConfig& config, const std::string& repo_id,
                                                          const std::string& revision, const std::string& file,
                                                          HfProgressReporter reporter, CancelToken token);

// Percent-encodes everything but unreserved characters (and "/" when `keep_slash`).
std::string percent_encode(std::string_view s, bool keep_slash);

}  // namespace orvak::managers::model::download
