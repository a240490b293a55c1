#pragma once
// The page side of commands and events: the script every page gets before its own scripts,
// the message a page posts for a command, and the script calls that answer it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/window.h"

namespace orvak::desktop_shell {

// Defines window.orvak.invoke(command, args) -> Promise, window.orvak.listen(event, fn),
// window.orvak.rendered() (the page has drawn its first screen: events that nothing listens
// for are not kept from then on), and window.orvak.label (the window's label) and
// window.orvak.platform ("linux"), so that a page knows both before its first render without
// asking.
std::string bridge_script(std::string_view window_label);

struct PageCall {
  std::uint64_t id = 0;
  std::string command;
  std::string args_json = "null";
};

// A message is {"id": positive integer, "cmd": text, "args": any}; nullopt otherwise.
std::optional<PageCall> parse_page_call(std::string_view message);

// Settles the page's promise of call `id`. A result that is not valid JSON becomes an error.
std::string reply_script(std::uint64_t id, const shell::CommandResult& result);

// Hands an event to the page's listeners; a payload that is not valid JSON arrives as null.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace orvak::desktop_shell
