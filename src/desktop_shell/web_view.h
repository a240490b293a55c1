#pragma once
// A window's web view: the web context that serves the embedded pages (the "orvak" scheme)
// and the data folder's files, the view with the page bridge and its command channel, the
// page's load and documents, its alert and confirm dialogs, and what happens when the page's
// web process ends. Only the desktop shell's own sources include it.

#include <string>

#include "desktop_shell/gtk_app_impl.h"

namespace orvak::desktop_shell {

// Makes `window.view` for `config` with the bridge script and every handler connected; the
// page is not loaded yet (load_page). On the main thread.
Status<> create_web_view(GtkApp::Impl& impl, Window& window, const shell::WindowConfig& config);

// Loads the embedded page at `page_path` ("/" or "src/overlay/index.html").
void load_page(Window& window, const std::string& page_path);

}  // namespace orvak::desktop_shell
