// Process entry: the first argument picks the mode.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--transcribe-worker") == 0) {
    std::fprintf(stderr, "orvak: the engine worker is not built yet\n");
    return 2;
  }
  if (argc == 2 && std::strcmp(argv[1], "mcp") == 0) {
    std::fprintf(stderr, "orvak: the MCP server is not built yet\n");
    return 2;
  }
  std::printf("orvak: the desktop application is not built yet\n");
  return 0;
}
