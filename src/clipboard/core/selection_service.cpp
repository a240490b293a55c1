/*
 * Finds or starts the process's clipboard owner and says which selections a paste method needs
 * filled. The session type decides between the X11 owner and the Wayland ways, and the shell keeps
 * the result for later callers.
 */
#include "clipboard/core/selection_service.h"

#include <mutex>

#include "clipboard/core/wayland_methods.h"
#include "platform/session/session.h"
#include "platform/x11/selection_owner.h"

namespace orvak::clipboard::core {

namespace {

Result<std::shared_ptr<platform::Selections>> start_owner(shell::AppHandle& app) {
  if (platform::wayland_session()) return open_wayland_clipboard(app);
  auto owner = platform::x11::SelectionOwner::start();
  if (!owner) return fail(owner.error());
  return std::shared_ptr<platform::Selections>(std::move(owner).value());
}

}  // namespace

Result<std::shared_ptr<platform::Selections>> selection_owner(shell::AppHandle& app) {
  // Keeps two first callers from each starting an owner and competing for the clipboard.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto owner = app.try_state<platform::Selections>()) return owner;
  auto owner = start_owner(app);
  if (!owner) return fail(owner.error());
  // Only a started owner is registered, so a failure is not remembered and the next call tries
  // again.
  app.manage(*owner);
  return owner;
}

std::vector<std::string> selections_for(PasteMethod method) {
  if (method == PasteMethod::shift_insert) return {kClipboardSelection, kPrimarySelection};
  return {kClipboardSelection};
}

std::mutex& clipboard_writes_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace orvak::clipboard::core
