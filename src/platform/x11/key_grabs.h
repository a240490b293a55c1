#pragma once
// Passive key grabs on the X root window and the care of the connections that hold them,
// shared by both shortcut back ends (the keyboard hook, which takes the combinations it
// swallows, and the global shortcuts). A grab is made once per combination of the lock
// modifiers, so CapsLock or NumLock never keep a combination from matching.

#include <array>
#include <atomic>
#include <functional>

struct _XDisplay;

namespace orvak::platform::x11 {

// The X modifier bits that can make up a shortcut (Ctrl, Shift, Alt, Super); the lock bits
// and the rest of an event's state fall outside it.
unsigned shortcut_modifier_mask();
// `mask` with each combination of CapsLock and NumLock.
std::array<unsigned, 4> with_lock_variants(unsigned mask);

// Grabs `keycode` with `mask` and every lock variant of it (no owner events) and waits for the
// server's answer. When any variant is refused, none is kept and the X error code is returned
// (BadAccess: another client holds the combination); 0 on success. A synchronous grab freezes
// the keyboard at each press it takes until the grabbing client lets the press go on
// (XAllowEvents), so that client can still hand a press that is not its own back to the
// focused window.
int grab_key_variants(_XDisplay* display, int keycode, unsigned mask, bool synchronous = false);
// Releases such a grab (nothing waits for the server).
void ungrab_key_variants(_XDisplay* display, int keycode, unsigned mask);
// The same for a mouse button (1 left ... 9), always synchronous: the pointer freezes at each
// press taken until the client lets it go on or replays it.
int grab_button_variants(_XDisplay* display, unsigned button, unsigned mask);
void ungrab_button_variants(_XDisplay* display, unsigned button, unsigned mask);

// A held key repeats. By default the server sends each repeat as a release and a press, which
// reads as the user letting go and pressing again. Asks the server to send repeats as presses
// only on this connection; false when the server cannot (then see is_repeat_release).
bool detect_auto_repeat(_XDisplay* display);
// For a connection without detectable repeats: whether the release of `keycode` at server
// time `time` is half of a repeat, that is, the press that follows it at the same time is
// already queued.
bool is_repeat_release(_XDisplay* display, unsigned keycode, unsigned long time);

// Keeps Xlib from ending the process when `display`'s connection breaks: the call that found
// the break returns and `*lost` becomes true (an atomic flag owned by the caller, alive as
// long as the connection).
void survive_connection_loss(_XDisplay* display, std::atomic<bool>* lost);
// Called once such a connection is closed (closing a broken one still reports the break).
void forget_connection(_XDisplay* display);
// Calls `attempt` until it succeeds or `running` turns false, waiting 50 ms after the first
// failure and twice as long after each further one (at most 2 s); true when it succeeded.
bool retry_with_backoff(const std::atomic<bool>& running, const std::function<bool()>& attempt);

}  // namespace orvak::platform::x11
