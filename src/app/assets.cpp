#include "app/assets.h"

#include <stdexcept>

#include "frontend_assets/assets.h"

namespace orvak::app {

desktop_shell::AssetTable generate_app_context() {
  desktop_shell::AssetTable table;
  for (const auto& entry : frontend_assets::entries()) {
    auto body = frontend_assets::decode(entry);
    if (!body) throw std::runtime_error(body.error());
    table.emplace(std::string(entry.path), desktop_shell::Asset{std::string(entry.mime), std::move(body).value()});
  }
  return table;
}

}  // namespace orvak::app
