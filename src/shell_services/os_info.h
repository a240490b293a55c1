#pragma once
// What the pages and the back end may ask about the operating system (the locale is the
// settings' `system_locale`).

#include <string>

namespace orvak::shell_services {

struct OsInfo {
  std::string platform = "linux";  // the kernel family the program was built for
  std::string family = "unix";
  std::string type = "Linux";     // the running kernel's name (uname)
  std::string arch;                // processor architecture ("x86_64", "aarch64", ...)
  std::string version;             // kernel release
  std::string hostname;
};

OsInfo os_info();

}  // namespace orvak::shell_services
