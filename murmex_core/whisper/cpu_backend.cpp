#include "murmex_core/whisper/cpu_backend.h"

#include "murmex_core/whisper/engine.h"
#include "murmex_core/whisper/status.h"

#include <ggml-backend.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#ifdef GGML_BACKEND_DL
#include <dlfcn.h>
#endif

namespace murmex_whisper {

#ifdef GGML_BACKEND_DL

namespace {

namespace fs = std::filesystem;

std::mutex g_mutex;
std::string g_dir;  // guarded by g_mutex; empty: beside ggml's library

// The folder of the ggml library this one was linked with, as the loader found it.
std::string ggml_library_dir() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ggml_backend_load_all_from_path), &info) == 0 || !info.dli_fname) return ".";
  const fs::path dir = fs::path(info.dli_fname).parent_path();
  return dir.empty() ? "." : dir.string();
}

bool has_cpu_module(const std::string& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("libggml-cpu", 0) == 0 && it->path().extension() == ".so") return true;
  }
  return false;
}

}  // namespace

int32_t choose_backend_dir(const char* dir) {
  const std::string chosen = dir && *dir ? std::string(dir) : ggml_library_dir();
  if (!has_cpu_module(chosen))
    return fail(kBackendError, "the speech engine's CPU back end (libggml-cpu*.so) is missing from " + chosen);
  std::lock_guard lock(g_mutex);
  g_dir = chosen;
  return kOk;
}

int32_t load_cpu_backend() {
  std::lock_guard lock(g_mutex);
  if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU)) return kOk;  // loaded before
  const std::string dir = g_dir.empty() ? ggml_library_dir() : g_dir;
  // ggml scores each module by what this processor and system support (an AVX-512 module on a
  // processor without it, or under a system that does not save its registers, scores nothing)
  // and registers the best.
  ggml_backend_load_all_from_path(dir.c_str());
  if (!ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU))
    return fail(kBackendError, "no CPU back end in " + dir + " runs on this processor");
  return kOk;
}

#else  // the back end is linked in and registers itself

int32_t choose_backend_dir(const char*) { return kOk; }
int32_t load_cpu_backend() { return kOk; }

#endif

}  // namespace murmex_whisper
