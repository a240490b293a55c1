#pragma once
// Passive key grabs on the X root window, shared by the keyboard hook (which takes the
// combinations it swallows) and the global shortcuts. A grab is made once per combination of
// the lock modifiers, so CapsLock or NumLock never keep a combination from matching.

#include <array>
#include <atomic>
#include <functional>

#include "tilvo_keys/hotkey.h"

struct _XDisplay;

namespace tilvo_keys {

// Ctrl, Shift, Alt and Super of a modifier set as an X modifier mask (sides fold together;
// fn has no X modifier).
unsigned x_modifier_mask(Modifiers modifiers);
// The X modifier bits that can make up a shortcut (Ctrl, Shift, Alt, Super); the lock bits
// and the rest of an event's state fall outside it.
unsigned x_shortcut_mask();
// `mask` with each combination of CapsLock and NumLock.
std::array<unsigned, 4> with_lock_variants(unsigned mask);

// Grabs `keycode` with `mask` and every lock variant of it (asynchronous grab, no owner
// events) and waits for the server's answer. When any variant is refused, none is kept and the
// X error code is returned (BadAccess: another client holds the combination); 0 on success.
int grab_key_variants(_XDisplay* display, int keycode, unsigned mask);
// Releases such a grab (nothing waits for the server).
void ungrab_key_variants(_XDisplay* display, int keycode, unsigned mask);

// Keeps Xlib from ending the process when `display`'s connection breaks: the call that found
// the break returns and `*lost` becomes true (an atomic flag owned by the caller, alive as
// long as the connection).
void survive_connection_loss(_XDisplay* display, std::atomic<bool>* lost);
// Calls `attempt` until it succeeds or `running` turns false, waiting 50 ms after the first
// failure and twice as long after each further one (at most 2 s); true when it succeeded.
bool retry_with_backoff(const std::atomic<bool>& running, const std::function<bool()>& attempt);

// Called once such a connection is closed (closing a broken one still reports the break).
void forget_connection(_XDisplay* display);

}  // namespace tilvo_keys
