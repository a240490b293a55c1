#pragma once
// The application's command table in a test's application, as start-up installs it: an async
// runtime for the asynchronous commands, then the dispatcher. Programs that include this link
// orvak_app_dispatch and orvak_async_runtime.

#include <memory>

#include "app/dispatch/table.h"
#include "async_runtime/async_runtime.h"
#include "shell/app_handle.h"

namespace orvak::test {

inline void install_command_table(shell::AppHandle& app) {
  app.manage_once(std::make_shared<async_runtime::AsyncRuntime>());
  app::dispatch::install_command_table(app);
}

}  // namespace orvak::test
