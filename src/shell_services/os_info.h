#pragma once
// What the pages and the back end may ask about the operating system.

#include <optional>
#include <string>
#include <string_view>

namespace orvak::shell_services {

struct OsInfo {
  std::string platform = "linux";  // the kernel family the program was built for
  std::string family = "unix";
  std::string type = "Linux";
  std::string arch;                // processor architecture ("x86_64", "aarch64", ...)
  std::string version;             // kernel release
  std::string hostname;
};

OsInfo os_info();

// The user's locale as a language tag ("de_AT.UTF-8@euro" -> "de-AT"), from LC_ALL, then
// LC_MESSAGES, then LANG; none for the "C"/"POSIX" locale or when nothing is set.
std::optional<std::string> os_locale();
std::optional<std::string> locale_tag(std::string_view posix_locale);

}  // namespace orvak::shell_services
