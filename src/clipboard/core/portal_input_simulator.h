#pragma once
// The input simulator through the desktop portal's remote-desktop keyboard (GNOME, KDE): for a
// Wayland compositor that lets no program type on its own. The session is granted once by the
// desktop's dialog and remembered with its restore token, kept in the data folder.

#include <filesystem>
#include <memory>
#include <set>

#include "clipboard/core/input_simulator.h"
#include "platform/portal/remote_desktop.h"

namespace orvak::clipboard::core {

class PortalInputSimulator final : public InputSimulator {
public:
  explicit PortalInputSimulator(std::shared_ptr<platform::portal::RemoteDesktop> desktop) : desktop_(std::move(desktop)) {}
  ~PortalInputSimulator() override;
  Status<> key(Key key, Direction direction) override;
  Status<> text(std::string_view utf8) override;

private:
  Status<> move(platform::x11::Keysym keysym, bool pressed);
  std::shared_ptr<platform::portal::RemoteDesktop> desktop_;
  std::set<platform::x11::Keysym> held_;
};

// The evdev key number of a key that sits at the same place on every layout (the modifiers,
// Return, Tab, the editing and arrow keys); none for the rest, which go by keysym.
std::optional<std::int32_t> fixed_evdev_code(platform::x11::Keysym keysym);

// The process's one remote-desktop session, started on first use with the restore token kept in
// `data_dir` (the new token the desktop hands back replaces it). `clipboard` asks for the
// session's clipboard too; it counts only for the start.
Result<std::shared_ptr<platform::portal::RemoteDesktop>> remote_desktop_session(shell::AppHandle& app, bool clipboard);

// Where the restore token lives in the data folder.
std::filesystem::path remote_desktop_token_file(const std::filesystem::path& data_dir);

}  // namespace orvak::clipboard::core
