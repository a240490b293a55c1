/*
 * Downloads a set of hub files in passes over one list: metadata for all of them, then a check of
 * what is already staged, then fetch, verify and rename file by file. The list entries carry each
 * file's metadata and paths from pass to pass, and a failure in any pass returns at once, leaving
 * finished files staged. Installing is a separate step that does not check completeness itself, so
 * it must follow a successful download.
 */
#include "managers/model/download/hub_set.h"

#include <cerrno>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <vector>

#include "utils/atomic_file.h"
#include "utils/private_files.h"
#include "utils/safe_path.h"

namespace orvak::managers::model::download {

namespace fs = std::filesystem;
using Kind = HubError::Kind;

namespace {

Failure<HubError> set_fail(Kind kind, std::string details) { return fail(HubError{kind, std::move(details)}); }

// A file that cannot be opened reads as empty, so a missing tag looks like a tag that does not
// match.
std::string read_small(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compares only the size, which is enough because data gets its final name after verification and
// the caller has matched the tag first. The status is taken without following links, so a symbolic
// link is never complete.
bool is_complete(const fs::path& file, std::uint64_t size) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return false;
  auto n = fs::file_size(file, ec);
  return !ec && n == size;
}

struct Staged {
  // Points into the caller's set, which must outlive the list.
  const HubSetFile* file;
  HubFileMetadata md;
  fs::path done;      // files/<name>
  fs::path tag;       // state/<name>.etag: the entity tag the partial or the finished file belongs to
  HubPartial partial;  // state/<name>.partial and .ranges
  bool complete = false;
};

}  // namespace

Result<fs::path, HubError> hub_download_set(const HubClientConfig& config, const HubFileSet& set, const fs::path& staging,
                                            const std::function<void(std::uint64_t)>& on_total,
                                            HfProgressReporter reporter, CancelToken token) {
  if (token.is_cancelled()) return set_fail(Kind::Cancelled, "");
  std::vector<Staged> files;
  std::uint64_t total = 0;
  for (const auto& f : set.files) {
    // The name becomes part of four paths under the staging folder, so it is checked before any of
    // them is built.
    if (!utils::is_safe_path_component(f.name))
      return set_fail(Kind::UnsafeName, fmt::format("the file name \"{}\" is not a plain name", f.name));
    auto md = hub_file_metadata(config, f.repo_id, set.revision, f.path, token);
    if (!md) return fail(md.error());
    // Nothing is installed unchecked.
    if (hub_digest_of(*md) == HubDigest::none)
      return set_fail(Kind::Metadata, fmt::format("the hub's entity tag \"{}\" of {} in {} is neither a SHA-256 nor a git "
                                                  "blob hash, so the file cannot be verified",
                                                  md->etag, f.path, f.repo_id));
    Staged s;
    s.file = &f;
    s.md = std::move(*md);
    s.done = staging / "files" / f.name;
    s.tag = staging / "state" / (f.name + ".etag");
    s.partial = {staging / "state" / (f.name + ".partial"), staging / "state" / (f.name + ".ranges"), f.path};
    total += s.md.size;
    files.push_back(std::move(s));
  }
  if (on_total) on_total(total);

  std::error_code ec;
  for (const char* sub : {"files", "state"}) {
    fs::create_directories(staging / sub, ec);
    if (ec) return set_fail(Kind::Io, fmt::format("cannot create {}: {}", (staging / sub).string(), ec.message()));
  }
  // What was staged for another version of a file is no use: it goes, and the file starts
  // afresh under the tag the hub gives now. Then every unfinished file's space is reserved,
  // so that a full disk is found before any byte is fetched.
  std::uint64_t staged = 0;
  utils::AtomicWriteOptions tag_options;
  tag_options.file_mode = utils::following_umask(0644);
  for (auto& s : files) {
    if (read_small(s.tag) != s.md.etag) {
      // The old data goes before the new tag is written. If the process stops in between, the tag
      // still differs and the next run clears again; with the tag first, old data of the same size
      // could pass as the new version.
      fs::remove(s.done, ec);
      fs::remove(s.partial.data, ec);
      fs::remove(s.partial.ranges, ec);
      if (auto w = utils::write_file_atomically(s.tag, s.md.etag, tag_options); !w) {
        if (w.error().error_number == ENOSPC || w.error().error_number == EDQUOT)
          return set_fail(Kind::DiskFull, fmt::format("{}; free some space, then try again", w.error().text()));
        return set_fail(Kind::Io, w.error().text());
      }
    }
    s.complete = is_complete(s.done, s.md.size);
    if (s.complete) {
      // Finished files count as kept bytes, so progress resumes where the set stands.
      staged += s.md.size;
      continue;
    }
    // Whatever holds the final name without being complete is cleared for the later rename.
    fs::remove(s.done, ec);
    auto kept = hub_prepare_partial(config, s.md, s.partial);
    if (!kept) return fail(kept.error());
    staged += *kept;
  }

  // For files of 100 and 50 bytes, the first finished and 20 bytes of the second kept, this
  // reports 120 of 150.
  reporter.start(total, set.files.empty() ? std::string() : set.files.front().path, staged);
  for (auto& s : files) {
    if (s.complete) continue;
    if (auto fetched = hub_fetch_partial(config, s.md, s.partial, reporter, token); !fetched) return fail(fetched.error());
    // Must come before the rename: a later run accepts a file under its final name by tag and size
    // alone.
    if (auto verified = hub_verify_partial(config, s.md, s.partial, s.file->path); !verified) return fail(verified.error());
    fs::rename(s.partial.data, s.done, ec);
    if (ec) return set_fail(Kind::Io, fmt::format("cannot move {} into place: {}", s.file->path, ec.message()));
    // Removed after the rename, so a stop in between leaves only a stray map; the next run finds
    // the file complete and skips it.
    fs::remove(s.partial.ranges, ec);
  }
  reporter.finish();
  return staging;
}

Status<> install_staged_set(const fs::path& staging, const fs::path& target, bool is_directory) {
  std::error_code ec;
  fs::path from = staging / "files";
  if (!is_directory) {
    fs::directory_iterator it(from, ec), end;
    if (ec) return fail(fmt::format("cannot list {}: {}", from.string(), ec.message()));
    std::vector<fs::path> names;
    for (; it != end; it.increment(ec)) {
      if (ec) return fail(fmt::format("cannot list {}: {}", from.string(), ec.message()));
      names.push_back(it->path());
    }
    // A one-file model needs exactly one entry, since nothing here could tell which of several is
    // the model.
    if (names.size() != 1) return fail(fmt::format("{} holds {} files instead of one", from.string(), names.size()));
    from = names.front();
  }
  // A rename makes the model appear whole or not at all, but it needs the staging folder and the
  // target on the same file system.
  fs::rename(from, target, ec);
  if (ec) return fail(fmt::format("cannot move {} to {}: {}", from.string(), target.string(), ec.message()));
  // The error is ignored because the model is already in place.
  fs::remove_all(staging, ec);  // what is left is bookkeeping only
  return done;
}

}  // namespace orvak::managers::model::download
