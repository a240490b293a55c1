// Process entry: apply the Vulkan layer policy, then the first argument picks the mode.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "engine_supervisor/worker/worker_main.h"
#include "main/desktop.h"
#include "main/mcp_entry.h"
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
  if (argc == 2 && std::strcmp(argv[1], "mcp") == 0) std::exit(orvak::mcp_entry());
  orvak::cli::CliArgs args = orvak::cli::parse_or_exit(argc, argv);
  std::exit(orvak::desktop::run(std::move(args)));
}
