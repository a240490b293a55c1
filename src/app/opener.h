#pragma once
// Opens links and folders with the desktop's default handler: `gio open` with the target as
// its one argument, never through a shell. Only web, mail and phone links and existing
// local folders are opened.

#include <optional>
#include <string>

namespace orvak::app {

class Opener {
public:
  // nullopt when the handler was started, else a readable error.
  std::optional<std::string> open_url(const std::string& url) const;
  std::optional<std::string> open_folder(const std::string& path) const;
};

bool url_scheme_allowed(const std::string& url);

}  // namespace orvak::app
