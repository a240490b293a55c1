// Text delivery on a real X server: how long a text takes from "ready" to the focused window
// having it, by paste, and how fast direct typing goes. Run with DISPLAY set, for example
// under `Xvfb :5 & DISPLAY=:5 build-test/bench/text_delivery/text_delivery_bench`.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>

#include "clipboard/clipboard.h"
#include "clipboard/core/input_simulator.h"
#include "log/log.h"
#include "shell/headless_app.h"
#include "tests/support/wait.h"
#include "tests/support/x11_text_window.h"

namespace {

using namespace orvak;

struct Setup {
  std::unique_ptr<shell::HeadlessApp> app;
  std::unique_ptr<test::X11TextWindow> target;
  std::string error;
};

Setup& setup() {
  static Setup s = [] {
    Setup out;
    log::install_backend({[](std::string_view, log::Level level) { return level >= log::Level::error; },
                          [](const log::Record&) {}});
    if (!std::getenv("DISPLAY")) {
      out.error = "DISPLAY is not set";
      return out;
    }
    out.app = std::make_unique<shell::HeadlessApp>(std::filesystem::temp_directory_path());
    if (auto started = clipboard::core::initialize_input_simulator(*out.app); !started) {
      out.error = started.error();
      return out;
    }
    out.target = std::make_unique<test::X11TextWindow>();
    out.target->activate();
    return out;
  }();
  return s;
}

// From the call to the moment the target has the text. The paste chord keeps the caller
// busy for its modifier pause after the target already pasted, so the call runs beside us.
void paste_latency(benchmark::State& state, bool reliable) {
  auto& s = setup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  clipboard::core::PasteSettings settings;
  settings.reliable_paste = reliable;
  settings.paste_delay_ms = 0;
  const std::string text = "The quick brown fox jumps over the lazy dog.";
  for (auto _ : state) {
    s.target->clear_record();
    auto start = std::chrono::steady_clock::now();
    auto call = std::async(std::launch::async, [&] { return clipboard::clipboard_paste(*s.app, text, settings); });
    bool arrived = test::wait_until([&] { return s.target->text() == text; }, std::chrono::seconds(5));
    auto elapsed = std::chrono::steady_clock::now() - start;
    (void)call.get();
    if (!arrived) {
      state.SkipWithError("the target never received the text");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
}

void BM_PasteLatencyLegacy(benchmark::State& state) { paste_latency(state, false); }
void BM_PasteLatencyReliable(benchmark::State& state) { paste_latency(state, true); }

// Typing speed in characters per second: layout characters, and characters that need the
// spare keycode.
void typing(benchmark::State& state, const std::string& text, std::size_t chars) {
  auto& s = setup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  clipboard::core::PasteSettings settings;
  settings.paste_method = clipboard::core::PasteMethod::direct;
  for (auto _ : state) {
    s.target->clear_record();
    if (auto pasted = clipboard::clipboard_paste(*s.app, text, settings); !pasted) {
      state.SkipWithError(pasted.error().c_str());
      return;
    }
    test::wait_until([&] { return s.target->text() == text; }, std::chrono::seconds(10));
  }
  state.counters["chars_per_second"] =
      benchmark::Counter(static_cast<double>(chars * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TypingLayoutCharacters(benchmark::State& state) {
  typing(state, "Hello world, this is plain ASCII text typed key by key. 0123456789", 66);
}
void BM_TypingUnicodeCharacters(benchmark::State& state) {
  typing(state, "日本語のテキストと絵文字😀🎉、そして Ümlaute: äöü ß", 31);
}

BENCHMARK(BM_PasteLatencyLegacy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PasteLatencyReliable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TypingLayoutCharacters)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TypingUnicodeCharacters)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
