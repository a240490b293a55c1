#pragma once
// A small X11 text window of the test's own on $DISPLAY: it takes the focus, records every key
// event (and mouse button event) it receives and the text they type, and pastes like an editor (Control+V and
// Control+Shift+V read CLIPBOARD, Shift+Insert reads PRIMARY). It can also stand for another
// application that owns a selection.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvak::test {

class X11TextWindow {
public:
  struct Options {
    bool reads_clipboard = true;  // false: paste chords arrive but the selection is never read
    // A busy application: it gets round to looking up its first key only this late.
    std::chrono::milliseconds first_key_delay{0};
  };
  struct KeyEvent {
    bool press = false;
    std::uint32_t keysym = 0;  // as looked up with the modifiers of the event; 0 for a button
    unsigned state = 0;        // the modifier mask at the event
    unsigned button = 0;       // the mouse button of a click inside the window, else 0
  };
  struct Entry {
    std::string target;
    std::string type;
    std::string bytes;  // format 8
    bool answered = true;  // false: listed among the targets, but a request for it gets no reply
    std::chrono::milliseconds delay{0};  // how long the owner takes before it replies (a slow application)
  };

  X11TextWindow();
  explicit X11TextWindow(Options options);
  ~X11TextWindow();
  X11TextWindow(const X11TextWindow&) = delete;
  X11TextWindow& operator=(const X11TextWindow&) = delete;

  // Maps the window, gives it the input focus and announces it as the active window with this
  // process's id (as a window manager would).
  void activate();
  // Marks the window as the desktop (_NET_WM_WINDOW_TYPE_DESKTOP), a window without text fields.
  void set_desktop_type();
  // No window manager: no _NET_ACTIVE_WINDOW property on the root window at all.
  static void clear_active_window();
  // A window manager announcing that no window is active (_NET_ACTIVE_WINDOW = None).
  static void announce_no_active_window();
  // Moves the X input focus to None (no window), or to PointerRoot when `pointer_root`.
  static void drop_input_focus(bool pointer_root = false);
  std::uint64_t window_id() const;

  std::string text() const;  // typed and pasted text, UTF-8 (Return gives "\n")
  // For a failed wait: the keys and text this window got, each focus change it saw (and who
  // took the focus or grabbed the keyboard then), and where the focus is now.
  std::string report() const;
  std::vector<KeyEvent> key_events() const;
  int selection_reads() const;  // pastes this window completed
  void clear_record();

  // Becomes the owner of `selection` offering these entries (another application copying).
  void own_selection(const std::string& selection, std::vector<Entry> entries);
  bool owns_selection(const std::string& selection) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvak::test
