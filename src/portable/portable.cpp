/*
 * Decides once per process whether data lives beside the executable, and derives the data, log,
 * cache and web view paths from that answer. init saves HF_HOME, runs detection and publishes the
 * result through set_portable_data_dir; the path builders read it back through portable_data_dir
 * and otherwise fall back to the XDG folders. Until the result is published they give the per-user
 * paths, so init has to finish before a path is used.
 */
#include "portable/portable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include "utils/private_files.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace fs = std::filesystem;

namespace orvak::portable {
namespace {

// Written once before readers exist; readers never wait, so an atomic flag guards the value.
std::optional<fs::path> g_dir;
// Moves only from 0 to 1 to 2. g_dir may be read only at 2, after which it is not written again.
std::atomic<int> g_state{0};  // 0 unfilled, 1 filling, 2 filled
std::once_flag g_detect_once;

struct HfCell {
  std::once_flag once;
  std::optional<std::string> value;
};
HfCell& hf_cell() {
  static HfCell c;
  return c;
}

// "Exists" means the file system reports metadata for the path, whatever its type.
bool reported(const fs::path& p) {
  // The error_code overload reports failure without throwing. Links are followed, so a dangling
  // link counts as absent.
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// Only a regular file counts as a readable marker (a folder or a pipe there is unreadable).
std::optional<std::string> read_marker(const fs::path& marker) {
  // Without O_NONBLOCK, opening a pipe that has no writer would hang the start.
  int fd = ::open(marker.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  // Checks the opened descriptor, not the path, so the file tested is the file read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    text.emplace();
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      // A read error drops what was gathered, so a partial text is not judged. An empty file still
      // gives an empty string.
      if (n < 0) text.reset();
      if (n <= 0) break;
      text->append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

bool marker_is_valid(const fs::path& marker) {
  auto text = read_marker(marker);
  if (!text || !utils::utf8::is_valid(*text)) return false;
  std::string_view trimmed = utils::trim_unicode_whitespace(*text);
  // The magic text is 19 bytes long and only this prefix counts: "Orvak Portable Mode 2" passes,
  // while a shorter text compares unequal.
  return trimmed.substr(0, 19) == kMagicText;
}

std::optional<fs::path> xdg_dir(const char* var, const char* home_default) {
  const char* v = std::getenv(var);
  // A relative or empty value is ignored: XDG_CACHE_HOME=cache with HOME=/home/u gives
  // /home/u/.cache.
  if (v && *v && fs::path(v).is_absolute()) return fs::path(v);
  const char* home = std::getenv("HOME");
  if (home && *home && fs::path(home).is_absolute()) return fs::path(home) / home_default;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> portable_data_dir() {
  // The acquire load pairs with the release store in set_portable_data_dir, so a reader that sees
  // 2 also sees the finished g_dir.
  if (g_state.load(std::memory_order_acquire) != 2) return std::nullopt;
  return g_dir;
}

std::optional<std::string> webview_data_dir() {
  if (auto dir = portable_data_dir()) return (*dir / "webview").string();
  return std::nullopt;
}

bool set_portable_data_dir(std::optional<fs::path> dir) {
  int expected = 0;
  // The exchange from 0 to 1 lets one caller write g_dir; a later or competing caller gets false
  // at once, even if the value is still being stored.
  if (!g_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
  g_dir = std::move(dir);
  g_state.store(2, std::memory_order_release);
  return true;
}

std::optional<fs::path> detect_in(const fs::path& exe_dir) {
  fs::path marker = exe_dir / "portable";
  fs::path data = exe_dir / "Data";
  if (!marker_is_valid(marker)) {
    // A marker without the magic text counts only if Data already exists; alone it leaves normal
    // mode on.
    if (!reported(marker) || !reported(data)) return std::nullopt;
    std::fputs("[portable] upgrading legacy empty marker to magic string\n", stderr);
    // A failed rewrite keeps portable mode on; the next start upgrades again.
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    if (out) out.write(kMagicText, 19);
  }
  if (!reported(data)) {
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec) return std::nullopt;
  }
  // Set only after the returns above, so normal mode leaves HF_HOME alone. setenv must not race
  // with getenv in other threads.
  fs::path hf_home = data / "huggingface";
  ::setenv("HF_HOME", hf_home.c_str(), 1);
  std::fprintf(stderr, "[portable] data dir: %s\n", data.c_str());
  std::fprintf(stderr, "[portable] Hugging Face home: %s\n", hf_home.c_str());
  return data;
}

std::optional<fs::path> detect() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return detect_in(exe.parent_path());
}

void init() {
  HfCell& h = hf_cell();
  // Has to run before detection, which overwrites HF_HOME.
  std::call_once(h.once, [&] {
    const char* v = std::getenv("HF_HOME");
    if (v) h.value = std::string(v);
  });
  // Detection has side effects (marker rewrite, HF_HOME, printed lines): at most once.
  std::call_once(g_detect_once, [] {
    // A cell already filled by set_portable_data_dir skips detection and its side effects.
    if (g_state.load(std::memory_order_acquire) == 0) set_portable_data_dir(detect());
  });
}

std::optional<std::string> original_hf_home() { return hf_cell().value; }

std::optional<fs::path> user_data_dir() {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<fs::path> user_log_dir() {
  auto base = xdg_dir("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier / "logs";
}

std::optional<fs::path> app_data_dir() {
  if (auto p = portable_data_dir()) return p;
  return user_data_dir();
}

std::optional<fs::path> app_cache_dir() {
  if (auto p = portable_data_dir()) return *p / "cache";
  auto base = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<fs::path> log_dir() {
  if (auto p = portable_data_dir()) return *p / "logs";
  return user_log_dir();
}

bool is_portable() { return portable_data_dir().has_value(); }

void keep_folders_private() {
  utils::keep_new_files_private();
  std::vector<fs::path> roots;
  if (auto data = app_data_dir()) roots.push_back(*data);
  // The state folder holds more than the logs in time; the whole application folder is ours.
  if (auto logs = log_dir()) roots.push_back(is_portable() ? *logs : logs->parent_path());
  if (auto cache = app_cache_dir()) roots.push_back(*cache);
  for (const auto& root : roots) utils::make_tree_private(root);
}

}  // namespace orvak::portable
