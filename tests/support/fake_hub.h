#pragma once
// A fake file host and Hugging Face hub on 127.0.0.1, one per fixture (tests/support/
// fake_hub.py run by Debian's python3). Bodies come from a size and a seed; each path has
// its own faults (see the script). The log lists every request with its Range and any
// Authorization header, and the peak of data requests in flight.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvak::test {

struct HubRequest {
  std::string method;
  std::string path;
  int hop = 0;
  std::optional<std::string> range;
  std::optional<std::string> authorization;
};

class FakeHub {
public:
  FakeHub();
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  std::string url(const std::string& path) const { return url() + path; }

  // Serves (or replaces) a path: {"path", "size", "seed", "headers", "final_headers",
  // "redirects", "fail_first", "faults": {...}} as fake_hub.py reads it.
  void serve(const nlohmann::json& spec);
  // A file of a hub repository at "/{repo}/resolve/{revision}/{file}" with the hub's headers
  // (commit, entity tag, size) on the first answer; `extra` is merged into the spec.
  void serve_hub_file(const std::string& repo_id, const std::string& revision, const std::string& file,
                      std::uint64_t size, std::uint32_t seed, const std::string& commit, const std::string& etag,
                      const nlohmann::json& extra = nlohmann::json::object());

  // A repository file whose bytes are the file at `local`, answered as the hub answers: a
  // large file (`lfs`) with its SHA-256 as X-Linked-Etag, else a small git file whose ETag is
  // its git blob hash. The server computes both from what it serves.
  void serve_repo_file(const std::string& repo_id, const std::string& revision, const std::string& file,
                       const std::filesystem::path& local, const std::string& commit, bool lfs,
                       const nlohmann::json& extra = nlohmann::json::object());
  // The same for a body made from a size and a seed.
  void serve_repo_body(const std::string& repo_id, const std::string& revision, const std::string& file,
                       std::uint64_t size, std::uint32_t seed, const std::string& commit, bool lfs,
                       const nlohmann::json& extra = nlohmann::json::object());
  static std::string resolve_path(const std::string& repo_id, const std::string& revision, const std::string& file) {
    return "/" + repo_id + "/resolve/" + revision + "/" + file;
  }

  // Lets the transfers of `path` that a "hold_after" fault holds go on, and every later one.
  void release(const std::string& path);

  std::vector<HubRequest> requests() const;
  // Only the data requests (GET) of one path.
  std::vector<HubRequest> gets(const std::string& path) const;
  int peak_in_flight() const;
  void reset_log();

  // The bytes the server sends for a body of `size` from `seed`.
  static std::string body(std::uint64_t size, std::uint32_t seed);

private:
  std::string control(const std::string& method, const std::string& path, const std::string& body = "") const;
  TempDir dir_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

}  // namespace orvak::test
