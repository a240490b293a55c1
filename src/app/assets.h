#pragma once
// The pages the windows load. The front end fills this table later; until then it holds a
// small page that shows the shell works end to end.

#include "desktop_shell/gtk_app.h"

namespace orvak::app {

desktop_shell::AssetTable generate_app_context();

}  // namespace orvak::app
