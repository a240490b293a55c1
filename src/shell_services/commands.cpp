#include "shell_services/commands.h"

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "shell/app_handle.h"
#include "shell_services/clipboard.h"
#include "shell_services/dialogs.h"
#include "shell_services/file_system.h"
#include "shell_services/os_info.h"
#include "shell_services/permissions.h"
#include "shell_services/process.h"
#include "utils/utf8.h"

namespace orvak::shell_services {
namespace fs = std::filesystem;
using json = nlohmann::json;
using shell::CommandResult;

namespace {

// A command body gets its parsed arguments; an exception from a malformed argument becomes
// the command's error.
using Body = std::function<CommandResult(const json& args)>;

shell::CommandHandler handler(Body body) {
  return [body = std::move(body)](const std::string& args_json) {
    json args = json::parse(args_json, nullptr, false);
    if (args.is_discarded()) return CommandResult::failure("the arguments are not JSON");
    if (args.is_null()) args = json::object();
    if (!args.is_object()) return CommandResult::failure("the arguments must be an object");
    try {
      return body(args);
    } catch (const json::exception& e) {
      return CommandResult::failure(std::string("invalid arguments: ") + e.what());
    }
  };
}

std::string text_arg(const json& args, const char* key, const std::string& fallback = "") {
  return args.contains(key) && !args[key].is_null() ? args[key].get<std::string>() : fallback;
}

bool flag_arg(const json& args, const char* key) {
  return args.contains(key) && !args[key].is_null() && args[key].get<bool>();
}

std::optional<fs::path> path_arg(const json& args, const char* key) {
  if (!args.contains(key) || args[key].is_null()) return std::nullopt;
  return fs::path(args[key].get<std::string>());
}

MessageKind kind_arg(const json& args) {
  std::string kind = text_arg(args, "kind", "info");
  if (kind == "warning") return MessageKind::warning;
  if (kind == "error") return MessageKind::error;
  return MessageKind::info;
}

std::vector<FileFilter> filters_arg(const json& args) {
  std::vector<FileFilter> out;
  if (!args.contains("filters") || args["filters"].is_null()) return out;
  for (const auto& f : args["filters"]) {
    FileFilter filter;
    filter.name = text_arg(f, "name");
    for (const auto& ext : f.at("extensions")) filter.extensions.push_back(ext.get<std::string>());
    out.push_back(std::move(filter));
  }
  return out;
}

CommandResult ok(const json& value) { return CommandResult::success(value.dump(-1, ' ', false, json::error_handler_t::replace)); }

template <class T>
std::shared_ptr<T> service(shell::AppHandle& app) {
  return app.try_state<T>();
}

void register_dialogs(shell::AppHandle& app) {
  auto unavailable = CommandResult::failure("dialogs are not available in this mode");
  auto with_dialogs = [&app, unavailable](auto fn) {
    return handler([&app, unavailable, fn](const json& args) {
      auto dialogs = service<DialogService>(app);
      if (!dialogs) return unavailable;
      return fn(*dialogs, args);
    });
  };
  app.register_command("shell_dialog_message", with_dialogs([](DialogService& d, const json& args) {
    d.message(text_arg(args, "title", "Orvak"), text_arg(args, "message"), kind_arg(args));
    return ok(nullptr);
  }));
  app.register_command("shell_dialog_ask", with_dialogs([](DialogService& d, const json& args) {
    return ok(d.ask(text_arg(args, "title", "Orvak"), text_arg(args, "message"), kind_arg(args)));
  }));
  app.register_command("shell_dialog_confirm", with_dialogs([](DialogService& d, const json& args) {
    return ok(d.confirm(text_arg(args, "title", "Orvak"), text_arg(args, "message"), kind_arg(args)));
  }));
  app.register_command("shell_dialog_open", with_dialogs([](DialogService& d, const json& args) {
    OpenOptions o;
    o.title = text_arg(args, "title", "Open");
    o.directory = flag_arg(args, "directory");
    o.multiple = flag_arg(args, "multiple");
    o.default_path = path_arg(args, "defaultPath");
    o.filters = filters_arg(args);
    auto picked = d.open(o);
    if (!picked || picked->empty()) return ok(nullptr);
    if (!o.multiple) return ok(picked->front().string());
    json list = json::array();
    for (const auto& p : *picked) list.push_back(p.string());
    return ok(list);
  }));
  app.register_command("shell_dialog_save", with_dialogs([](DialogService& d, const json& args) {
    SaveOptions o;
    o.title = text_arg(args, "title", "Save");
    o.default_path = path_arg(args, "defaultPath");
    o.filters = filters_arg(args);
    auto picked = d.save(o);
    return picked ? ok(picked->string()) : ok(nullptr);
  }));
}

void register_file_system(shell::AppHandle& app) {
  auto with_fs = [&app](auto fn) {
    return handler([&app, fn](const json& args) {
      auto files = service<FileSystemService>(app);
      if (!files) return CommandResult::failure("file access is not available in this mode");
      auto path = path_arg(args, "path");
      if (!path) return CommandResult::failure("a path is required");
      return fn(*files, *path);
    });
  };
  app.register_command("shell_fs_exists", with_fs([](FileSystemService& f, const fs::path& p) {
    auto r = f.exists(p);
    return r ? ok(*r) : CommandResult::failure(r.error());
  }));
  app.register_command("shell_fs_stat", with_fs([](FileSystemService& f, const fs::path& p) {
    auto r = f.stat(p);
    if (!r) return CommandResult::failure(r.error());
    return ok({{"isFile", r->is_file}, {"isDirectory", r->is_directory}, {"isSymlink", r->is_symlink},
               {"size", r->size}, {"mtime", r->modified_ms}, {"readonly", r->readonly}});
  }));
  app.register_command("shell_fs_read_file", with_fs([](FileSystemService& f, const fs::path& p) {
    auto r = f.read_file(p);
    return r ? ok(base64_encode(*r)) : CommandResult::failure(r.error());
  }));
  app.register_command("shell_fs_read_text_file", with_fs([](FileSystemService& f, const fs::path& p) {
    auto r = f.read_file(p);
    if (!r) return CommandResult::failure(r.error());
    if (!utf8::is_valid(*r)) return CommandResult::failure("the file " + p.string() + " is not UTF-8 text");
    return ok(*r);
  }));
  app.register_command("shell_fs_read_dir", with_fs([](FileSystemService& f, const fs::path& p) {
    auto r = f.read_dir(p);
    if (!r) return CommandResult::failure(r.error());
    json list = json::array();
    for (const auto& e : *r)
      list.push_back({{"name", e.name}, {"isFile", e.is_file}, {"isDirectory", e.is_directory},
                      {"isSymlink", e.is_symlink}});
    return ok(list);
  }));
}

void register_process_os_clipboard_permissions(shell::AppHandle& app) {
  app.register_command("shell_process_exit", handler([&app](const json& args) {
    auto process = service<ProcessService>(app);
    if (!process) return CommandResult::failure("the process service is not available in this mode");
    process->exit(args.contains("code") && !args["code"].is_null() ? args["code"].get<int>() : 0);
    return ok(nullptr);
  }));
  app.register_command("shell_process_restart", handler([&app](const json&) {
    auto process = service<ProcessService>(app);
    if (!process) return CommandResult::failure("the process service is not available in this mode");
    process->restart();
    return ok(nullptr);
  }));
  app.register_command("shell_os_info", handler([](const json&) {
    // Locale and host name stay with the back end.
    OsInfo info = os_info();
    return ok({{"platform", info.platform}, {"family", info.family}, {"type", info.type}, {"arch", info.arch},
               {"version", info.version}});
  }));
  app.register_command("shell_clipboard_write_text", handler([&app](const json& args) {
    auto clipboard = service<ClipboardService>(app);
    if (!clipboard) return CommandResult::failure("the clipboard is not available in this mode");
    auto written = clipboard->write_text(text_arg(args, "text"));
    return written ? ok(nullptr) : CommandResult::failure(written.error());
  }));
  auto permission = [](bool request) {
    return handler([request](const json& args) {
      std::string name = text_arg(args, "kind");
      auto kind = parse_permission_kind(name);
      if (!kind) return CommandResult::failure("unknown permission: " + name);
      return ok(request ? request_permission(*kind) : check_permission(*kind));
    });
  };
  app.register_command("shell_permission_check", permission(false));
  app.register_command("shell_permission_request", permission(true));
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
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

void register_shell_commands(shell::AppHandle& app) {
  register_dialogs(app);
  register_file_system(app);
  register_process_os_clipboard_permissions(app);
}

}  // namespace orvak::shell_services
