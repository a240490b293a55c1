#include "shell_services/os_info.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace orvak::shell_services {

OsInfo os_info() {
  OsInfo info;
  struct utsname name {};
  if (uname(&name) == 0) {
    info.arch = name.machine;
    info.version = name.release;
    info.hostname = name.nodename;
  }
  return info;
}

std::optional<std::string> locale_tag(std::string_view posix) {
  // language[_territory][.codeset][@modifier]
  auto cut = posix.find_first_of(".@");
  std::string_view base = posix.substr(0, cut);
  if (base.empty() || base == "C" || base == "POSIX") return std::nullopt;
  std::string tag;
  for (char c : base) {
    if (c == '_') tag += '-';
    else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) tag += c;
    else return std::nullopt;  // not a locale name
  }
  return tag;
}

std::optional<std::string> os_locale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return locale_tag(value);
  }
  return std::nullopt;
}

}  // namespace orvak::shell_services
