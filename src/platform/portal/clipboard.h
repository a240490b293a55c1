#pragma once
// The clipboard of a remote-desktop session through the desktop portal's
// org.freedesktop.portal.Clipboard: for a compositor that lets no program use the clipboard in
// the background (GNOME's). The desktop asks for each of our entries when an application
// pastes, and hands us another application's on request. The portal has only the clipboard:
// PRIMARY reads as empty and cannot be owned.

#include <memory>

#include "platform/portal/remote_desktop.h"
#include "platform/selection/selection.h"

namespace orvak::platform::portal {

// The text for a session that was not granted the clipboard.
inline constexpr const char* kNoPortalClipboard = "the desktop did not grant its clipboard to the remote-desktop session";

class PortalClipboard final : public Selections {
public:
  // Fails with kNoPortalClipboard when the session has no clipboard.
  static Result<std::shared_ptr<PortalClipboard>> start(std::shared_ptr<RemoteDesktop> desktop);
  ~PortalClipboard() override;
  PortalClipboard(const PortalClipboard&) = delete;
  PortalClipboard& operator=(const PortalClipboard&) = delete;

  Result<std::uint64_t> own(const std::string& selection, SelectionContents contents, SelectionHooks hooks = {}) override;
  Status<> clear(const std::string& selection) override;
  std::uint64_t generation(const std::string& selection) const override;
  bool owns(const std::string& selection) const override;

  Result<std::vector<SelectionRead>> read(const std::vector<std::string>& selections, ReadOptions options = {}) override;
  std::optional<std::string> read_text(const std::string& selection) override;
  std::vector<std::string> read_targets(const std::string& selection) override;
  std::optional<SelectionEntry> read_target(const std::string& selection, const std::string& target) override;

  struct Impl;

private:
  explicit PortalClipboard(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvak::platform::portal
