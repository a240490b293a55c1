#pragma once
// Ends a test's event loop with code 2 when the test has not finished it within a bounded
// time. The timer goes with the test: the main context outlives it and runs the next test's
// loop.

#include <glib.h>

#include "desktop_shell/gtk_app.h"

namespace orvak::test {

class GiveUp {
public:
  GiveUp(desktop_shell::GtkApp& app, unsigned seconds) : id_(g_timeout_add_seconds(seconds, fire, &app)) {}
  ~GiveUp() { g_source_remove(id_); }
  GiveUp(const GiveUp&) = delete;
  GiveUp& operator=(const GiveUp&) = delete;

private:
  static gboolean fire(gpointer app) {
    static_cast<desktop_shell::GtkApp*>(app)->quit(2);
    return G_SOURCE_CONTINUE;
  }
  guint id_;
};

}  // namespace orvak::test
