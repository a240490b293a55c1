#include "clipboard/core/selection_service.h"

#include <mutex>

namespace orvak::clipboard {

std::variant<std::shared_ptr<platform::x11::SelectionOwner>, std::string> selection_owner(shell::AppHandle& app) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto owner = app.try_state<platform::x11::SelectionOwner>()) return owner;
  std::string error;
  auto owner = platform::x11::SelectionOwner::start(&error);
  if (!owner) return error;
  app.manage(owner);
  return owner;
}

std::vector<std::string> selections_for(PasteMethod method) {
  if (method == PasteMethod::shift_insert) return {kClipboardSelection, kPrimarySelection};
  return {kClipboardSelection};
}

}  // namespace orvak::clipboard
