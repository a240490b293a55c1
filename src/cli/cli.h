#pragma once
// The desktop mode's command line: the CliArgs record and its parser.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvak::cli {

struct CliArgs {
  bool start_hidden = false;
  bool no_tray = false;
  bool toggle_transcription = false;
  bool toggle_post_process = false;
  bool cancel = false;
  bool quit = false;
  bool debug = false;
  std::optional<std::filesystem::path> transcribe_file;
  std::optional<std::string> model;
  std::optional<std::uint64_t> device_index;
  bool list_devices = false;
  bool list_models = false;
  std::optional<std::uint64_t> repeat;
  bool json = false;

  bool operator==(const CliArgs&) const = default;
};

enum class ParseKind { args, help, error };

struct ParseOutcome {
  ParseKind kind = ParseKind::args;
  CliArgs args;
  // For help: the help text (to standard output). For error: the message with its usage
  // line (to standard error).
  std::string text;
};

// `argv` holds the raw arguments, program path first (never inspected).
ParseOutcome parse(const std::vector<std::string>& argv);

std::string help_text();

// Parses, printing help (exit 0) or the error (exit 2) and ending the process in those cases.
CliArgs parse_or_exit(int argc, char** argv);

}  // namespace orvak::cli
