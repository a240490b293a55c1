#include "program_library/program_library.h"

#include <dlfcn.h>

#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;

namespace orvak::program_library {
namespace {

// The installed layout's library folder, relative to the prefix (<prefix>/bin/orvak).
constexpr std::string_view kInstalledLibraries = "lib/orvak";

}  // namespace

std::string file_name(std::string_view name) { return "liborvak-" + std::string(name) + ".so"; }

std::vector<fs::path> file_candidates(const fs::path& exe, std::string_view file) {
  const fs::path dir = exe.parent_path();
  return {dir / file, dir.parent_path() / kInstalledLibraries / file};
}

std::vector<fs::path> candidates(const fs::path& exe, std::string_view name) { return file_candidates(exe, file_name(name)); }

Result<void*> open(std::string_view name) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find this program's own file: " + ec.message());
  std::string tried;
  for (const fs::path& path : candidates(exe, name)) {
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
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    if (handle) return handle;
    const char* error = ::dlerror();
    return fail(std::string(error ? error : "unknown error"));
  }
  return fail("not found (looked for " + tried + ")");
}

Result<void*> find_entry(std::string_view name, const char* symbol) {
  auto handle = open(name);
  if (!handle) return fail(handle.error());
  void* entry = ::dlsym(*handle, symbol);
  if (!entry) return fail(file_name(name) + " has no entry " + symbol);
  return entry;
}

}  // namespace orvak::program_library
