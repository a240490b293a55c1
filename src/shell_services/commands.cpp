/*
 * Registers the shell's own commands with the application handle and translates between their JSON
 * and the typed services behind them. Most commands pass through a common wrapper that parses the
 * arguments, after which the body looks its service up, calls it and turns the outcome into a JSON
 * value or an error text. The lookup happens at each call, so a service may be registered after
 * the commands, and a mode without it refuses the call instead of crashing. Event sending and
 * window dragging skip the wrapper, because one reads its raw JSON itself and the other needs only
 * the caller's label.
 */
#include "shell_services/commands.h"

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "shell_services/clipboard.h"
#include "shell_services/dialogs.h"
#include "shell_services/file_system.h"
#include "shell_services/opener.h"
#include "shell_services/os_info.h"
#include "shell_services/permissions.h"
#include "shell_services/process.h"
#include "shell_services/updater.h"
#include "utils/utf8.h"

namespace orvak::shell_services {
namespace fs = std::filesystem;
using json = nlohmann::json;
using shell::CommandResult;

namespace {

// A command body gets its arguments, read by the shared argument reader.
using Body = std::function<CommandResult(const commands::Args& args)>;

// Adapts a body that takes parsed arguments to the CommandHandler signature. It owns its name and
// body, so the copies that the handle stores and makes in deliver() stand on their own.
class Handler {
public:
  Handler(std::string name, Body body) : name_(std::move(name)), body_(std::move(body)) {}
  CommandResult operator()(const std::string& args_json) const {
    auto args = commands::Args::parse(name_, args_json);
    // Unreadable arguments end the call here, so a body can rely on having a parsed set.
    if (!args) return CommandResult::failure(args.error());
    return body_(*args);
  }

private:
  std::string name_;
  Body body_;
};

// Registers `body` under `name`.
void add(shell::AppHandle& app, const std::string& name, Body body) {
  // Registering a name again replaces the earlier handler, so command names must stay distinct.
  app.register_command(name, Handler(name, std::move(body)));
}

CommandResult refused(const std::string& error) { return CommandResult::failure(error); }

// An absent kind, or a string other than "warning" and "error", falls back to info; only a failed
// read of the argument is an error.
Result<MessageKind> kind_arg(const commands::Args& args) {
  auto kind = args.optional_string("kind");
  if (!kind) return fail(kind.error());
  if (*kind == "warning") return MessageKind::warning;
  if (*kind == "error") return MessageKind::error;
  return MessageKind::info;
}

// The title, message and kind of a message dialog.
struct MessageArgs {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
};
Result<MessageArgs> message_args(const commands::Args& args) {
  auto title = args.optional_string("title");
  if (!title) return fail(title.error());
  auto message = args.optional_string("message");
  if (!message) return fail(message.error());
  auto kind = kind_arg(args);
  if (!kind) return fail(kind.error());
  // Title and message are both optional: a call with neither still gives a dialog with the default
  // title and an empty message.
  return MessageArgs{title->value_or("Orvak"), message->value_or(""), *kind};
}

Result<std::vector<FileFilter>> filters_arg(const commands::Args& args) {
  auto items = args.optional_objects("filters");
  if (!items) return fail(items.error());
  std::vector<FileFilter> out;
  // One bad filter fails the whole call; the filters gathered before it are dropped with `out`.
  for (const auto& item : *items) {
    FileFilter filter;
    auto name = item.optional_string("name");
    if (!name) return fail(name.error());
    filter.name = name->value_or("");
    auto extensions = item.string_list("extensions");
    if (!extensions) return fail(extensions.error());
    filter.extensions = std::move(*extensions);
    out.push_back(std::move(filter));
  }
  return out;
}

// Has three outcomes: an error when the argument can't be read, an empty optional when it is
// absent, and a path otherwise. Callers must test the result before they look at the optional
// inside.
Result<std::optional<fs::path>> path_arg(const commands::Args& args, std::string_view key) {
  auto text = args.optional_string(key);
  if (!text) return fail(text.error());
  if (!*text) return std::optional<fs::path>();
  return std::optional<fs::path>(fs::path(**text));
}

// The title, starting path and filters that the open and save dialogs share.
template <class Options>
Status<> read_file_dialog_args(const commands::Args& args, const char* default_title, Options& o) {
  auto title = args.optional_string("title");
  if (!title) return fail(title.error());
  // Options are filled in as they are read, so a later failure leaves `o` partly set. Both callers
  // give it up in that case.
  o.title = title->value_or(default_title);
  auto default_path = path_arg(args, "defaultPath");
  if (!default_path) return fail(default_path.error());
  o.default_path = *default_path;
  auto filters = filters_arg(args);
  if (!filters) return fail(filters.error());
  o.filters = std::move(*filters);
  return done;
}

// The replace handler matters because file names and file text may hold bytes that are not UTF-8,
// on which a default dump would throw. They come out as U+FFFD instead.
CommandResult ok(const json& value) { return CommandResult::success(value.dump(-1, ' ', false, json::error_handler_t::replace)); }

template <class T>
std::shared_ptr<T> service(shell::AppHandle& app) {
  // Null when nothing is registered under exactly this type. The shared pointer keeps the service
  // alive for the whole call, so a dialog still waiting for the user counts as a holder in
  // release_services.
  return app.try_state<T>();
}

void register_dialogs(shell::AppHandle& app) {
  // Arguments are read first: a malformed call is refused the same way in every mode.
  auto with_dialogs = [&app](const std::string& name, auto fn) {
    // `fn` is copied, since the handler outlives this registration function. `app` can be held by
    // reference because the handle itself stores the handler.
    add(app, name, [&app, fn](const commands::Args& args) {
      auto dialogs = service<DialogService>(app);
      if (!dialogs) return refused("dialogs are not available in this mode");
      return fn(*dialogs, args);
    });
  };
  with_dialogs("shell_dialog_message", [](DialogService& d, const commands::Args& args) {
    auto m = message_args(args);
    if (!m) return refused(m.error());
    d.message(m->title, m->message, m->kind);
    return ok(nullptr);
  });
  with_dialogs("shell_dialog_ask", [](DialogService& d, const commands::Args& args) {
    auto m = message_args(args);
    if (!m) return refused(m.error());
    return ok(d.ask(m->title, m->message, m->kind));
  });
  with_dialogs("shell_dialog_confirm", [](DialogService& d, const commands::Args& args) {
    auto m = message_args(args);
    if (!m) return refused(m.error());
    return ok(d.confirm(m->title, m->message, m->kind));
  });
  with_dialogs("shell_dialog_open", [](DialogService& d, const commands::Args& args) {
    OpenOptions o;
    auto common = read_file_dialog_args(args, "Open", o);
    if (!common) return refused(common.error());
    auto directory = args.optional_boolean("directory");
    if (!directory) return refused(directory.error());
    o.directory = directory->value_or(false);
    auto multiple = args.optional_boolean("multiple");
    if (!multiple) return refused(multiple.error());
    o.multiple = multiple->value_or(false);
    auto picked = d.open(o);
    // No choice and an empty choice look the same to the page: both answer null.
    if (!picked || picked->empty()) return ok(nullptr);
    // The shape of the answer follows the request, not the number of files picked: without
    // `multiple` it is a plain string, with it an array, even for a single path.
    if (!o.multiple) return ok(picked->front().string());
    json list = json::array();
    for (const auto& p : *picked) list.push_back(p.string());
    return ok(list);
  });
  with_dialogs("shell_dialog_save", [](DialogService& d, const commands::Args& args) {
    SaveOptions o;
    auto common = read_file_dialog_args(args, "Save", o);
    if (!common) return refused(common.error());
    auto picked = d.save(o);
    return picked ? ok(picked->string()) : ok(nullptr);
  });
}

void register_file_system(shell::AppHandle& app) {
  auto with_fs = [&app](const std::string& name, auto fn) {
    add(app, name, [&app, fn](const commands::Args& args) {
      // The path is checked before the service is looked up, so a call without a usable path gets
      // the same error in every mode.
      auto path = args.string("path");
      if (!path) return refused(path.error());
      auto files = service<FileSystemService>(app);
      if (!files) return refused("file access is not available in this mode");
      return fn(*files, fs::path(*path));
    });
  };
  with_fs("shell_fs_exists", [](FileSystemService& f, const fs::path& p) {
    auto r = f.exists(p);
    return r ? ok(*r) : refused(r.error());
  });
  with_fs("shell_fs_stat", [](FileSystemService& f, const fs::path& p) {
    auto r = f.stat(p);
    if (!r) return refused(r.error());
    // The nested braces build a JSON object, as each inner pair starts with a string; these keys
    // are what the page reads.
    return ok({{"isFile", r->is_file}, {"isDirectory", r->is_directory}, {"isSymlink", r->is_symlink},
               {"size", r->size}, {"mtime", r->modified_ms}, {"readonly", r->readonly}});
  });
  with_fs("shell_fs_read_file", [](FileSystemService& f, const fs::path& p) {
    auto r = f.read_file(p);
    // A JSON string can't carry arbitrary bytes, so the content travels as base64, about a third
    // larger than the file.
    return r ? ok(base64_encode(*r)) : refused(r.error());
  });
  with_fs("shell_fs_read_text_file", [](FileSystemService& f, const fs::path& p) {
    auto r = f.read_file(p);
    if (!r) return refused(r.error());
    // This check must come before ok(), whose dump would quietly replace invalid bytes and hand
    // the page text that differs from the file.
    if (!utils::utf8::is_valid(*r)) return refused("the file " + p.string() + " is not UTF-8 text");
    return ok(*r);
  });
  with_fs("shell_fs_read_dir", [](FileSystemService& f, const fs::path& p) {
    auto r = f.read_dir(p);
    if (!r) return refused(r.error());
    json list = json::array();
    for (const auto& e : *r)
      list.push_back({{"name", e.name}, {"isFile", e.is_file}, {"isDirectory", e.is_directory},
                      {"isSymlink", e.is_symlink}});
    return ok(list);
  });
}

void register_process_os_clipboard_permissions(shell::AppHandle& app) {
  add(app, "shell_process_exit", [&app](const commands::Args& args) {
    // An absent code means 0, while one that can't be read refuses the call before the process is
    // touched.
    auto code = args.optional_i32("code");
    if (!code) return refused(code.error());
    auto process = service<ProcessService>(app);
    if (!process) return refused("the process service is not available in this mode");
    process->exit(code->value_or(0));
    return ok(nullptr);
  });
  add(app, "shell_process_restart", [&app](const commands::Args&) {
    auto process = service<ProcessService>(app);
    if (!process) return refused("the process service is not available in this mode");
    process->restart();
    return ok(nullptr);
  });
  // An offered update would be {version, raw}; without a release channel there is none.
  add(app, "shell_updater_check", [&app](const commands::Args&) {
    auto updater = service<Updater>(app);
    if (!updater) return refused("the updater is not available in this mode");
    return ok(nullptr);
  });
  add(app, "shell_os_info", [](const commands::Args&) {
    // Locale and host name stay with the back end.
    OsInfo info = os_info();
    return ok({{"platform", info.platform}, {"family", info.family}, {"type", info.type}, {"arch", info.arch},
               {"version", info.version}});
  });
  // The same tag the default `app_language` comes from, so a page with an empty setting
  // shows the language a fresh installation would have stored.
  add(app, "shell_os_locale", [](const commands::Args&) {
    auto tag = settings::system_locale();
    return tag ? ok(*tag) : ok(nullptr);
  });
  add(app, "shell_clipboard_write_text", [&app](const commands::Args& args) {
    auto text = args.optional_string("text");
    if (!text) return refused(text.error());
    auto clipboard = service<ClipboardService>(app);
    if (!clipboard) return refused("the clipboard is not available in this mode");
    auto written = clipboard->write_text(text->value_or(""));
    return written ? ok(nullptr) : refused(written.error());
  });
  // Check and request share their argument handling and differ only in the flag, so both refuse
  // the same unknown kinds.
  auto permission = [&app](const std::string& name, bool request) {
    // `request` is captured by value because the parameter is gone by the time a page calls the
    // command.
    add(app, name, [request](const commands::Args& args) {
      auto kind_name = args.string("kind");
      if (!kind_name) return refused(kind_name.error());
      auto kind = parse_permission_kind(*kind_name);
      if (!kind) return refused("unknown permission: " + *kind_name);
      return ok(request ? request_permission(*kind) : check_permission(*kind));
    });
  };
  permission("shell_permission_check", false);
  permission("shell_permission_request", true);
}

}  // namespace

// Standard base64 with padding: each three bytes form 24 bits that are cut into four groups of
// six. "Man" is 0x4D616E, giving the indexes 19, 22, 5 and 46, so "TWFu". Empty input gives an
// empty string.
std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended over their
    // neighbours' bits.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over, and the missing ones count as zero bits. "M" gives the indexes
  // 19 and 16, so "TQ==", and "Ma" gives "TWE=".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    const bool two = i + 1 < bytes.size();
    if (two) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += two ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Page-to-page events: {event, payload, target?}. No target, or {kind: "Any"}, reaches every
// window (and the back end's listeners); a target with a label reaches that window only.
CommandResult emit_event(shell::AppHandle& app, const std::string& args_json) {
  // With exceptions switched off, malformed text yields a discarded value, which the next line
  // turns into a refusal.
  json args = json::parse(args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object()) return refused("invalid args for command shell_emit: not an object");
  auto event = args.find("event");
  // The order of the tests matters: get_ref throws when the value is not a string, so the type is
  // checked first.
  if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty())
    return refused("invalid args `event` for command shell_emit: a non-empty string is required");
  auto found = args.find("payload");
  // The payload goes on as JSON text, so a string keeps its quotes; an absent payload is sent as
  // null.
  const std::string payload = found == args.end() ? "null" : found->dump(-1, ' ', false, json::error_handler_t::replace);
  auto target = args.find("target");
  // An explicit null target counts as no target. The is_object test has to come before value(),
  // which throws on anything but an object.
  if (target == args.end() || target->is_null() || (target->is_object() && target->value("kind", "") == "Any")) {
    app.emit(event->get<std::string>(), payload);
    return ok(nullptr);
  }
  // For a target that is not an object, its own end() stands for "no label", so the comparison
  // below stays within one JSON value. A bare string such as "main" is therefore refused.
  auto label = target->is_object() ? target->find("label") : target->end();
  if (label == target->end() || !label->is_string())
    return refused("invalid args `target` for command shell_emit: {kind: \"Any\"} or a window label is required");
  // A window that does not exist (yet) simply has no listener.
  app.emit_to(label->get<std::string>(), event->get<std::string>(), payload);
  return ok(nullptr);
}

void register_events_opener_windows(shell::AppHandle& app) {
  // Registered directly rather than through add(), since emit_event parses the raw text and words
  // its own errors.
  app.register_command("shell_emit", [&app](const std::string& args_json) { return emit_event(app, args_json); });
  add(app, "shell_app_version", [](const commands::Args&) { return ok(std::string(settings::kAppVersion)); });
  add(app, "shell_opener_open_url", [&app](const commands::Args& args) {
    auto url = args.string("url");
    if (!url) return refused(url.error());
    auto opener = service<Opener>(app);
    if (!opener) return refused("the opener is not available in this mode");
    auto opened = opener->open_url(*url);
    return opened ? ok(nullptr) : refused(opened.error());
  });
  // The pages move their own window only by a drag the user starts; they never size, place,
  // show or hide it (the back end does), so there are no commands for that.
  app.register_window_command("shell_window_start_dragging", [&app](const std::string&, const std::string& label) {
    // The label comes from the shell's record of the calling window, not from the arguments, so a
    // page can't name another window to drag.
    auto dragged = app.window_op(label, shell::WindowOp::start_dragging);
    return dragged ? ok(nullptr) : refused(dragged.error());
  });
}

// Call this once the handle exists; the order of the four groups does not matter, as their names
// do not overlap.
void register_shell_commands(shell::AppHandle& app) {
  register_dialogs(app);
  register_file_system(app);
  register_process_os_clipboard_permissions(app);
  register_events_opener_windows(app);
}

}  // namespace orvak::shell_services
