// The command lines that the README and the developers' notes show in their fenced blocks must
// work as written on a fresh clone: a `scripts/...` line names a script that exists and can be
// run, and an `orvak ...` line uses only options that `orvak --help` lists (or the `mcp` mode).
// The README's copy of the help text is the program's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using orvak::test::source_dir;

struct Block {
  std::string file;
  int line = 0;                    // of the opening fence
  std::vector<std::string> lines;  // the block's text, without the fences
};

std::vector<Block> fenced_blocks(const std::string& name) {
  std::istringstream in(orvak::test::read_file(source_dir() / name));
  std::vector<Block> blocks;
  std::string line;
  bool inside = false;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind("```", 0) == 0) {
      if (!inside) blocks.push_back(Block{name, number, {}});
      inside = !inside;
      continue;
    }
    if (inside) blocks.back().lines.push_back(line);
  }
  EXPECT_FALSE(inside) << name << ": a fenced block is not closed";
  return blocks;
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string orvak_help() {
  orvak::test::TempDir dir;
  orvak::test::ChildProcess p(orvak::test::orvak_executable(), {"--help"}, {}, dir.path());
  EXPECT_EQ(p.wait(), 0) << p.err();
  return p.out();
}

// A leading `NAME=value` sets the environment of the command that follows.
std::vector<std::string> command_words(const std::string& line) {
  auto words = words_of(line);
  while (!words.empty() && words.front().find('=') != std::string::npos && words.front()[0] != '-') {
    words.erase(words.begin());
  }
  return words;
}

TEST(Docs, EveryShownCommandNamesAScriptOrAnOptionThatExists) {
  const std::string help = orvak_help();
  int scripts = 0, orvak_lines = 0;
  for (const char* file : {"README.md", "docs/development.md", "bench/README.md"}) {
    for (const Block& block : fenced_blocks(file)) {
      for (const std::string& line : block.lines) {
        auto words = command_words(line);
        if (words.empty()) continue;
        const std::string where = std::string(file) + " (block at line " + std::to_string(block.line) + "): " + line;
        if (words[0].rfind("scripts/", 0) == 0) {
          ++scripts;
          fs::path script = source_dir() / words[0];
          EXPECT_TRUE(fs::is_regular_file(script)) << where;
          EXPECT_EQ(::access(script.c_str(), X_OK), 0) << where << ": not executable";
        } else if (words[0] == "orvak") {
          ++orvak_lines;
          for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (i == 1 && w == "mcp") continue;
            if (w.rfind("-", 0) != 0) continue;  // a value, as in `--model ID`
            const std::string option = w.substr(0, w.find('='));
            EXPECT_NE(help.find(" " + option + " "), std::string::npos)
                << where << ": `orvak --help` lists no " << option;
          }
        }
      }
    }
  }
  // The README shows both set-up commands and at least one orvak command line.
  EXPECT_GE(scripts, 2);
  EXPECT_GE(orvak_lines, 1);
}

TEST(Docs, TheReadmeShowsTheProgramsOwnHelpText) {
  const std::string help = orvak_help();
  bool found = false;
  for (const Block& block : fenced_blocks("README.md")) {
    if (block.lines.empty() || block.lines.front().rfind("Orvak - ", 0) != 0) continue;
    found = true;
    std::string text;
    for (const std::string& l : block.lines) text += l + "\n";
    EXPECT_EQ(text, help) << "README.md's copy of `orvak --help` (block at line " << block.line
                          << ") differs from the program's";
  }
  EXPECT_TRUE(found) << "README.md shows no copy of `orvak --help`";
}

TEST(Docs, TheReadmesFirstScreenSaysWhatItIsHowToInstallAndHowToDictate) {
  std::istringstream in(orvak::test::read_file(source_dir() / "README.md"));
  std::string first_screen, line;
  for (int i = 0; i < 40 && std::getline(in, line); ++i) first_screen += line + "\n";
  for (const char* needed : {"scripts/run", "scripts/test", "## Your first dictation", "Ctrl+Space"}) {
    EXPECT_NE(first_screen.find(needed), std::string::npos) << "the README's first 40 lines lack " << needed;
  }
}

}  // namespace
