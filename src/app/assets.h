#pragma once
// The pages the windows load: the front end compiled into the executable, decoded once at
// start-up into the shell's asset table.

#include "desktop_shell/gtk_app.h"

namespace orvak::app {

// Throws when an entry of the compiled-in table does not decode (a broken build).
desktop_shell::AssetTable generate_app_context();

}  // namespace orvak::app
