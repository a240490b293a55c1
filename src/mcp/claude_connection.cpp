/*
 * Connects this program to Claude Desktop by writing an "orvak" server entry into its JSON config,
 * and reports whether that entry is there. Both paths work out the program path and the config
 * path first, then compare them through claude_config_has_entry. Connecting reads the whole file,
 * changes one entry, replaces the file atomically and reads it back. Nothing is cached between
 * calls: the file on disk is the only state.
 */
#include "mcp/claude_connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "log/log.h"
#include "mcp/json.h"
#include "utils/atomic_file.h"
#include "utils/own_program.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace orvak::mcp {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLogTarget = "tilvo_app_lib::mcp";
constexpr const char* kTempName = "claude_desktop_config.json.orvak-tmp";

std::string with_file(const std::string& message, const fs::path& config) {
  return message + " File: " + config.string();
}

// The file as text: none when it does not exist, the reason when it cannot be read as UTF-8.
Result<std::optional<std::string>> read_config(const fs::path& config) {
  int fd = ::open(config.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is a normal first-time case, so it is told apart from a file that exists but
    // cannot be opened.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(std::string(std::strerror(errno)));
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int error_number = errno;
      ::close(fd);
      return fail(std::string(std::strerror(error_number)));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!utils::utf8::is_valid(text)) return fail("The file is not UTF-8 text.");
  return std::optional<std::string>(std::move(text));
}

// The configuration object to write the entry into, or the reason to leave the file alone.
Result<json::Node> config_object(const fs::path& config) {
  auto text = read_config(config);
  if (!text) return fail(with_file(text.error(), config));
  // A missing, empty or blank file starts as an empty object. Other content must parse as an
  // object, otherwise connecting stops before anything is written and the user's file stays as it
  // was.
  if (!*text || utils::trim_unicode_whitespace(**text).empty()) return json::object();
  auto parsed = utils::strict_json::parse(**text);
  if (!parsed)
    return fail(with_file("Claude Desktop's config file is not valid JSON, so Orvak left it alone.", config));
  if (parsed->kind != json::Kind::Object)
    return fail(with_file("Claude Desktop's config file is not a JSON object, so Orvak left it alone.", config));
  return std::move(*parsed);
}

// The file keeps the mode it had (it often holds other servers' keys), private when new.
unsigned config_mode(const fs::path& config) {
  struct stat st {};
  // The mask drops the file type and keeps the permission bits: 0100644 becomes 0644.
  return ::stat(config.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
}

// These characters keep a special meaning inside double quotes in a shell. A path with only spaces
// or a single quote can stay in double quotes.
bool needs_single_quotes(const std::string& path) { return path.find_first_of("$`\\\"") != std::string::npos; }

std::string single_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: a$b'c becomes 'a$b'\''c'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text)
    utils::append_json_quoted(out, utils::utf8::lossy(*text));
  else
    out += "null";
}

}  // namespace

std::string to_json(const ClaudeConnection& c) {
  std::string out = "{\"desktop_installed\":";
  out += c.desktop_installed ? "true" : "false";
  out += ",\"desktop_connected\":";
  out += c.desktop_connected ? "true" : "false";
  out += ",\"code_command\":";
  utils::append_json_quoted(out, utils::utf8::lossy(c.code_command));
  out += ",\"blocked\":";
  append_optional(out, c.blocked);
  out += ",\"config_path\":";
  append_optional(out, c.config_path);
  out += ",\"can_reopen\":";
  out += c.can_reopen ? "true" : "false";
  out += '}';
  return out;
}

// The assistant starts us later by this path: the installed one, which an upgrade fills with the
// new program, never the "(deleted)" name of the file we run from.
Result<std::string> current_exe_string() {
  auto exe = utils::installed_program_path();
  if (!exe) return fail(exe.error());
  return utils::utf8::lossy(exe->string());
}

std::optional<fs::path> claude_desktop_config_path() {
  fs::path base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored and HOME is used. With HOME=/home/u the result
  // is /home/u/.config/Claude/claude_desktop_config.json.
  if (config && *config == '/')
    base = config;
  else if (home && *home)
    base = fs::path(home) / ".config";
  else
    return std::nullopt;
  return base / "Claude" / "claude_desktop_config.json";
}

// True only if the entry's command equals exe byte for byte, so an entry pointing at another
// install path counts as not connected. A file that cannot be read or parsed gives false, not an
// error.
bool claude_config_has_entry(const fs::path& config, const std::string& exe) {
  auto text = read_config(config);
  if (!text || !*text) return false;
  auto parsed = utils::strict_json::parse(**text);
  if (!parsed) return false;
  const json::Node* servers = json::member(*parsed, "mcpServers");
  const json::Node* entry = servers ? json::member(*servers, "orvak") : nullptr;
  const json::Node* command = entry ? json::member(*entry, "command") : nullptr;
  return command && command->kind == json::Kind::String && command->text == exe;
}

std::string code_command(const std::string& exe) {
  const std::string quoted = needs_single_quotes(exe) ? single_quoted(exe) : "\"" + exe + "\"";
  return "claude mcp add --scope user orvak -- " + quoted + " mcp";
}

Result<ClaudeConnection> claude_connection_status() {
  auto exe = current_exe_string();
  if (!exe) return fail(exe.error());
  ClaudeConnection c;
  if (auto config = claude_desktop_config_path()) {
    struct stat st {};
    // The folder is what counts as installed, since the config file itself may not exist yet.
    c.desktop_installed = ::stat(config->parent_path().c_str(), &st) == 0;
    c.desktop_connected = claude_config_has_entry(*config, *exe);
    c.config_path = config->string();
  }
  c.code_command = code_command(*exe);
  return c;
}

Status<> connect_claude_desktop() {
  auto exe = current_exe_string();
  if (!exe) return fail(exe.error());
  auto config = claude_desktop_config_path();
  if (!config) return fail("Could not find Claude Desktop's settings folder.");
  auto root = config_object(*config);
  if (!root) return fail(root.error());

  const json::Node* servers_now = json::member(*root, "mcpServers");
  // Works on a copy, so the user's other servers are kept and the pointer into root is not needed
  // once root changes. A missing or non-object value starts as an empty object.
  json::Node servers = servers_now && servers_now->kind == json::Kind::Object ? *servers_now : json::object();
  json::set_member(servers, "orvak",
                   json::object({{"args", json::array({json::string("mcp")})}, {"command", json::string(*exe)}}));
  json::set_member(*root, "mcpServers", std::move(servers));

  utils::AtomicWriteOptions options;
  // Read before the write, because the replacement is a new file that would not inherit the old
  // mode.
  options.file_mode = config_mode(*config);
  options.create_folders = true;
  options.folder_mode = 0700;
  options.temp_name = kTempName;
  auto written = utils::write_file_atomically(*config, json::pretty(*root) + "\n", options);
  if (!written) {
    const auto& e = written.error();
    const std::string reason = std::strerror(e.error_number);
    switch (e.step) {
      case utils::AtomicWriteStep::create_folder: return fail(with_file(reason, *config));
      case utils::AtomicWriteStep::write_temp:
        return fail(with_file("Could not write the file (" + reason + ").", *config));
      case utils::AtomicWriteStep::rename: return fail(with_file("Could not save the file (" + reason + ").", *config));
      // Only the folder sync failed, so this goes on to the read-back below instead of reporting
      // an error.
      case utils::AtomicWriteStep::sync_folder: break;  // the new file is in place already
    }
  }
  // Uses the same check as the status, so success here means the entry can be found on disk.
  if (!claude_config_has_entry(*config, *exe))
    return fail("Orvak wrote the config but could not find itself in it afterwards. File: " + config->string());
  log::info(kLogTarget, "Connected Orvak to Claude Desktop ({})", config->string());
  return done;
}

// Does not touch any process; the instruction comes back as a failure, so a caller must expect an
// error each time.
Status<> reopen_claude_desktop() { return fail("Quit and reopen Claude Desktop yourself."); }

}  // namespace orvak::mcp
