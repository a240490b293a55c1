#pragma once
// The dictation card's windows on the GTK shell: floating, undecorated web-view windows that
// never take the focus. Callers may be on any thread; the work runs on the main thread.

#include <memory>

#include "dictation_card/card_window_host.h"

namespace orvak::desktop_shell {
class GtkApp;
}

namespace orvak::app {

std::shared_ptr<dictation_card::CardWindowHost> make_gtk_card_host(desktop_shell::GtkApp& app);

}  // namespace orvak::app
