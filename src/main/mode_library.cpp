#include "main/mode_library.h"

#include <cstdio>
#include <string>

#include "program_library/program_library.h"

namespace orvak::mode_library {
namespace {

using Entry = int (*)(int, char**);

}  // namespace

int run(std::string_view mode, int argc, char** argv) {
  auto entry = program_library::entry<Entry>(mode, "orvak_mode_main");
  if (!entry) {
    std::fprintf(stderr, "orvak: cannot load the %s mode's library: %s\n", std::string(mode).c_str(),
                 entry.error().c_str());
    return 1;
  }
  // The library stays loaded until the process ends: its threads and exit handlers use it.
  return (*entry)(argc, argv);
}

}  // namespace orvak::mode_library
