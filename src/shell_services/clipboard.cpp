/*
 * Puts text on the clipboard selection, reads it back as UTF-8 and clears it. Each call asks for
 * the selection owner afresh, so a failure to get one becomes that call's error and the next call
 * tries again.
 */
#include "shell_services/clipboard.h"

#include "clipboard/core/selection_service.h"

namespace orvak::shell_services {

namespace {

Result<std::shared_ptr<platform::Selections>> owner(shell::AppHandle& app) {
  auto got = clipboard::core::selection_owner(app);
  if (!got) return fail("the clipboard is not available: " + got.error());
  return got;
}

}  // namespace

Status<> ClipboardService::write_text(const std::string& text) {
  auto o = owner(app_);
  if (!o) return fail(o.error());
  if (auto owned = (*o)->own(clipboard::core::kClipboardSelection, platform::text_contents(text)); !owned)
    return fail(owned.error());
  return done;
}

Result<std::optional<std::string>> ClipboardService::read_text() {
  auto o = owner(app_);
  if (!o) return fail(o.error());
  auto reads = (*o)->read({clipboard::core::kClipboardSelection});
  if (!reads) return fail("the clipboard is not available: " + reads.error());
  const platform::SelectionEntry* text = reads->empty() ? nullptr : platform::find_text(reads->front().contents);
  // An empty selection and one without a text entry both give a successful result holding no
  // string; only a failed read is an error.
  if (!text) return std::optional<std::string>();
  if (text->target != "STRING") return std::optional<std::string>(text->bytes);
  std::string utf8;  // STRING is Latin-1
  for (unsigned char c : text->bytes) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      // Two bytes are enough for any Latin-1 value: 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
      // 0x29).
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return std::optional<std::string>(utf8);
}

Status<> ClipboardService::clear() {
  auto o = owner(app_);
  if (!o) return fail(o.error());
  return (*o)->clear(clipboard::core::kClipboardSelection);
}

}  // namespace orvak::shell_services
