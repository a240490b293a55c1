/*
 * Keeps pairs of payload type and event name as application state: mounting fills the list from
 * the bindings' event table, and sending searches it for the payload type to learn which event to
 * emit. Mounting has to come first, because a send that finds no list or no matching pair aborts
 * the process.
 */
#include "commands/typed_events.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "commands/bindings.h"

namespace orvak::commands {
namespace {

// The mounted events: payload type name and event name.
struct MountedTypedEvents {
  std::vector<std::pair<std::string, std::string>> events;
};

}  // namespace

void mount_typed_events(shell::AppHandle& app) {
  auto mounted = std::make_shared<MountedTypedEvents>();
  // Rows without a payload type are skipped, so they cannot be sent by type.
  for (const auto& route : bindings::event_table())
    if (!route.payload_type.empty())
      mounted->events.emplace_back(std::string(route.payload_type), std::string(route.name));
  app.manage_once(std::move(mounted));
}

void emit_typed_event_json(shell::AppHandle& app, std::string_view payload_type, std::string payload_json) {
  auto mounted = app.try_state<MountedTypedEvents>();
  if (mounted) {
    for (const auto& [type, name] : mounted->events) {
      if (type == payload_type) {
        app.emit(name, std::move(payload_json));
        return;
      }
    }
  }
  std::fprintf(stderr, "orvak: typed event %.*s sent before it was mounted\n", static_cast<int>(payload_type.size()),
               payload_type.data());
  std::abort();
}

}  // namespace orvak::commands
