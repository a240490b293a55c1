#include "main/mode_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "program_library/program_library.h"

namespace orvak::mode_library {
namespace {

using Entry = int (*)(int, char**);

}  // namespace

int run(std::string_view mode, int argc, char** argv) {
  auto handle = program_library::open(mode);
  if (!handle) {
    std::fprintf(stderr, "orvak: cannot load the %s mode's library: %s\n", std::string(mode).c_str(),
                 handle.error().c_str());
    return 1;
  }
  auto entry = reinterpret_cast<Entry>(::dlsym(*handle, "orvak_mode_main"));
  if (!entry) {
    std::fprintf(stderr, "orvak: the %s mode's library has no entry\n", std::string(mode).c_str());
    return 1;
  }
  // The library stays loaded until the process ends: its threads and exit handlers use it.
  return entry(argc, argv);
}

}  // namespace orvak::mode_library
