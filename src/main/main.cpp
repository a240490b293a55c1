// Process entry: apply the Vulkan layer policy, then the first argument picks the mode. The
// executable itself holds only what the cheap paths need (the engine worker, the command line,
// the second-launch hand-off); every other mode loads its own library.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "engine_supervisor/worker/worker_main.h"
#include "main/mode_library.h"
#include "main/second_launch.h"
#include "utils/env_flag.h"

namespace {

// Implicit Vulkan layers (overlays, recorders) are disabled for this process and its
// children unless the user asks to keep them; a value the user set is never touched.
void apply_vulkan_layer_policy() {
  if (std::getenv("VK_LOADER_LAYERS_DISABLE") != nullptr) return;
  if (orvak::utils::env_flag("TILVO_KEEP_VULKAN_IMPLICIT_LAYERS")) return;
  ::setenv("VK_LOADER_LAYERS_DISABLE", "~implicit~", 1);
}

}  // namespace

int main(int argc, char** argv) {
  apply_vulkan_layer_policy();
  if (argc > 1 && std::strcmp(argv[1], "--transcribe-worker") == 0) {
    orvak::engine_supervisor::worker::worker_entry(argc, argv);
  }
  if (argc == 2 && std::strcmp(argv[1], "mcp") == 0) std::exit(orvak::mode_library::run("mcp", argc, argv));
  // Help and a rejected command line end here; the mode libraries parse the same line again.
  const orvak::cli::CliArgs args = orvak::cli::parse_or_exit(argc, argv);
  if (args.transcribe_file || args.list_devices || args.list_models)
    std::exit(orvak::mode_library::run("headless", argc, argv));
  switch (orvak::second_launch::hand_over()) {
    case orvak::second_launch::Outcome::forwarded: std::exit(0);
    case orvak::second_launch::Outcome::unanswered: std::exit(1);
    case orvak::second_launch::Outcome::none: break;
  }
  // Quitting an instance that does not run is done: starting a desktop only to end it is not.
  if (args.quit) {
    std::fputs("orvak: no running instance to quit\n", stderr);
    std::exit(0);
  }
  std::exit(orvak::mode_library::run("desktop", argc, argv));
}
