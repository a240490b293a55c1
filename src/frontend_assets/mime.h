#pragma once
// The content type of each kind of file the front end ships, by extension. The packing tool
// refuses a file of any other kind, so the table never serves a guessed type.

#include <optional>
#include <string_view>

namespace orvak::frontend_assets {

inline std::optional<std::string_view> mime_for_path(std::string_view path) {
  struct Kind {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"}, {".png", "image/png"},    {".txt", "text/plain"},
  };
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& kind : kinds)
    if (name.size() > kind.extension.size() && name.ends_with(kind.extension)) return kind.mime;
  return std::nullopt;
}

}  // namespace orvak::frontend_assets
