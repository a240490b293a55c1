/*
 * Types through the desktop portal's remote-desktop session and starts that session when it is
 * first needed. key() and text() both go through move(), which sends one press or release and
 * records in held_ what is down, so that the destructor can let it go. remote_desktop_session
 * reads the saved token, starts the session, saves the new token and registers the session with
 * the shell, where later callers find it.
 */
#include "clipboard/core/portal_input_simulator.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "log/log.h"
#include "portable/portable.h"
#include "utils/atomic_file.h"
#include "utils/utf8.h"

namespace orvak::clipboard::core {
namespace {

constexpr std::string_view kRemoteDesktopLogTarget = "tilvo_app_lib::input::remote_desktop";

// A missing or unreadable file gives an empty token. Only the first line is read, which drops the
// newline written after the token.
std::string read_token(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string token;
  std::getline(in, token);
  return token;
}

}  // namespace

// Return's keysym, for example, maps to its named key and then to 28. A keysym with no named key,
// or whose named key has no row in the table, gives none, and move() then sends the keysym itself.
std::optional<std::int32_t> fixed_evdev_code(platform::x11::Keysym keysym) {
  using platform::x11::NamedKey;
  auto named = platform::x11::named_key_for_keysym(keysym);
  if (!named) return std::nullopt;
  // The key numbers of linux/input-event-codes.h.
  static constexpr std::pair<NamedKey, std::int32_t> kCodes[] = {
      {NamedKey::Escape, 1},        {NamedKey::Backspace, 14},  {NamedKey::Tab, 15},        {NamedKey::Return, 28},
      {NamedKey::Control, 29},      {NamedKey::Shift, 42},      {NamedKey::ShiftRight, 54}, {NamedKey::Alt, 56},
      {NamedKey::Space, 57},        {NamedKey::KeypadEnter, 96}, {NamedKey::ControlRight, 97}, {NamedKey::AltRight, 100},
      {NamedKey::Home, 102},        {NamedKey::Up, 103},        {NamedKey::PageUp, 104},    {NamedKey::Left, 105},
      {NamedKey::Right, 106},       {NamedKey::End, 107},       {NamedKey::Down, 108},      {NamedKey::PageDown, 109},
      {NamedKey::Insert, 110},      {NamedKey::Delete, 111},    {NamedKey::Meta, 125},      {NamedKey::MetaRight, 126},
  };
  for (const auto& [key, code] : kCodes)
    if (key == *named) return code;
  return std::nullopt;
}

// The loop runs over a copy of held_, because move() erases from the set as it goes and would
// invalidate the loop's iterator.
PortalInputSimulator::~PortalInputSimulator() {
  // Nothing stays pressed behind us.
  for (auto keysym : std::set(held_)) (void)move(keysym, false);
}

// held_ changes only after the desktop accepted the event, so a key whose release failed stays
// recorded and the destructor tries it again.
Status<> PortalInputSimulator::move(platform::x11::Keysym keysym, bool pressed) {
  auto code = fixed_evdev_code(keysym);
  auto moved = code ? desktop_->keycode(*code, pressed) : desktop_->keysym(keysym, pressed);
  if (!moved) return moved;
  if (pressed)
    held_.insert(keysym);
  else
    held_.erase(keysym);
  return done;
}

Status<> PortalInputSimulator::key(Key key, Direction direction) {
  auto keysym = keysym_for_key(key);
  if (!keysym) return fail(keysym.error());
  // A Click passes both tests: press, then release. If the press fails, no release is sent.
  if (direction != Direction::Release)
    if (auto pressed = move(*keysym, true); !pressed) return pressed;
  if (direction != Direction::Press) return move(*keysym, false);
  return done;
}

// The whole text is checked before the first key, so a refused text types nothing. A failure
// further on leaves the earlier characters typed. Each character goes up before the next goes
// down, so a doubled letter makes two strokes.
Status<> PortalInputSimulator::text(std::string_view utf8) {
  auto text = utils::utf8::decode(utf8);
  if (!text) return fail("the text is not valid UTF-8");
  if (text->find(U'\0') != std::u32string::npos) return fail("the text contains a NUL character");
  for (char32_t cp : *text) {
    auto keysym = platform::x11::keysym_for_codepoint(cp);
    if (auto pressed = move(keysym, true); !pressed) return pressed;
    if (auto released = move(keysym, false); !released) return released;
  }
  return done;
}

std::filesystem::path remote_desktop_token_file(const std::filesystem::path& data_dir) {
  return data_dir / "remote_desktop_token";
}

Result<std::shared_ptr<platform::portal::RemoteDesktop>> remote_desktop_session(shell::AppHandle& app, bool clipboard) {
  // Held across the lookup and the start, so that the simulator and the clipboard, both asking
  // first at the same time, end up sharing one session.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto desktop = app.try_state<platform::portal::RemoteDesktop>()) return desktop;
  auto file = remote_desktop_token_file(portable::portable_data_dir().value_or(app.app_data_dir()));
  platform::portal::RemoteDesktopOptions options;
  options.restore_token = read_token(file);
  options.clipboard = clipboard;
  auto desktop = platform::portal::RemoteDesktop::start(options);
  if (!desktop) return fail(desktop.error());
  // Each grant's token is good for one start: the next start needs the new one.
  if (!(*desktop)->restore_token().empty()) {
    utils::AtomicWriteOptions write;
    write.create_folders = true;
    if (auto written = utils::write_file_atomically(file, (*desktop)->restore_token() + "\n", write); !written)
      log::warn(kRemoteDesktopLogTarget, "The desktop's grant to type is not remembered: {}", written.error().text());
  }
  // Reached only after a successful start; a failed one registers nothing, and the next call
  // starts afresh.
  app.manage(*desktop);
  return desktop;
}

}  // namespace orvak::clipboard::core
