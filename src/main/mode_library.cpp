#include "main/mode_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;

namespace orvak::mode_library {
namespace {

using Entry = int (*)(int, char**);

// The installed layout's library folder, relative to the prefix (<prefix>/bin/orvak).
constexpr std::string_view kInstalledLibraries = "lib/orvak";

}  // namespace

std::string file_name(std::string_view mode) { return "liborvak-" + std::string(mode) + ".so"; }

std::vector<fs::path> candidates(const fs::path& exe, std::string_view mode) {
  const fs::path dir = exe.parent_path();
  const std::string name = file_name(mode);
  return {dir / name, dir.parent_path() / kInstalledLibraries / name};
}

int run(std::string_view mode, int argc, char** argv) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "orvak: cannot find this program's own file: %s\n", ec.message().c_str());
    return 1;
  }
  std::string tried;
  std::string why;
  void* handle = nullptr;
  for (const fs::path& path : candidates(exe, mode)) {
    if (!fs::exists(path, ec)) {
      tried += (tried.empty() ? "" : ", ") + path.string();
      continue;
    }
#if defined(__SANITIZE_ADDRESS__)
    // What the libraries allocate in their constructors lives for the process (GLib drops one
    // such block on purpose), as for libraries the executable links directly.
    __lsan_disable();
#endif
    // Bound lazily, as the libraries an executable links are: the desktop's library reaches
    // tens of thousands of functions in GTK and WebKit, most of which a run never calls.
    handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    if (handle) break;
    const char* error = ::dlerror();
    why = error ? error : "unknown error";
    break;
  }
  if (!handle) {
    if (why.empty()) why = "not found (looked for " + tried + ")";
    std::fprintf(stderr, "orvak: cannot load the %s mode's library: %s\n", std::string(mode).c_str(), why.c_str());
    return 1;
  }
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "orvak_mode_main"));
  if (!entry) {
    std::fprintf(stderr, "orvak: the %s mode's library has no entry\n", std::string(mode).c_str());
    return 1;
  }
  // The library stays loaded until the process ends: its threads and exit handlers use it.
  return entry(argc, argv);
}

}  // namespace orvak::mode_library
