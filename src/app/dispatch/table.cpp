/*
 * Checks every command entry against its declaration once, then finds and runs entries by exact
 * name. Construction fills in the wire keys, sorts the entries by name length and records an index
 * range for each length in use, so a lookup goes straight to names of its own size. The process
 * shares one table, built on first use, and the installed invoke handler holds a share of it.
 */
#include "app/dispatch/table.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "app/dispatch/entries.h"

namespace orvak::app::dispatch {

using commands::bindings::CommandDeclaration;

CommandTable::CommandTable(std::vector<CommandEntry> entries, const std::vector<CommandDeclaration>& declarations) {
  std::unordered_map<std::string, const CommandDeclaration*> declared;
  for (const auto& d : declarations) declared.emplace(d.name, &d);
  for (auto& e : entries) {
    auto it = declared.find(e.name);
    if (it == declared.end()) throw std::logic_error("command " + e.name + " has no declaration");
    const CommandDeclaration& d = *it->second;
    if (d.asynchronous != e.asynchronous)
      throw std::logic_error("command " + e.name + ": the declaration and the table disagree on async");
    if (d.arguments.size() != e.argument_types.size())
      throw std::logic_error("command " + e.name + ": the declaration and the table disagree on the arguments");
    e.keys.clear();
    for (std::size_t i = 0; i < d.arguments.size(); ++i) {
      const std::string declared_type = commands::bindings::type_text(d.arguments[i].type);
      if (declared_type != e.argument_types[i])
        throw std::logic_error("command " + e.name + ": argument " + d.arguments[i].name + " is declared " +
                               declared_type + " but read as " + e.argument_types[i]);
      e.keys.push_back(commands::bindings::camel_case(d.arguments[i].name));
    }
    // by_length_ has slots for lengths 0 to 64; a longer name would index past its end.
    if (e.name.size() > kLongestName) throw std::logic_error("command name too long: " + e.name);
    // Using up the declaration makes a second entry of the same name fail at the lookup, and
    // whatever is left after the loop is a declaration without an entry.
    declared.erase(it);
  }
  if (!declared.empty()) throw std::logic_error("command " + declared.begin()->first + " has no table entry");

  std::sort(entries.begin(), entries.end(), [](const CommandEntry& a, const CommandEntry& b) {
    // Length decides first: update_snippets (15 bytes) comes before cancel_operation,
    // finish_recording and quit_application (16 each), which then follow in byte order.
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  for (std::size_t i = 1; i < entries.size(); ++i)
    if (entries[i].name == entries[i - 1].name) throw std::logic_error("command " + entries[i].name + " twice");
  entries_ = std::move(entries);
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    auto& group = by_length_[entries_[i].name.size()];
    // An empty range marks a length not met before. If the first name of a length sits at index 4,
    // its range becomes [4, 5), and the next name extends it to [4, 6).
    if (group.first == group.second) group.first = i;
    group.second = i + 1;
  }
}

const CommandEntry* CommandTable::find(std::string_view name) const noexcept {
  if (name.size() > kLongestName) return nullptr;
  const auto [first, last] = by_length_[name.size()];
  // Names in this range have the same length as the one sought, so memcmp reads within both.
  for (std::uint32_t i = first; i < last; ++i)
    if (std::memcmp(entries_[i].name.data(), name.data(), name.size()) == 0) return &entries_[i];
  return nullptr;
}

bool CommandTable::dispatch(shell::AppHandle& app, shell::Invoke& invoke) const {
  const CommandEntry* entry = find(invoke.name);
  if (!entry) return false;
  entry->run(app, invoke, *entry);
  return true;
}

std::shared_ptr<const CommandTable> command_table() {
  // If building throws, the static stays uninitialised and the next call tries again.
  static const std::shared_ptr<const CommandTable> table = [] {
    // The whole registry is built, typed events included: a second registration of one event
    // name throws here, before any window exists.
    const commands::bindings::Bindings bindings = commands::bindings::build_bindings();
    return std::make_shared<const CommandTable>(all_entries(), bindings.commands);
  }();
  return table;
}

void install_command_table(shell::AppHandle& app) {
  // The table is fetched before the handler is set, so a mismatch throws here and not at the first
  // command. app is captured by reference and must outlive the handler.
  app.set_invoke_handler([&app, table = command_table()](shell::Invoke& invoke) { return table->dispatch(app, invoke); });
}

}  // namespace orvak::app::dispatch
