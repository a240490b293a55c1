#pragma once
// A service that start-up left out because the disk was full registers this mark instead: the
// commands that need the service then say why it is missing, rather than that it is not part
// of this build.

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "shell/app_handle.h"

namespace orvak::app::dispatch {

template <class S>
struct LeftOutForAFullDisk {};

template <class S>
void mark_left_out_for_a_full_disk(shell::AppHandle& app) {
  app.manage_once(std::make_shared<LeftOutForAFullDisk<S>>());
}

template <class S>
bool left_out_for_a_full_disk(shell::AppHandle& app) {
  return app.try_state<LeftOutForAFullDisk<S>>() != nullptr;
}

// `what`: the missing part as the person knows it ("The notetaker").
inline std::string full_disk_at_start(std::string_view command, std::string_view what) {
  return fmt::format("Command {} is not available: {} could not start because the disk was full. Free some space, "
                     "then restart Orvak.",
                     command, what);
}

}  // namespace orvak::app::dispatch
