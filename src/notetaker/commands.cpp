#include "notetaker/commands.h"

#include <chrono>
#include <functional>

#include "commands/args.h"
#include "notetaker/notetaker.h"
#include "shell/app_handle.h"

namespace orvak::notetaker {
namespace {

using commands::answer;
using commands::answer_json;
using commands::Args;
using shell::AppHandle;
using shell::CommandResult;

using Body = std::function<CommandResult(Notetaker&, const Args&)>;

void add(AppHandle& app, const std::string& name, Body body) {
  app.register_command(name, [&app, name, body = std::move(body)](const std::string& args_json) {
    auto args = Args::parse(name, args_json);
    if (!args) return CommandResult::failure(args.error());
    auto notetaker = app.try_state<Notetaker>();
    if (!notetaker) return CommandResult::failure("The notetaker is not running.");
    return body(*notetaker, *args);
  });
}

template <class T>
Result<std::string> as_json(const Result<T>& value) {
  if (!value) return fail(value.error());
  return store::to_json(*value);
}

// The change is told only after the store call returned, so the store lock is free again.
CommandResult changed(Notetaker& notetaker, const Status<>& status) {
  if (status) notetaker.notify_meetings_changed();
  return answer(status);
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void register_notes_commands(AppHandle& app) {
  add(app, "notetaker_people", [](Notetaker& n, const Args&) { return answer_json(as_json(n.store().people())); });
  add(app, "notetaker_folders", [](Notetaker& n, const Args&) { return answer_json(as_json(n.store().folders())); });
  add(app, "notetaker_create_folder", [](Notetaker& n, const Args& a) {
    auto name = a.string("name");
    if (!name) return CommandResult::failure(name.error());
    auto folder = n.store().create_folder(*name, now_ms());
    if (folder) n.notify_meetings_changed();
    return answer_json(as_json(folder));
  });
  add(app, "notetaker_rename_folder", [](Notetaker& n, const Args& a) {
    auto v = a.strings({"id", "name"});
    if (!v) return CommandResult::failure(v.error());
    return changed(n, n.store().rename_folder((*v)[0], (*v)[1]));
  });
  add(app, "notetaker_delete_folder", [](Notetaker& n, const Args& a) {
    auto id = a.string("id");
    if (!id) return CommandResult::failure(id.error());
    return changed(n, n.store().delete_folder(*id));
  });
  add(app, "notetaker_move_note", [](Notetaker& n, const Args& a) {
    auto id = a.string("id");
    if (!id) return CommandResult::failure(id.error());
    auto folder = a.optional_string("folderId");
    if (!folder) return CommandResult::failure(folder.error());
    return changed(n, n.store().move_note(*id, *folder));
  });
}

}  // namespace orvak::notetaker
