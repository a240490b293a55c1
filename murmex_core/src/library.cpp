/*
 * Opens the native library and fills one process-wide function table that the other sources reach
 * through api(). Until load_library has succeeded, the pointers in that table are null.
 */
#include "murmex_core/binding.h"
#include "murmex_core/src/api.h"

#include <dlfcn.h>

namespace murmex_core {
namespace {
Api g_api;
bool g_loaded = false;
}  // namespace

const Api& api() { return g_api; }
bool library_loaded() { return g_loaded; }

std::string load_library(const std::filesystem::path& path) {
  // Once a library is loaded, a later call succeeds without looking at its path.
  if (g_loaded) return {};
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return why ? why : "dlopen failed";
  }
  // Resolved into a local table, so a missing function leaves g_api unchanged.
  Api table;
#define MURMEX_RESOLVE(ret, name, params)                                     \
  table.name = reinterpret_cast<ret(*) params>(dlsym(handle, #name));         \
  if (!table.name) {                                                          \
    dlclose(handle);                                                          \
    return "missing function " #name " in " + path.string();                  \
  }
  TRANSCRIBE_FUNCTIONS(MURMEX_RESOLVE)
#undef MURMEX_RESOLVE
  // The library stays loaded for the life of the process.
  g_api = table;
  g_loaded = true;
  return {};
}

}  // namespace murmex_core
