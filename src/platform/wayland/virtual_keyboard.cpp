#include "platform/wayland/virtual_keyboard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <set>
#include <vector>

#include "platform/wayland/connection.h"
#include "platform/wayland/keymap.h"
#include "utils/utf8.h"
#include "virtual-keyboard-unstable-v1-client.h"

namespace orvak::platform::wayland {
namespace {

constexpr std::uint32_t kKeymapFormatXkbV1 = 1;
constexpr std::uint32_t kPressed = 1;
constexpr std::uint32_t kReleased = 0;
constexpr std::uint32_t kEvdevOffset = 8;  // XKB keycodes are the protocol's key numbers plus 8

std::uint32_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

}  // namespace

struct VirtualKeyboard::Impl {
  std::unique_ptr<Connection> connection;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  Keymap keymap;
  std::uint32_t modifiers = 0;
  std::set<std::uint32_t> held;  // keycodes pressed and not yet released

  ~Impl() {
    if (keyboard) {
      // Nothing stays pressed behind us.
      for (std::uint32_t code : held) zwp_virtual_keyboard_v1_key(keyboard, now_ms(), code - kEvdevOffset, kReleased);
      if (modifiers) zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
      zwp_virtual_keyboard_v1_destroy(keyboard);
    }
    if (manager) zwp_virtual_keyboard_manager_v1_destroy(manager);
    if (connection) wl_display_flush(connection->display());
  }

  // Hands the compositor the keymap as it stands, in a sealed memory file.
  Status<> upload_keymap() {
    std::string text = keymap.text();
    int fd = memfd_create("orvak-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return fail("Cannot create the virtual keyboard's keymap");
    std::size_t size = text.size() + 1;  // with its NUL, as XKB readers expect
    bool written = ::write(fd, text.c_str(), size) == static_cast<ssize_t>(size);
    if (written) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    if (written) zwp_virtual_keyboard_v1_keymap(keyboard, kKeymapFormatXkbV1, fd, static_cast<std::uint32_t>(size));
    ::close(fd);
    if (!written) return fail("Cannot write the virtual keyboard's keymap");
    // A new keymap starts with no modifier held: the held ones are told again.
    if (modifiers) zwp_virtual_keyboard_v1_modifiers(keyboard, modifiers, 0, 0, 0);
    return done;
  }

  // Makes sure every keysym has a key, uploading a new keymap when one lacked it. With too
  // many new keysyms for the spare keycodes, those that fit are added (the caller sends them
  // and asks again for the rest).
  Status<> ensure(const std::vector<Keysym>& keysyms) {
    bool missing = false;
    for (Keysym keysym : keysyms)
      if (!keymap.keycode(keysym)) missing = true;
    if (!missing) return done;
    if (!keymap.add(keysyms)) {
      if (!held.empty()) return fail("too many different characters while keys are held");
      Keymap fresh;
      fresh.add(keysyms);
      keymap = std::move(fresh);
    }
    return upload_keymap();
  }

  void key(std::uint32_t code, bool press) {
    zwp_virtual_keyboard_v1_key(keyboard, now_ms(), code - kEvdevOffset, press ? kPressed : kReleased);
    if (press)
      held.insert(code);
    else
      held.erase(code);
    if (std::uint32_t mask = keymap.modifier_mask(code)) {
      // The compositor does not follow a virtual keyboard's modifiers from its keys.
      std::uint32_t now = 0;
      for (std::uint32_t other : held) now |= keymap.modifier_mask(other);
      (void)mask;
      if (now != modifiers) {
        modifiers = now;
        zwp_virtual_keyboard_v1_modifiers(keyboard, modifiers, 0, 0, 0);
      }
    }
  }

  Status<> finish() { return connection->sync(); }
};

VirtualKeyboard::VirtualKeyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VirtualKeyboard::~VirtualKeyboard() = default;

Result<std::unique_ptr<VirtualKeyboard>> VirtualKeyboard::open() {
  auto connection = Connection::open();
  if (!connection) return fail(connection.error());
  auto impl = std::make_unique<Impl>();
  impl->connection = std::move(connection).value();
  const Global* global = impl->connection->find(zwp_virtual_keyboard_manager_v1_interface.name);
  if (!global) return fail(kNoVirtualKeyboard);
  wl_seat* seat = impl->connection->seat();
  if (!seat) return fail("the Wayland compositor has no seat");
  impl->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
      impl->connection->bind(*global, &zwp_virtual_keyboard_manager_v1_interface, 1));
  impl->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(impl->manager, seat);
  if (auto uploaded = impl->upload_keymap(); !uploaded) return fail(uploaded.error());
  // A compositor that does not allow us a keyboard ends the connection here.
  if (auto synced = impl->finish(); !synced) {
    impl->keyboard = nullptr;  // gone with the connection
    impl->manager = nullptr;
    return fail(std::string(kNoVirtualKeyboard) + ": " + synced.error());
  }
  return std::unique_ptr<VirtualKeyboard>(new VirtualKeyboard(std::move(impl)));
}

Status<> VirtualKeyboard::send_key(x11::Keysym keysym, x11::KeyDirection direction) {
  if (auto ensured = impl_->ensure({keysym}); !ensured) return ensured;
  std::uint32_t code = *impl_->keymap.keycode(keysym);
  if (direction != x11::KeyDirection::Release) impl_->key(code, true);
  if (direction != x11::KeyDirection::Press) impl_->key(code, false);
  return impl_->finish();
}

Status<> VirtualKeyboard::type_text(std::string_view utf8) {
  auto text = utils::utf8::decode(utf8);
  if (!text) return fail("the text is not valid UTF-8");
  if (text->find(U'\0') != std::u32string::npos) return fail("the text contains a NUL character");
  std::vector<Keysym> keysyms;
  for (char32_t cp : *text) keysyms.push_back(x11::keysym_for_codepoint(cp));
  std::size_t next = 0;
  while (next < keysyms.size()) {
    std::vector<Keysym> rest(keysyms.begin() + static_cast<std::ptrdiff_t>(next), keysyms.end());
    if (auto ensured = impl_->ensure(rest); !ensured) return ensured;
    // Type up to the first character the keymap could not take this time.
    for (; next < keysyms.size(); ++next) {
      auto code = impl_->keymap.keycode(keysyms[next]);
      if (!code) break;
      impl_->key(*code, true);
      impl_->key(*code, false);
    }
    if (auto sent = impl_->finish(); !sent) return sent;
  }
  return done;
}

}  // namespace orvak::platform::wayland
