#pragma once
// Opens links and folders with the desktop's default handler: `gio open` with the target as
// its one argument, never through a shell. Only web, mail and phone links and existing
// local folders are opened.

#include <string>
#include <vector>

#include "utils/result.h"

namespace orvak::shell_services {

class Opener {
public:
  // `program` is started as `<program> open <target>`; tests give a stand-in of their own.
  explicit Opener(std::string program = "gio") : program_(std::move(program)) {}
  // Done once the handler was started, else a readable error.
  Status<> open_url(const std::string& url) const;
  Status<> open_folder(const std::string& path) const;

private:
  std::string program_;
};

bool url_scheme_allowed(const std::string& url);

}  // namespace orvak::shell_services
