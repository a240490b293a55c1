// Delay from a key event reaching the X server to the bound action starting, for both shortcut
// back ends. The floor is one X round trip plus the back end's polling slice. Run with DISPLAY
// set, for example `Xvfb :5 & DISPLAY=:5 build-test/bench/shortcut/shortcut_bench`.

#include <benchmark/benchmark.h>

#include <variant>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "log/log.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "shortcut/global_shortcut_impl.h"
#include "shortcut/shortcut.h"
#include "shortcut/tilvo_keys_backend.h"
#include "tests/support/temp_dir.h"
#include "transcription_coordinator/coordinator.h"
#include "utils/channel.h"
#include "tests/support/xtest_keys.h"

#include <X11/keysym.h>

namespace {

using namespace orvak;

namespace tc = transcription_coordinator;

// Waits for the next pressed input on the coordinator's channel.
bool next_press(Receiver<tc::CoordinatorMessage>& receiver) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  tc::CoordinatorMessage message;
  while (receiver.recv_until(deadline, message) == RecvStatus::message) {
    if (auto* input = std::get_if<tc::CoordinatorInput>(&message); input && input->pressed) return true;
  }
  return false;
}

void press_to_action(benchmark::State& state, bool global) {
  log::install_backend({[](std::string_view, log::Level level) { return level >= log::Level::error; },
                        [](const log::Record&) {}});
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("DISPLAY is not set");
    return;
  }
  test::TempDir dir;
  shell::HeadlessApp app(dir.path());
  auto [sender, receiver] = make_channel<tc::CoordinatorMessage>();
  app.manage(std::make_shared<tc::TranscriptionCoordinator>(std::move(sender)));
  if (global) {
    settings::update_settings(app, [](settings::AppSettings& s) {
      s.keyboard_implementation = settings::KeyboardImplementation::global_shortcut;
    });
    auto service = shortcut::GlobalShortcutService::create(app);
    if (!service) {
      state.SkipWithError(service.error().c_str());
      return;
    }
    app.manage<shortcut::GlobalShortcutService>(*service);
    shortcut::global_shortcut_impl::init_shortcuts(app);
  } else {
    (void)shortcut::tilvo_keys::init_shortcuts(app);
  }
  test::XTestKeys keys;
  keys.press(XK_Control_L);
  for (auto _ : state) {
    keys.press(XK_space);
    if (!next_press(receiver)) {
      state.SkipWithError("no press reached the coordinator");
      break;
    }
    state.PauseTiming();
    keys.release(XK_space);
    state.ResumeTiming();
  }
  keys.release(XK_Control_L);
  // Ended outside the application's lock: their threads may be looking a service up.
  auto hook = app.try_state<shortcut::tilvo_keys::TilvoKeysState>();
  auto grabs = app.try_state<shortcut::GlobalShortcutService>();
  app.manage<shortcut::tilvo_keys::TilvoKeysState>(nullptr);
  app.manage<shortcut::GlobalShortcutService>(nullptr);
  hook.reset();
  grabs.reset();
}

void BM_GlobalShortcutPressToAction(benchmark::State& state) { press_to_action(state, true); }

void BM_TilvoKeysPressToAction(benchmark::State& state) { press_to_action(state, false); }

BENCHMARK(BM_GlobalShortcutPressToAction)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_TilvoKeysPressToAction)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
