/*
 * Routes this copy's records through two plain function pointers, which must stay callable for as
 * long as the backend is installed.
 */
#include "log/forward.h"

#include <mutex>

namespace orvak::log {

void forward_once(EnabledFunction enabled, WriteFunction write) {
  static std::once_flag forwarded;
  std::call_once(forwarded, [enabled, write] {
    install_backend({[enabled](std::string_view target, Level level) { return enabled(target, level); },
                     [write](const Record& r) { write(r.target, r.level, r.message); }});
  });
}

}  // namespace orvak::log
