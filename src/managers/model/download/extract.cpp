/*
 * Unpacks a gzip-compressed tar archive and puts the result in place as a model's folder.
 * extract_model_archive enters the id in the manager's unpacking set, has unpack_tar_gz stream the
 * entries from a reader to a disk writer below a staging folder, and then renames the result to
 * the model's name. Entry paths are checked and rewritten to lie under the destination before the
 * writer sees them. Each return after the id was entered takes it out again, and the old model
 * folder is touched only once unpacking has succeeded.
 */
#include "managers/model/download/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "log/log.h"
#include "managers/model/download/download_state.h"
#include "utils/safe_path.h"

namespace orvak::managers::model::download {

namespace fs = std::filesystem;

namespace {

using ReadArchive = std::unique_ptr<archive, int (*)(archive*)>;

// An entry path as the archive gives it, made relative: "./" prefixes and trailing "/" go;
// an absolute path or a ".." component is refused.
std::optional<std::string> relative_entry_path(std::string_view p) {
  // Paths are rebuilt part by part: "./a//b/" becomes "a/b" and "./" becomes an empty string,
  // which the caller skips. "a/../b" is refused although it would stay inside.
  if (p.empty() || p.front() == '/') return std::nullopt;
  std::string out;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t slash = p.find('/', start);
    std::string_view part = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Whether a folder on the way to `rel` below `root` is a link (a hard link made through it
// could reach a file outside).
bool passes_link(const fs::path& root, const std::string& rel) {
  fs::path p = root;
  fs::path parts(rel);
  // For "a/b/c" this tests a, a/b and a/b/c below the root, so the last part counts too.
  // symlink_status does not follow links, and a part that does not exist reads as no link.
  for (auto it = parts.begin(); it != parts.end(); ++it) {
    p /= *it;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(p, ec))) return true;
  }
  return false;
}

std::string archive_text(archive* a) {
  // libarchive gives null when it has recorded no message, and a std::string must not be built
  // from null.
  const char* s = archive_error_string(a);
  return s ? std::string(s) : std::string("unknown archive error");
}

Status<> copy_data(archive* in, archive* out) {
  const void* buf;
  std::size_t size;
  la_int64_t offset;
  while (true) {
    int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return done;
    // libarchive's failure codes lie below ARCHIVE_WARN, so warnings pass and only failed or fatal
    // results end the copy. An entry without data reaches ARCHIVE_EOF at once.
    if (r < ARCHIVE_WARN) return fail(archive_text(in));
    if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) return fail(archive_text(out));
  }
}

void remove_id(ModelManager& manager, const std::string& id) {
  auto mu = manager.extracting_models_mutex();
  std::lock_guard lock(*mu);
  manager.extracting_models()->erase(id);
}

}  // namespace

Status<> unpack_tar_gz(const fs::path& archive_path, const fs::path& dest) {
  std::error_code ec;
  // The folder's own path holds no link, so the check against writing through links applies
  // to the archive's entries only.
  fs::path root = fs::canonical(dest, ec);
  if (ec) return fail(ec.message());

  ReadArchive in(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 65'536) != ARCHIVE_OK) return fail(archive_text(in.get()));

  ReadArchive out(archive_write_disk_new(), archive_write_free);
  // The writer's own flag against absolute paths would refuse every entry, since the paths handed
  // to it are joined to the root; relative_entry_path does that check instead.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  while (true) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(archive_text(in.get()));
    const char* raw = archive_entry_pathname(entry);
    // A missing path becomes an empty name, which relative_entry_path refuses.
    std::string name = raw ? raw : "";
    auto rel = relative_entry_path(name);
    if (!rel) return fail(fmt::format("refused entry \"{}\": its path leaves the model folder", name));
    if (rel->empty()) continue;  // the archive's "./" itself
    auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return fail(fmt::format("refused entry \"{}\": not a file, folder or link", name));
    if (const char* hard = archive_entry_hardlink(entry)) {
      auto target = relative_entry_path(hard);
      if (!target || target->empty() || passes_link(root, *target))
        return fail(fmt::format("refused entry \"{}\": its link leaves the model folder", name));
      // A tar hard link names its target from the top of the archive. Without this rewrite the
      // writer would resolve it against the process's working directory.
      archive_entry_set_hardlink(entry, (root / *target).c_str());
    }
    archive_entry_set_pathname(entry, (root / *rel).c_str());
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return fail(archive_text(out.get()));
    if (auto copied = copy_data(in.get(), out.get()); !copied) return copied;
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return fail(archive_text(out.get()));
  }
  // Closing applies the folder attributes the writer put off, so its result is checked here; the
  // deleter would drop it.
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return fail(archive_text(out.get()));
  return done;
}

Status<> extract_model_archive(ModelManager& manager, const ModelInfo& model) {
  const std::string& id = model.id;
  {
    auto mu = manager.extracting_models_mutex();
    std::lock_guard lock(*mu);
    // The id is entered before the started event goes out, so a listener that looks at the set
    // already finds it.
    manager.extracting_models()->insert(id);
  }
  shell::AppHandle& app = manager.app();
  emit_model_event(app, "model-extraction-started", id);
  log::info(kModelLogTarget, "Extracting archive for directory-based model: {}", id);

  const fs::path& dir = manager.models_dir();
  fs::path archive = dir / (model.filename + ".partial");
  fs::path unpacking = dir / (model.filename + ".extracting");
  fs::path target = dir / model.filename;
  auto end_with = [&](const std::string& text) -> Status<> {
    remove_id(manager, id);
    return fail(text);
  };

  std::error_code ec;
  // Leftovers of an earlier run would mix with the new files and could change the folder count
  // that decides the layout below.
  if (fs::exists(unpacking, ec)) fs::remove_all(unpacking, ec);
  ec.clear();
  fs::create_directories(unpacking, ec);
  if (ec) return end_with(ec.message());
  {
    // A trial open reports an unreadable archive with the system's message and leaves it on disk,
    // whereas a failure in the unpacking below deletes it.
    std::FILE* f = std::fopen(archive.c_str(), "rb");
    if (!f) return end_with(std::error_code(errno, std::generic_category()).message());
    std::fclose(f);
  }

  if (auto unpacked = unpack_tar_gz(archive, unpacking); !unpacked) {
    std::string message = fmt::format("Failed to extract archive: {}", unpacked.error());
    fs::remove_all(unpacking, ec);
    fs::remove(archive, ec);
    remove_id(manager, id);
    emit_model_error(app, "model-extraction-failed", id, message);
    return fail(message);
  }

  std::vector<fs::path> folders;
  {
    fs::directory_iterator it(unpacking, ec);
    if (ec) return end_with(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code entry_ec;
      auto st = it->symlink_status(entry_ec);
      // Links to folders and loose files do not count, nor do entries whose status cannot be read.
      if (!entry_ec && fs::is_directory(st)) folders.push_back(it->path());
    }
    // On an error increment(ec) turns the iterator into the end one, so the loop may stop as if
    // finished; this test catches a listing cut short.
    if (ec) return end_with(ec.message());
  }

  auto replace_target = [&]() -> std::optional<std::string> {
    std::error_code e;
    // symlink_status also sees a dangling link under the model's name, and remove_all deletes a
    // link itself, not what it points to.
    if (fs::exists(fs::symlink_status(target, e))) {
      fs::remove_all(target, e);
      if (e) return e.message();
    }
    return std::nullopt;
  };
  // A single top folder becomes the model folder itself: "m/weights" ends up as
  // "<filename>/weights", and loose files beside "m" go with the staging folder. With no folder or
  // several, the whole staging folder is renamed.
  if (folders.size() == 1) {
    if (auto err = replace_target()) return end_with(*err);
    fs::rename(folders.front(), target, ec);
    if (ec) return end_with(ec.message());
    fs::remove_all(unpacking, ec);
  } else {
    if (auto err = replace_target()) return end_with(*err);
    fs::rename(unpacking, target, ec);
    if (ec) return end_with(ec.message());
  }
  log::info(kModelLogTarget, "Successfully extracted archive for model: {}", id);
  remove_id(manager, id);
  emit_model_event(app, "model-extraction-completed", id);
  // The archive goes last and a failure to delete it is ignored, as the model is already in place.
  fs::remove(archive, ec);
  return done;
}

}  // namespace orvak::managers::model::download
