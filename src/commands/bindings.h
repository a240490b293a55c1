#pragma once
// The binding registry: the one typed description of what the front end and the back end
// agree on. Every front-end command with its arguments (snake_case names; the page sends each
// under its camelCase form), its result form and its doc text; every named record and
// enumeration a command or a typed event carries; the three typed events; and the table of
// every event the back end sends, with its target. The dispatcher (app/command_table.h) is
// checked against these declarations; the export program writes them for the front end's
// generated client.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/type_descriptions.h"

namespace orvak::commands::bindings {

// Absent: the answer is null. Plain: the value as it is. Value-or-error: the value, or a
// rejection carrying an error text (the error type is text for every command).
enum class ResultForm { absent, plain, value_or_error };

struct Argument {
  std::string name;  // snake_case, as the handler names it
  settings::TypeExpr type;
};

struct CommandDeclaration {
  bool asynchronous = false;
  std::string name;
  std::vector<Argument> arguments;
  ResultForm form = ResultForm::absent;
  settings::TypeExpr result;  // plain: the value; value-or-error: the success type
  std::string doc;
};

struct TypedEvent {
  std::string name;  // kebab case of the payload type's name
  settings::TypeRef payload;
};

struct Bindings {
  std::vector<CommandDeclaration> commands;  // in registry order
  settings::TypeRegistry types;              // every named type the commands and events reach
  std::vector<TypedEvent> events;            // "history-update-payload", "stream-text-event", "stream-phase-event"
};

// The 167 command declarations, describing on the way every named type they reach.
std::vector<CommandDeclaration> make_bindings_builder(settings::TypeRegistry& types);
// The declarations, the named types and the three typed events. Registering one event name
// twice is a fault of the program: it throws std::logic_error.
Bindings build_bindings();

// A type expression as one text: "u16", "nullable<string>", "list<HistoryEntry>",
// "map<string,ShortcutBinding>", "unit".
std::string type_text(const settings::TypeExpr& type);

// `binding_id` -> `bindingId`: later words capitalised, underscores dropped.
std::string camel_case(std::string_view snake);
// `HistoryUpdatePayload` -> `history-update-payload`: cut before each capital, lower-cased.
std::string kebab_case(std::string_view camel);

// One event the back end sends: its name, its target ("all" or a window label) and, for a
// typed event, its payload type.
struct EventRoute {
  std::string_view name;
  std::string_view target;
  std::string_view payload_type;  // empty unless typed
};
inline constexpr std::string_view kAllWindows = "all";
std::span<const EventRoute> event_table();
// The route of an event name; nullptr for a name the table does not hold.
const EventRoute* find_event(std::string_view name);

// The description as JSON text (see export_bindings.cpp for its shape).
std::string bindings_json(const Bindings& bindings);

}  // namespace orvak::commands::bindings
