/*
 * Starts a meeting in one of two ways: directly on the caller's thread, or through a detached
 * thread that first waits for a running dictation to end. The caller tells them apart by the
 * returned text, and an error of a deferred start goes to wait_for_dictation, not to the caller.
 * The window functions bring the main window forward and tell it by event which meeting to open.
 */
#include "notetaker/start.h"

#include <pthread.h>

#include <memory>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "dictation_guard/dictation_guard.h"
#include "notetaker/notetaker.h"
#include "shell/app_handle.h"

namespace orvak::notetaker {

namespace {

bool dictation_recording(shell::AppHandle& app) {
  // Without a recorder in the app state nothing counts as recording, and the start goes the direct
  // way.
  auto recorder = app.try_state<dictation_guard::DictationRecorder>();
  return recorder && recorder->is_recording();
}

// The body of "orvak-notetaker-after-dictation": waits for the dictation, then starts.
void deferred_start(const std::shared_ptr<Notetaker>& notetaker, const std::optional<std::string>& title,
                    const std::optional<calendar::CalendarEvent>& event) {
  // Linux keeps 15 bytes of the name "orvak-notetaker-after-dictation".
  pthread_setname_np(pthread_self(), "orvak-notetaker");
  // An exception that leaves a thread's function calls std::terminate, which would end the whole
  // program.
  try {
    dictation_guard::wait_for_dictation(notetaker->app(), [&]() -> std::optional<std::string> {
      auto started = notetaker->start_meeting(title, event);
      // The callback's sense is the reverse of Result: a text is the error, nullopt means the
      // meeting started.
      if (!started) return started.error();
      return std::nullopt;
    });
  } catch (...) {
    // A failure of the deferred start ends only this thread.
  }
}

}  // namespace

Result<std::string> start_meeting_after_dictation(const std::shared_ptr<Notetaker>& notetaker,
                                                  std::optional<std::string> title,
                                                  std::optional<calendar::CalendarEvent> event) {
  shell::AppHandle& app = notetaker->app();
  if (dictation_recording(app) && notetaker->settings().consent_acknowledged) {
    dictation_guard::finish_dictation_early(app, "notetaker starting");
    try {
      // std::thread keeps its own copies of the arguments, so the references in deferred_start
      // stay valid and the notetaker stays alive after this function returns.
      std::thread(deferred_start, notetaker, std::move(title), std::move(event)).detach();
    } catch (const std::system_error& e) {
      return fail(e.code().message());
    }
    return std::string();
  }
  return notetaker->start_meeting(std::move(title), std::move(event));
}

void focus_main_window(shell::AppHandle& app) {
  (void)app.window_op("main", shell::WindowOp::unminimize);
  (void)app.window_op("main", shell::WindowOp::show);
  (void)app.window_op("main", shell::WindowOp::focus);
}

void open_meeting_in_main(shell::AppHandle& app, const std::optional<std::string>& meeting_id) {
  focus_main_window(app);
  // dump quotes and escapes the id, so abc goes out as "abc", while no id goes out as the bare
  // JSON null.
  app.emit("notetaker-open", meeting_id ? nlohmann::json(*meeting_id).dump() : std::string("null"));
}

}  // namespace orvak::notetaker
