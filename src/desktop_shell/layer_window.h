#pragma once
// Windows that float above every other one (the recording overlay, the notetaker popup and
// widget) as layer surfaces, where the compositor offers the layer-shell protocol (sway, KDE,
// Hyprland). A Wayland toplevel cannot choose where it sits; a layer surface can, by the
// monitor edges it is anchored to and its margins from them. Everywhere else (X11, GNOME)
// such a window stays a normal window and nothing here touches it.

#include <gtk/gtk.h>

#include <array>
#include <optional>
#include <string>

#include "shell/window.h"
#include "utils/result.h"

namespace orvak::desktop_shell {

// Makes a window that is not yet realized a surface on the overlay layer: above every window,
// never given the keyboard, reserving no space of the screen. False, and the window untouched,
// when the display is not Wayland or the compositor has no layer shell.
bool make_layer_window(GtkWindow* window, const std::string& label);

bool is_layer_window(GtkWindow* window);

// Puts a layer window at `bounds` (logical pixels of the whole screen; a width or height of 0
// keeps the window's size): on the monitor that holds the rectangle's centre, anchored to the
// nearer of its top and bottom edges and the nearer of its left and right ones, with the
// distances to them as margins. The compositor counts the margins from the part of the
// monitor that panels leave free. The rectangle it was put at is remembered for
// `layer_window_rect`.
Status<> place_layer_window(GtkWindow* window, shell::WindowRect bounds);

// Where a layer window was last put (logical pixels); nothing before the first placement.
std::optional<shell::WindowRect> layer_window_rect(GtkWindow* window);

// What the layer shell holds of a window, for the test control channel.
struct LayerState {
  std::string layer;                   // "background", "bottom", "top" or "overlay"
  std::array<bool, 4> anchors{};       // left, right, top, bottom
  std::array<int, 4> margins{};        // the same order
  bool keyboard = false;               // the window may take the keyboard
  int exclusive_zone = 0;
};
std::optional<LayerState> layer_state(GtkWindow* window);

}  // namespace orvak::desktop_shell
