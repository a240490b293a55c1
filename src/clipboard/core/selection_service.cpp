#include "clipboard/core/selection_service.h"

#include <mutex>

namespace orvak::clipboard::core {

Result<std::shared_ptr<platform::x11::SelectionOwner>> selection_owner(shell::AppHandle& app) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto owner = app.try_state<platform::x11::SelectionOwner>()) return owner;
  auto owner = platform::x11::SelectionOwner::start();
  if (!owner) return fail(owner.error());
  app.manage(*owner);
  return owner;
}

std::vector<std::string> selections_for(PasteMethod method) {
  if (method == PasteMethod::shift_insert) return {kClipboardSelection, kPrimarySelection};
  return {kClipboardSelection};
}

}  // namespace orvak::clipboard::core
