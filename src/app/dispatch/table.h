#pragma once
// The command table: one entry per front-end command, each a wrapper that reads the
// command's arguments by their declared types, runs its handler and answers. Names are matched
// exactly (whole name, byte for byte): the table keeps its names grouped by length, so a call
// compares the bytes of the few names of its own length and allocates nothing before a match.
//
// Synchronous entries run on the delivering thread, inside dispatch. Asynchronous entries hand
// the whole call, argument reading included, to a task of the registered AsyncRuntime and
// return at once; their answer comes when the task ends, possibly after later calls' answers.
// A handler that throws is answered with a rejection; the next call is served as usual.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/bindings.h"
#include "shell/app_handle.h"

namespace orvak::app::dispatch {

struct CommandEntry;

// Reads the arguments, runs the handler and answers through the invoke's responder.
using Wrapper = std::function<void(shell::AppHandle& app, shell::Invoke& invoke, const CommandEntry& entry)>;

struct CommandEntry {
  std::string name;
  bool asynchronous = false;
  std::vector<std::string> argument_types;  // declared type text of each argument, in order
  Wrapper run;
  std::vector<std::string> keys;  // the camelCase wire keys, taken from the declaration
};

class CommandTable {
public:
  // Pairs every entry with its declaration. A name without a declaration, a declaration
  // without an entry, a different asynchronous flag or different argument types is a fault of
  // the program: std::logic_error, naming the command.
  CommandTable(std::vector<CommandEntry> entries, const std::vector<commands::bindings::CommandDeclaration>& declarations);

  // The entry of exactly this name, or nullptr. Allocates nothing.
  const CommandEntry* find(std::string_view name) const noexcept;
  // True when the name is known: the entry has answered or will answer. False without an
  // answer otherwise.
  bool dispatch(shell::AppHandle& app, shell::Invoke& invoke) const;

  std::size_t size() const { return entries_.size(); }
  const std::vector<CommandEntry>& entries() const { return entries_; }

private:
  static constexpr std::size_t kLongestName = 64;
  std::vector<CommandEntry> entries_;  // ordered by name length, then bytes
  // For each name length, the range [first, last) of entries_ with that length.
  std::array<std::pair<std::uint32_t, std::uint32_t>, kLongestName + 1> by_length_{};
};

// The application's table, built on first use (the declarations are built with it) and kept
// for the life of the process.
std::shared_ptr<const CommandTable> command_table();

// Installs the table as the shell's dispatcher (AppHandle::set_invoke_handler).
void install_command_table(shell::AppHandle& app);

}  // namespace orvak::app::dispatch
