/*
 * Passes argument lists to the command line parser and compares what comes back: the filled
 * CliArgs, an error text or the help text, told apart by the result's kind. The tables hold one
 * command line per row, and argv_of puts the program name in front, since parse expects it there.
 * No process is started, so exit codes and output streams play no part.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

using orvak::cli::CliArgs;
using orvak::cli::parse;
using orvak::cli::ParseKind;

namespace {

std::vector<std::string> argv_of(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "orvak");
  return rest;
}

struct Accepted {
  std::vector<std::string> args;
  CliArgs expected;
};

// Starts from the defaults, so the comparison with the parsed result also fails when an option
// changes a field it should leave alone. The lambdas passed in capture nothing and therefore
// convert to a plain function pointer.
CliArgs with(void (*edit)(CliArgs&)) {
  CliArgs a;
  edit(a);
  return a;
}

TEST(CliGrammar, AcceptedCommandLines) {
  // The limits of the grammar: a number may be 0 or carry a plus sign and may reach 2^64 - 1. A
  // lone "-" counts as a value, and `--model=` gives an empty one.
  const std::vector<Accepted> cases = {
      {{}, CliArgs{}},
      {{"--start-hidden", "--no-tray"}, with([](CliArgs& a) { a.start_hidden = a.no_tray = true; })},
      {{"--toggle-transcription"}, with([](CliArgs& a) { a.toggle_transcription = true; })},
      {{"--quit"}, with([](CliArgs& a) { a.quit = true; })},
      {{"--toggle-post-process", "--cancel", "--debug"},
       with([](CliArgs& a) { a.toggle_post_process = a.cancel = a.debug = true; })},
      {{"-f", "a.wav", "--model", "tiny", "--repeat", "3", "--json"}, with([](CliArgs& a) {
         a.transcribe_file = "a.wav";
         a.model = "tiny";
         a.repeat = 3;
         a.json = true;
       })},
      {{"--transcribe-file=rel/x y.wav"}, with([](CliArgs& a) { a.transcribe_file = "rel/x y.wav"; })},
      {{"-f", "rel/x y.wav"}, with([](CliArgs& a) { a.transcribe_file = "rel/x y.wav"; })},
      {{"--repeat", "0"}, with([](CliArgs& a) { a.repeat = 0; })},
      {{"--repeat=+5"}, with([](CliArgs& a) { a.repeat = 5; })},
      {{"--device-index", "0"}, with([](CliArgs& a) { a.device_index = 0; })},
      {{"--device-index=18446744073709551615"}, with([](CliArgs& a) { a.device_index = UINT64_MAX; })},
      {{"--list-devices", "--list-models"}, with([](CliArgs& a) { a.list_devices = a.list_models = true; })},
      {{"--model="}, with([](CliArgs& a) { a.model = ""; })},
      {{"--model", "-"}, with([](CliArgs& a) { a.model = "-"; })},
  };
  for (const auto& c : cases) {
    auto out = parse(argv_of(c.args));
    ASSERT_EQ(out.kind, ParseKind::args) << (c.args.empty() ? "(none)" : c.args[0]) << ": " << out.text;
    EXPECT_EQ(out.args, c.expected) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

TEST(CliGrammar, RejectedCommandLines) {
  // A separate value that starts with a dash is taken for an option, so `--repeat -1` lacks its
  // value, while `--repeat=-1` reaches the number check and fails there. -f and --transcribe-file
  // are one option, so using both is a repeat. A value glued to -f is refused, and `--` does not
  // make a positional argument acceptable. 18446744073709551616 is 2^64, one too many.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--version"}, "unexpected argument '--version'"},
      {{"-V"}, "unexpected argument '-V'"},
      {{"mcp", "--debug"}, "unexpected argument 'mcp'"},
      {{"--debug", "mcp"}, "unexpected argument 'mcp'"},
      {{"--start-hidden", "--transcribe-worker"}, "unexpected argument '--transcribe-worker'"},
      {{"MCP"}, "unexpected argument 'MCP'"},
      {{" mcp"}, "unexpected argument ' mcp'"},
      {{"--Debug"}, "unexpected argument '--Debug'"},
      {{"--debug", "--debug"}, "cannot be used multiple times"},
      {{"-f", "a", "--transcribe-file", "b"}, "cannot be used multiple times"},
      {{"--debug=1"}, "unexpected value '1'"},
      {{"--repeat", "-1"}, "a value is required for '--repeat <N>'"},
      {{"--repeat=-1"}, "invalid value '-1'"},
      {{"--repeat", "1.5"}, "invalid value '1.5'"},
      {{"--repeat="}, "invalid value ''"},
      {{"--repeat", "18446744073709551616"}, "invalid value '18446744073709551616'"},
      {{"--repeat", "+"}, "invalid value '+'"},
      {{"--device-index"}, "a value is required for '--device-index <N>'"},
      {{"--model", "--json"}, "a value is required for '--model <MODEL>'"},
      {{"-f"}, "a value is required for '--transcribe-file <WAV>'"},
      {{"-fa.wav"}, "unexpected argument '-fa.wav'"},
      {{"--", "x"}, "unexpected argument 'x'"},
      {{"-"}, "unexpected argument '-'"},
      {{"--model", "\xff"}, "invalid UTF-8"},
  };
  for (const auto& [args, needle] : cases) {
    auto out = parse(argv_of(args));
    ASSERT_EQ(out.kind, ParseKind::error) << args[0];
    EXPECT_NE(out.text.find(needle), std::string::npos) << args[0] << ": " << out.text;
    // A refused command line also shows the usage, whatever the cause.
    EXPECT_NE(out.text.find("Usage: orvak [OPTIONS]"), std::string::npos);
  }
}

TEST(CliGrammar, HelpListsEveryOptionInOrder) {
  for (const char* flag : {"-h", "--help"}) {
    // A valid option stands before the help flag, so help has to win over arguments already
    // parsed.
    auto out = parse(argv_of({"--debug", flag}));
    ASSERT_EQ(out.kind, ParseKind::help);
    const std::string& t = out.text;
    EXPECT_EQ(t.rfind("Orvak - voice typing that understands Hinglish\n", 0), 0u);
    std::size_t pos = 0;
    for (const char* name : {"--start-hidden", "--no-tray", "--toggle-transcription", "--toggle-post-process",
                             "--cancel", "--quit", "--debug", "-f, --transcribe-file <WAV>", "--model <MODEL>",
                             "--device-index <N>", "--list-devices", "--list-models", "--repeat <N>", "--json",
                             "-h, --help"}) {
      auto at = t.find(name, pos);
      ASSERT_NE(at, std::string::npos) << name;
      // The next search starts at this match, so a name that appears earlier in the text is not
      // found and the order is checked along with the presence.
      pos = at;
    }
    // The three bytes are the UTF-8 form of the em dash. The space after the last escape ends it;
    // a hexadecimal digit there would be read as part of it.
    EXPECT_NE(t.find("the app \xE2\x80\x94 no mic"), std::string::npos);
  }
}

// The real executable: exit codes and streams.
}  // namespace
