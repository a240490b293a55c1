/*
 * Turns a GTK window into a Wayland layer-shell overlay and places it by absolute coordinates.
 * make_layer_window has to succeed before the window is realized; placement and the two readers
 * refuse other windows. Layer surfaces have no absolute position, so place_layer_window translates
 * the bounds into a monitor, one anchored edge per axis and margins. It also stores a rectangle on
 * the window object, which layer_window_rect returns later.
 */
#include "desktop_shell/layer_window.h"

#include <gtk-layer-shell/gtk-layer-shell.h>

#include <algorithm>

namespace orvak::desktop_shell {
namespace {

constexpr const char* kRectKey = "orvak-layer-rect";

// This order fixes what each index of LayerState's anchors and margins means.
constexpr GtkLayerShellEdge kEdges[4] = {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                                         GTK_LAYER_SHELL_EDGE_BOTTOM};

// The monitor holding the point, else the nearest one; none without monitors.
GdkMonitor* monitor_at(GdkDisplay* display, int x, int y) {
  GdkMonitor* best = nullptr;
  long best_distance = 0;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    // Zero inside the monitor, else the distance to its nearest pixel column. For a monitor at 0
    // with width 1920 the last column is 1919, so x = 2000 gives 81.
    const long dx = x < g.x ? g.x - x : x >= g.x + g.width ? x - (g.x + g.width - 1) : 0;
    const long dy = y < g.y ? g.y - y : y >= g.y + g.height ? y - (g.y + g.height - 1) : 0;
    // The squared distance is enough for comparing; on a tie the earlier monitor stays.
    const long distance = dx * dx + dy * dy;
    if (!best || distance < best_distance) {
      best = monitor;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace

// False leaves the window an ordinary one: it is already realized, or the display does not support
// layer shell.
bool make_layer_window(GtkWindow* window, const std::string& label) {
  if (gtk_widget_get_realized(GTK_WIDGET(window)) || !gtk_layer_is_supported()) return false;
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, ("orvak-" + label).c_str());
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  // The overlay takes no keyboard input, and the zone of 0 reserves no screen space for it.
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  gtk_layer_set_exclusive_zone(window, 0);
  return true;
}

bool is_layer_window(GtkWindow* window) { return window && gtk_layer_is_layer_window(window); }

Status<> place_layer_window(GtkWindow* window, shell::WindowRect bounds) {
  if (!is_layer_window(window)) return fail("the window is not a layer surface");
  int width = bounds.width, height = bounds.height;
  // A width or height of zero or less means keeping the window's current one; each is handled on
  // its own.
  if (width <= 0 || height <= 0) {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    if (width <= 0) width = w;
    if (height <= 0) height = h;
  }
  width = std::max(1, width);
  height = std::max(1, height);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // The centre decides the monitor. With monitors at 0 and 1920, each 1920 wide, x = 1900 and
  // width 200 give centre 2000, so the second is chosen and the left margin becomes 0.
  GdkMonitor* monitor = display ? monitor_at(display, bounds.x + width / 2, bounds.y + height / 2) : nullptr;
  if (!monitor) return fail("there is no monitor to put the window on");
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  // Kept on the monitor: a margin below zero would put part of the window off its edge.
  const int left = std::max(0, bounds.x - g.x), top = std::max(0, bounds.y - g.y);
  const int right = std::max(0, g.x + g.width - bounds.x - width), bottom = std::max(0, g.y + g.height - bounds.y - height);
  // The nearer edge is anchored; a tie goes to left or top. On a 1920 wide monitor at 0, x = 1600
  // and width 300 leave 1600 on the left and 20 on the right, so it anchors right with margin 20.
  const bool to_right = right < left, to_bottom = bottom < top;
  gtk_layer_set_monitor(window, monitor);
  // Opposite edges are set as a pair because anchoring both would stretch the window between them;
  // this also undoes an earlier placement's anchors.
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, !to_right);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, to_right);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, !to_bottom);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, to_bottom);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, to_right ? 0 : left);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT, to_right ? right : 0);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, to_bottom ? 0 : top);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, to_bottom ? bottom : 0);
  // A layer surface takes the size its content asks for, and a web view asks for none: the
  // size is asked for on the window itself, else the surface stays empty.
  gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  gtk_window_resize(window, width, height);
  auto* rect = new shell::WindowRect{g.x + left, g.y + top, width, height};
  // The window owns the rectangle: a new placement frees the previous one, and the window's end
  // frees the last.
  g_object_set_data_full(G_OBJECT(window), kRectKey, rect, [](gpointer p) { delete static_cast<shell::WindowRect*>(p); });
  return done;
}

// nullopt also for a layer window that has not been placed yet. The copy stays valid when a later
// placement replaces the stored rectangle.
std::optional<shell::WindowRect> layer_window_rect(GtkWindow* window) {
  if (!is_layer_window(window)) return std::nullopt;
  auto* rect = static_cast<shell::WindowRect*>(g_object_get_data(G_OBJECT(window), kRectKey));
  if (!rect) return std::nullopt;
  return *rect;
}

// Reads the settings back from the layer-shell library, not from the stored rectangle.
std::optional<LayerState> layer_state(GtkWindow* window) {
  if (!is_layer_window(window)) return std::nullopt;
  LayerState state;
  switch (gtk_layer_get_layer(window)) {
    case GTK_LAYER_SHELL_LAYER_BACKGROUND: state.layer = "background"; break;
    case GTK_LAYER_SHELL_LAYER_BOTTOM: state.layer = "bottom"; break;
    case GTK_LAYER_SHELL_LAYER_TOP: state.layer = "top"; break;
    default: state.layer = "overlay"; break;
  }
  for (int i = 0; i < 4; ++i) {
    state.anchors[i] = gtk_layer_get_anchor(window, kEdges[i]);
    state.margins[i] = gtk_layer_get_margin(window, kEdges[i]);
  }
  // True for any keyboard mode other than none.
  state.keyboard = gtk_layer_get_keyboard_mode(window) != GTK_LAYER_SHELL_KEYBOARD_MODE_NONE;
  state.exclusive_zone = gtk_layer_get_exclusive_zone(window);
  return state;
}

}  // namespace orvak::desktop_shell
