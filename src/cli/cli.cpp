/*
 * Turns the raw arguments into a CliArgs record, driven by one table of options that also produces
 * the help text. The parser finds an argument's table index, checks for repeats and for a missing
 * or unwanted value, then stores the result through one of two setters that switch on that index.
 * Parsing itself neither prints nor exits; it returns an outcome of arguments, help or error. The
 * wrapper for the program's entry turns help and errors into output and an exit code.
 */
#include "cli/cli.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "utils/text.h"
#include "utils/utf8.h"

namespace orvak::cli {
namespace {

enum class ValueType { none, path, text, u64 };

struct OptionSpec {
  const char* long_name;
  char short_name;  // 0 when none
  const char* value_name;  // nullptr for flags
  ValueType type;
  const char* help;
};

// The table, in help order.
constexpr OptionSpec kOptions[] = {
    {"start-hidden", 0, nullptr, ValueType::none, "Start with the main window hidden"},
    {"no-tray", 0, nullptr, ValueType::none, "Disable the system tray icon"},
    {"toggle-transcription", 0, nullptr, ValueType::none,
     "Toggle transcription on/off (sent to running instance)"},
    {"toggle-post-process", 0, nullptr, ValueType::none,
     "Toggle transcription with post-processing on/off (sent to running instance)"},
    {"cancel", 0, nullptr, ValueType::none, "Cancel the current operation (sent to running instance)"},
    {"quit", 0, nullptr, ValueType::none, "Quit the running instance, saving what it records (sent to running instance)"},
    {"debug", 0, nullptr, ValueType::none, "Enable debug mode with verbose logging"},
    {"transcribe-file", 'f', "WAV", ValueType::path,
     "Transcribe this WAV (16 kHz mono) headlessly and exit. Runs the same batch transcription path as "
     "the app \xE2\x80\x94 no mic, no VAD, no download (the model must already be installed)"},
    {"model", 0, "MODEL", ValueType::text, "Model id to load for --transcribe-file (default: the selected model)"},
    {"device-index", 0, "N", ValueType::u64,
     "Hard-select the compute device for --transcribe-file by its registry index (see --list-devices). "
     "Omit to use the persisted accelerator setting. murmex-core (whisper-family) models only"},
    {"list-devices", 0, nullptr, ValueType::none, "List the murmex-core compute devices (with indices) and exit"},
    {"list-models", 0, nullptr, ValueType::none,
     "List the available models (with ids) and exit. Pass an id to --model. Honors --json for "
     "machine-readable output"},
    {"repeat", 0, "N", ValueType::u64, "Repeat the transcription N times (best_ms reports the fastest run)"},
    {"json", 0, nullptr, ValueType::none, "Emit --transcribe-file results as JSON"},
};
// Also serves as the "not found" index during lookup, being one past the last valid entry.
constexpr std::size_t kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);

constexpr const char* kAbout = "Orvak - voice typing that understands Hinglish";
constexpr const char* kUsage = "Usage: orvak [OPTIONS]";

// The spelling used in both help and error messages, such as `--repeat <N>` or `--json`.
std::string display(const OptionSpec& o) {
  std::string s = "--";
  s += o.long_name;
  if (o.value_name) {
    s += " <";
    s += o.value_name;
    s += ">";
  }
  return s;
}

// Starts from a new outcome, so options read before the error are not handed back.
ParseOutcome fail(std::string message) {
  ParseOutcome out;
  out.kind = ParseKind::error;
  out.text = "error: " + message + "\n\n" + kUsage + "\n\nFor more information, try '--help'.\n";
  return out;
}

// Accepts decimal digits with at most one leading plus. An empty text, a bare `+`, a minus sign or
// a space gives nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With n =
    // 1844674407370955161 a further digit 5 gives the largest 64-bit value and passes; a 6 lowers
    // the bound to 1844674407370955160 and is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// The case numbers are positions in kOptions. Inserting or moving a table row shifts them, so this
// switch and the index test in set_value must change with it. The gaps 7, 8, 9 and 12 are the
// options that take a value.
void set_flag(CliArgs& a, std::size_t index) {
  switch (index) {
    case 0: a.start_hidden = true; break;
    case 1: a.no_tray = true; break;
    case 2: a.toggle_transcription = true; break;
    case 3: a.toggle_post_process = true; break;
    case 4: a.cancel = true; break;
    case 5: a.quit = true; break;
    case 6: a.debug = true; break;
    case 10: a.list_devices = true; break;
    case 11: a.list_models = true; break;
    case 13: a.json = true; break;
    default: break;
  }
}

// Stores a value option; returns an error message or an empty text.
std::string set_value(CliArgs& a, std::size_t index, const std::string& value) {
  const OptionSpec& o = kOptions[index];
  // The type decides the target field: u64 covers two options, told apart by index, while text and
  // path have one option each. Another text or path option would need a test of its own here, or
  // it would overwrite the model or the file.
  if (o.type == ValueType::u64) {
    auto n = parse_u64(value);
    if (!n) {
      return "invalid value '" + value + "' for '" + display(o) + "': expected a whole number from 0 to " +
             "18446744073709551615";
    }
    (index == 9 ? a.device_index : a.repeat) = *n;
    return {};
  }
  if (o.type == ValueType::text) {
    if (!utils::utf8::is_valid(value)) return "invalid UTF-8 was detected in the value for '" + display(o) + "'";
    a.model = value;
    return {};
  }
  // The path keeps its bytes as given, without the UTF-8 check made for the model, since Linux
  // file names need not be valid UTF-8.
  a.transcribe_file = std::filesystem::path(value);
  return {};
}

}  // namespace

std::string help_text() {
  std::string out = std::string(kAbout) + "\n\n" + kUsage + "\n\nOptions:\n";
  auto line = [&](const std::string& left, const char* help) {
    out += "  ";
    out += left;
    // Pads the left part to 30 characters, or adds one space if it is already that long. `-f,
    // --transcribe-file <WAV>` has 27 characters and gets 3 spaces.
    out += std::string(left.size() < 30 ? 30 - left.size() : 1, ' ');
    out += help;
    out += '\n';
  };
  for (const OptionSpec& o : kOptions) {
    std::string left = o.short_name ? std::string("-") + o.short_name + ", " : std::string("    ");
    line(left + display(o), o.help);
  }
  line("-h, --help", "Print help");
  return out;
}

// Works left to right and stops at the first help request or error, so `--json --json --help`
// reports the repeat while `--help --json --json` prints help.
ParseOutcome parse(const std::vector<std::string>& argv) {
  ParseOutcome out;
  bool seen[kOptionCount] = {};
  bool options_ended = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // There are no positional arguments, so a plain word, an empty argument or a single `-` is an
    // error, and so is anything after `--`.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      return fail("unexpected argument '" + arg + "' found");
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      out.kind = ParseKind::help;
      out.text = help_text();
      return out;
    }
    std::size_t index = kOptionCount;
    std::optional<std::string> inline_value;
    if (arg[1] == '-') {
      std::string_view body = std::string_view(arg).substr(2);
      // Splits at the first equals sign only, so `--model=a=b` gives the value `a=b`. The optional
      // keeps `--json=` distinct from `--json`: the first has an empty value and is refused.
      std::string_view name = body.substr(0, body.find('='));
      if (name.size() < body.size()) inline_value = std::string(body.substr(name.size() + 1));
      for (std::size_t k = 0; k < kOptionCount; ++k)
        if (name == kOptions[k].long_name) index = k;
    } else if (arg.size() == 2) {
      for (std::size_t k = 0; k < kOptionCount; ++k)
        if (kOptions[k].short_name == arg[1]) index = k;
    }
    if (index == kOptionCount) return fail("unexpected argument '" + arg + "' found");
    const OptionSpec& o = kOptions[index];
    if (seen[index]) return fail("the argument '" + display(o) + "' cannot be used multiple times");
    seen[index] = true;

    if (o.type == ValueType::none) {
      if (inline_value) return fail("unexpected value '" + *inline_value + "' for '" + display(o) + "' found");
      set_flag(out.args, index);
      continue;
    }
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else {
      // A following option is not taken as the value: the value is then missing.
      bool next_is_value = i + 1 < argv.size() && (argv[i + 1].size() < 2 || argv[i + 1][0] != '-');
      // A value that begins with a dash has to be attached, as in `--transcribe-file=-a.wav`. A
      // lone `-` is still taken as a value.
      if (!next_is_value) return fail("a value is required for '" + display(o) + "' but none was supplied");
      // Moves the loop index too, so the value is not parsed again as an argument.
      value = argv[++i];
    }
    std::string err = set_value(out.args, index, value);
    if (!err.empty()) return fail(err);
  }
  return out;
}

CliArgs parse_or_exit(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  ParseOutcome outcome = parse(args);
  if (outcome.kind == ParseKind::help) {
    std::fputs(outcome.text.c_str(), stdout);
    std::exit(0);
  }
  if (outcome.kind == ParseKind::error) {
    std::fputs(outcome.text.c_str(), stderr);
    std::exit(2);
  }
  return outcome.args;
}

}  // namespace orvak::cli
