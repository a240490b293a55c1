#include "clipboard/core/wayland_methods.h"

#include "clipboard/core/log_target.h"
#include "clipboard/core/portal_input_simulator.h"
#include "clipboard/core/wayland_input_simulator.h"
#include "log/log.h"
#include "platform/portal/clipboard.h"
#include "platform/wayland/data_control.h"

namespace orvak::clipboard::core {
namespace {

}  // namespace

// The order, for typing and for the clipboard alike:
//  1. the compositor's own protocol (virtual keyboard, data control: wlroots compositors,
//     KWin), which needs no one's consent;
//  2. the desktop portal's remote-desktop session (GNOME, KDE): its keyboard, and its clipboard
//     where the compositor has no data control. The desktop asks the user once, for both, and
//     the grant is remembered with its restore token;
//  3. a refusal that names what the desktop lacks, or the desktop's own refusal.

Result<std::unique_ptr<InputSimulator>> open_wayland_simulator(shell::AppHandle& app) {
  auto keyboard = WaylandInputSimulator::open();
  if (keyboard) return std::unique_ptr<InputSimulator>(std::move(keyboard).value());
  log::info(kLogTarget, "No virtual keyboard ({}); trying the desktop's remote-desktop service", keyboard.error());
  auto desktop = remote_desktop_session(app, !platform::wayland::DataControl::offered());
  if (desktop) return std::unique_ptr<InputSimulator>(std::make_unique<PortalInputSimulator>(*desktop));
  if (desktop.error() == platform::portal::kNoRemoteDesktop) return fail(keyboard.error() + ", and " + desktop.error());
  return fail(desktop.error());
}

Result<std::shared_ptr<platform::Selections>> open_wayland_clipboard(shell::AppHandle& app) {
  auto data_control = platform::wayland::DataControl::start();
  if (data_control) return std::shared_ptr<platform::Selections>(std::move(data_control).value());
  log::info(kLogTarget, "No data-control clipboard ({}); trying the desktop's remote-desktop service", data_control.error());
  auto desktop = remote_desktop_session(app, true);
  if (!desktop) {
    if (desktop.error() == platform::portal::kNoRemoteDesktop) return fail(data_control.error() + ", and " + desktop.error());
    log::error(kLogTarget, "The clipboard through the desktop's remote-desktop service is refused: {}", desktop.error());
    return fail(desktop.error());
  }
  auto portal = platform::portal::PortalClipboard::start(*desktop);
  if (!portal) {
    log::error(kLogTarget, "The clipboard through the desktop's remote-desktop service is refused: {}", portal.error());
    return fail(data_control.error() + ", and " + portal.error());
  }
  return std::shared_ptr<platform::Selections>(std::move(portal).value());
}

}  // namespace orvak::clipboard::core
