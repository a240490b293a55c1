/*
 * Supplies the application's fixed identity, checks window labels against the permitted list, and
 * decodes the compiled-in front end into a table keyed by path.
 */
#include "app/assets.h"

#include <algorithm>
#include <stdexcept>

#include "frontend_assets/assets.h"
#include "portable/portable.h"
#include "settings/settings.h"

namespace orvak::app {

AppIdentity app_identity() { return {"Orvak", settings::kAppVersion, portable::kAppIdentifier}; }

bool window_may_call(std::string_view window_label) {
  return std::find(kPermittedWindows.begin(), kPermittedWindows.end(), window_label) != kPermittedWindows.end();
}

desktop_shell::AssetTable generate_app_context() {
  desktop_shell::AssetTable table;
  for (const auto& entry : frontend_assets::entries()) {
    auto body = frontend_assets::decode(entry);
    // One entry that does not decode abandons the whole table, so no page goes missing unnoticed.
    if (!body) throw std::runtime_error(body.error());
    table.emplace(std::string(entry.path), desktop_shell::Asset{std::string(entry.mime), std::move(body).value()});
  }
  return table;
}

}  // namespace orvak::app
