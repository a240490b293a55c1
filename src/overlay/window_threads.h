#pragma once
// The short-lived threads of the overlay and the docked windows (the delayed hide, the settle
// threads) run detached and call into the shell. The shell must outlive them: its owner waits
// for them before it lets the shell go.

#include <chrono>
#include <functional>

namespace orvak::overlay {

// Starts `body` on a detached thread that `wait_for_window_threads` accounts for. False when no
// thread could be started (`body` then never runs).
bool start_window_thread(std::function<void()> body);

// Waits until every thread started by `start_window_thread` has ended; their pauses end now.
void wait_for_window_threads();

// A window thread's pause: true after `pause`, false at once when the threads are being waited
// for (the application ends), so that a long pause does not hold up the end.
bool window_thread_pause(std::chrono::milliseconds pause);

}  // namespace orvak::overlay
