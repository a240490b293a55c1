// Model files found in the models folder and in the shared Hugging Face cache.

#include <dirent.h>
#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <unordered_set>

#include "catalog/catalog.h"
#include "log/log.h"
#include "managers/model/gguf_metadata.h"
#include "managers/model/hf_cache.h"
#include "managers/model/model_manager.h"
#include "utils/safe_path.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace orvak::managers::model {

namespace fs = std::filesystem;

namespace {

// The comparison is exact on bytes, case included, so "a.GGUF" does not end with ".gguf". The size
// test comes first because the subtraction would wrap around for a text shorter than the suffix.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Whole mebibytes, rounded down by the shift: 1,572,864 bytes give 1. A file below 1 MiB gives 0,
// and so does one whose size cannot be read.
uint64_t size_mb_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : (n >> 20);
}

// Builds the row for a file the catalog does not know. Capabilities come from the file's own
// metadata, and a key it lacks counts as false or as an empty list. Without metadata the
// capability fields keep the defaults of ModelInfo.
ModelInfo from_gguf(std::string id, std::string name, std::string description, std::string filename,
                    ModelSource source, uint64_t size_mb, const std::optional<GgufMetadata>& meta) {
  ModelInfo m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.description = std::move(description);
  m.filename = std::move(filename);
  m.source = std::move(source);
  m.size_mb = size_mb;
  if (meta) {
    m.supported_languages = normalize_language_codes(meta->languages.value_or(std::vector<std::string>{}));
    m.supports_streaming = meta->streaming.value_or(false);
    m.supports_translation = meta->translate.value_or(false);
    m.supports_language_detection = meta->lang_detect.value_or(false);
  }
  // Counted on the normalized list: one language leaves nothing to choose, two or more turn
  // selection on.
  m.supports_language_selection = m.supported_languages.size() >= 2;
  // Both scans call this only for a file they have just seen on the disk.
  m.is_downloaded = true;
  m.engine_type = EngineType::MurmexCore;
  return m;
}

// The result points into `e`, so it lives no longer than the entry itself. Null means the entry
// has no file of exactly that name.
const catalog::QuantFile* find_file(const catalog::CatalogEntry& e, std::string_view filename) {
  for (const auto& f : e.files) {
    if (f.filename == filename) return &f;
  }
  return nullptr;
}

// Cleans the text of a ref file before it becomes a folder name: "abc123\n" gives "abc123". Text
// of nothing but white space gives an empty string.
std::string trim_ascii_ws(const std::string& s) {
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = s.size();
  while (b < e && is_ws(s[b])) ++b;
  while (e > b && is_ws(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The revision whose ref the scan follows: "main" when that ref is a file, else the first
// ref file the listing gives.
std::optional<std::string> choose_revision(const fs::path& repo) {
  std::error_code ec;
  fs::path refs = repo / "refs";
  if (fs::is_regular_file(refs / "main", ec)) return "main";
  // Without a readable refs folder there is no revision, and the caller skips the repository. The
  // order of a directory listing is unspecified, so with several refs and no "main" the choice is
  // not a fixed one.
  fs::directory_iterator it(refs, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    // A separate error code, so that one entry that cannot be examined is passed over without
    // ending the listing. Subfolders of refs are not entered.
    std::error_code st;
    if (!fs::is_regular_file(it->path(), st)) continue;
    std::string name = it->path().filename().string();
    if (!utils::utf8::is_valid(name)) continue;
    return name;
  }
  return std::nullopt;
}

// A listing step that keeps failing this many times in a row ends the listing.
constexpr int kFailedStepsInARow = 16;

// The names in a folder, or the system's text when it cannot be opened. A step that fails
// (an entry the file system cannot read) is skipped with a warning and the listing goes on
// with the entries after it.
std::optional<std::string> list_folder(const fs::path& dir, std::vector<std::string>& names) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::string(std::strerror(errno));
  int failed = 0;
  while (true) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end. Only
    // an errno cleared before each call tells the two apart.
    errno = 0;
    const struct dirent* e = ::readdir(d);
    if (!e) {
      // Kept in a local because the calls below, logging among them, may change errno.
      const int err = errno;
      if (err == 0) break;
      log::warn(kModelLogTarget, "Failed to read directory entry: {}", std::strerror(err));
      // The limit stops an endless loop when the stream does not move past a bad entry. The names
      // read so far are kept, and the caller sees no error.
      if (++failed >= kFailedStepsInARow) break;
      continue;
    }
    // Only failures in a row count: 15 failures, one good entry and 15 more failures do not end
    // the listing.
    failed = 0;
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  return std::nullopt;
}

}  // namespace

// Turns a file stem into a title: "my--small_model" becomes "My Small Model". Separators become
// spaces, and a space is written only when the next word starts, so runs shrink to one and none is
// left at either end. Letters after the first of a word stay as they are.
std::string custom_model_display_name(std::string_view stem) {
  std::string s(stem);
  for (char& c : s) {
    if (c == '-' || c == '_') c = ' ';
  }
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  bool at_word_start = true;
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    // Moves `i` past one whole code point, so a multi-byte letter is never split. Malformed bytes
    // give a negative `c` and are copied unchanged below, since they have no upper case.
    U8_NEXT(p, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      at_word_start = true;
      continue;
    }
    if (at_word_start) {
      if (!out.empty()) out += ' ';
      if (c >= 0) {
        // The full mapping: a leading sharp s becomes "SS". The root locale, so that a file's
        // name reads the same whatever the person's locale ("istanbul" is no "İstanbul").
        icu::UnicodeString one(c);
        one.toUpper(icu::Locale::getRoot());
        std::string upper;
        one.toUTF8String(upper);
        out += upper;
      } else {
        out.append(s, start, i - start);
      }
      at_word_start = false;
    } else {
      out.append(s, start, i - start);
    }
  }
  return out;
}

// ModelManager::delete_model uses the answer to choose between removing one cache entry and the
// whole repository folder. Several catalog entries may name the same repository, so one without
// this file is passed over and the search goes on. An entry without a default file makes its files
// non-default, and a file the catalog does not list gives false.
bool is_non_default_catalog_quant(std::string_view repo_id, std::string_view filename) {
  for (const auto& e : catalog::catalog_entries()) {
    const auto* hf = as_hugging_face(e.source);
    if (!hf || hf->repo_id != repo_id) continue;
    const auto* f = find_file(e, filename);
    if (!f) continue;
    const auto* def = catalog::default_quant_file(e);
    return !def || f->filename != def->filename;
  }
  return false;
}

// Adds rows for the .bin and .gguf files in the folder, as catalog quants where the name is known
// there and as custom models otherwise. Rows already in the registry are never replaced. The
// returned text is the reason the folder could not be listed.
std::optional<std::string> ModelManager::discover_custom_models(const fs::path& models_dir, ModelRegistry& registry) {
  std::error_code ec;
  (void)fs::status(models_dir, ec);
  // A folder that does not exist yet means there is nothing to discover, which is not an error.
  if (ec) return std::nullopt;

  std::unordered_set<std::string> known;
  for (const auto& [id, m] : registry) {
    // Only single-file rows of this engine claim a name here. Former file names are claimed too,
    // or a file still stored under its old name would show up a second time as a custom model.
    if (m.engine_type != EngineType::MurmexCore || m.is_directory) continue;
    known.insert(m.filename);
    if (auto former = former_filename(m.id)) known.insert(*former);
  }

  std::vector<std::string> names;
  if (auto err = list_folder(models_dir, names)) return err;
  for (const auto& entry : names) {
    // A folder (an in-process model, a staging folder) is never a custom model.
    const fs::path path = models_dir / entry;
    std::error_code st;
    // Links are followed, so a link to a regular file counts, while a dangling one is skipped.
    auto status = fs::status(path, st);
    if (st || !fs::is_regular_file(status)) continue;
    std::string name = path.filename().string();
    // The name becomes an id and display text, so it has to be valid UTF-8. Refusing a leading dot
    // drops hidden files and also a bare ".bin" or ".gguf", whose stem would be empty.
    if (!utils::utf8::is_valid(name) || name.size() < 4 || name[0] == '.') continue;
    std::string stem;
    bool is_gguf = false;
    if (ends_with(name, ".bin")) {
      stem = name.substr(0, name.size() - 4);
    } else if (ends_with(name, ".gguf")) {
      stem = name.substr(0, name.size() - 5);
      is_gguf = true;
    } else {
      continue;
    }
    if (known.count(name)) continue;

    bool matched = false;
    for (const auto& e : catalog::catalog_entries()) {
      const auto* f = find_file(e, name);
      if (!f) continue;
      // Set even when the row already exists, so that a catalog file never falls through to the
      // custom branch.
      matched = true;
      auto info = catalog::model_info_from_catalog(e, f, {0, true, false});
      if (!registry.count(info.id)) {
        log::info(kModelLogTarget, "Discovered catalog quant in models dir: {} ({})", info.id, name);
        std::string id = info.id;
        registry.emplace(std::move(id), std::move(info));
      }
      break;
    }
    if (matched) continue;
    // The stem is the id, so "voice.bin" and "voice.gguf" compete for "voice" and the one listed
    // first gets the row.
    if (registry.count(stem)) continue;

    std::string display = custom_model_display_name(stem);
    std::uint64_t size_mb = 0;
    std::error_code sz;
    auto len = fs::file_size(path, sz);
    // A size that cannot be read does not cost the model its row; it is listed with 0 MB.
    if (sz) log::warn(kModelLogTarget, "Failed to get metadata for {}: {}", name, sz.message());
    else size_mb = len >> 20;
    std::optional<GgufMetadata> meta;
    if (is_gguf) meta = read_gguf_metadata(path);
    // The name inside the file wins over the one made from the file name, unless it is missing or
    // only white space.
    std::string general = meta && meta->name ? std::string(utils::trim_unicode_whitespace(*meta->name)) : std::string();
    auto info = from_gguf(stem, general.empty() ? display : general, "Not officially supported", name, LocalSource{},
                          size_mb, meta);
    // delete_model takes a custom row out of the registry, where other local rows only get their
    // download status refreshed.
    info.is_custom = true;
    log::info(kModelLogTarget, "Discovered custom murmex-core model: {} ({}, {} MB, streaming={})", stem, name, size_mb,
              info.supports_streaming ? "true" : "false");
    registry.emplace(stem, std::move(info));
  }
  return std::nullopt;
}

// For each cache root, follows models--ORG--NAME to a ref, the ref to a commit, and the commit to
// the .gguf files directly in its snapshot folder. A repository where one of these steps fails is
// skipped without a message, and existing rows stay untouched.
void ModelManager::discover_hf_cache_models(ModelRegistry& registry) {
  for (const auto& root : hf_cache_roots()) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    // Built anew for each root, so it includes rows added from the roots before. The repository is
    // part of the key because different repositories can hold files of the same name.
    std::set<std::pair<std::string, std::string>> known;
    for (const auto& [id, m] : registry) {
      if (const auto* hf = as_hugging_face(m.source)) known.emplace(hf->repo_id, m.filename);
    }
    fs::directory_iterator it(root, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::string folder = utils::utf8::lossy(it->path().filename().string());
      if (folder.size() < 8 || folder.rfind("models--", 0) != 0) continue;
      std::string repo_id;
      // Starts after the eight characters of "models--" and turns each "--" into a slash:
      // "models--org--my-model" gives "org/my-model". Single dashes stay.
      for (std::size_t i = 8; i < folder.size(); ++i) {
        if (folder.compare(i, 2, "--") == 0) {
          repo_id += '/';
          ++i;
        } else {
          repo_id += folder[i];
        }
      }
      const fs::path repo = it->path();
      auto revision = choose_revision(repo);
      if (!revision) continue;
      auto ref = read_hf_ref(repo / "refs" / *revision);
      if (!ref) continue;
      std::string commit = trim_ascii_ws(*ref);
      // A ref naming anything but one folder of "snapshots" is not followed.
      if (!utils::is_safe_path_component(commit)) continue;
      fs::directory_iterator snap(repo / "snapshots" / commit, ec), snap_end;
      if (ec) continue;
      for (; snap != snap_end; snap.increment(ec)) {
        if (ec) break;
        std::string file = utils::utf8::lossy(snap->path().filename().string());
        if (file.size() <= 5 || !ends_with(file, ".gguf")) continue;
        // Dangling links and folders are not models.
        std::error_code st;
        if (!fs::is_regular_file(snap->path(), st)) continue;
        if (known.count({repo_id, file})) continue;
        std::string id = fmt::format("{}/{}", repo_id, file);
        if (registry.count(id)) continue;

        const catalog::CatalogEntry* entry = nullptr;
        const catalog::QuantFile* qf = nullptr;
        // Unlike in the models folder, the repository must match as well as the file name, since
        // here the origin of the file is known.
        for (const auto& e : catalog::catalog_entries()) {
          const auto* hf = as_hugging_face(e.source);
          if (!hf || hf->repo_id != repo_id) continue;
          if ((qf = find_file(e, file))) {
            entry = &e;
            break;
          }
        }
        if (entry) {
          auto info = catalog::model_info_from_catalog(*entry, qf, {0, true, false});
          log::info(kModelLogTarget, "Discovered catalog quant in HF cache: {} ({})", info.id, repo_id);
          std::string key = info.id;
          registry.emplace(std::move(key), std::move(info));
          continue;
        }
        // Stricter than the models folder: a file without readable metadata or with an unknown
        // architecture gets no row, because the shared cache also holds models meant for other
        // programs.
        auto meta = read_gguf_metadata(snap->path());
        if (!meta || meta->unknown_architecture) continue;
        std::string general = meta->name ? std::string(utils::trim_unicode_whitespace(*meta->name)) : std::string();
        std::string name = general;
        if (name.empty()) {
          name = file;
          while (ends_with(name, ".gguf")) name.resize(name.size() - 5);
        }
        log::info(kModelLogTarget, "Discovered HF cache model: {} ({})", id, repo_id);
        // The source keeps the name of the ref, such as "main", and not the commit. delete_model
        // later passes that revision with the repository and file name to find the cache entry
        // again.
        auto info = from_gguf(id, name, fmt::format("From Hugging Face cache: {}", repo_id), file,
                              HuggingFaceSource{repo_id, *revision}, size_mb_of(snap->path()), meta);
        registry.emplace(id, std::move(info));
      }
    }
  }
}

}  // namespace orvak::managers::model
