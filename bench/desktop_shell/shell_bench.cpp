// Desktop shell figures (run under a display):
// - start-up: from starting `orvak` until the main window's page has called its first
//   command (the shell's debug record);
// - command round trip: a page calls a command that does nothing, one call after another,
//   through the real WebKit script message handler and the command thread, and back by promise;
// - control round trip: a test asks the running `orvak` through its test control socket to
//   call a command in the main page (socket, page script, page bridge, shell and back).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <signal.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "desktop_shell/gtk_app.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_control.h"
#include "tests/support/wait.h"

static void BM_StartToFirstCommand(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    orvak::test::TempDir dir;
    auto env = orvak::test::private_env(dir.path(), {{"ORVAK_LOG", "warn,tilvo_app_lib::shell=debug"}});
    state.ResumeTiming();
    orvak::test::ChildProcess p(orvak::test::orvak_executable(), {}, env, dir.path());
    bool loaded = orvak::test::wait_until(
        [&] { return p.out().find("First command from window main") != std::string::npos; }, std::chrono::seconds(60));
    state.PauseTiming();
    p.signal(SIGTERM);
    p.wait(std::chrono::seconds(30));
    if (!loaded) {
      state.SkipWithError("the main window's page did not call a command");
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToFirstCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

namespace {
const char* kPage = R"HTML(<!doctype html><html><body><script>
(async () => {
  for (let i = 0; i < 200; ++i) await orvak.invoke('noop');  // warm up
  const n = 5000;
  const t0 = performance.now();
  for (let i = 0; i < n; ++i) await orvak.invoke('noop', i);
  orvak.invoke('report', { n, ms: performance.now() - t0 });
})();
</script></body></html>)HTML";

gboolean give_up(gpointer app) {
  static_cast<orvak::desktop_shell::GtkApp*>(app)->quit(2);
  return G_SOURCE_REMOVE;
}
}  // namespace

static void BM_CommandRoundTrip(benchmark::State& state) {
  orvak::test::TempDir dir;
  auto created =
      orvak::desktop_shell::GtkApp::create(dir / "data", {{"/index.html", {"text/html", kPage}}}, {dir / "data", dir / "cache"});
  if (!created) {
    state.SkipWithError(created.error().c_str());
    return;
  }
  auto app = std::move(created).value();
  double per_call_us = 0;
  auto* shell = app.get();
  app->set_invoke_handler([](orvak::shell::Invoke& call) {
    if (call.name != "noop") return false;
    call.respond(orvak::shell::CommandResult::success("null"));
    return true;
  });
  app->register_command("report", [&](const std::string& args) {
    auto r = nlohmann::json::parse(args);
    per_call_us = r["ms"].get<double>() * 1000.0 / r["n"].get<double>();
    shell->quit(0);
    return orvak::shell::CommandResult::success("null");
  });
  guint guard = 0;
  for (auto _ : state) {
    int code = app->run([&] {
      orvak::shell::WindowConfig config;
      config.label = "bench";
      config.title = "bench";
      if (!app->create_window(config)) shell->quit(2);
      guard = g_timeout_add_seconds(120, give_up, shell);
    });
    if (guard) g_source_remove(guard);
    guard = 0;
    if (code != 0) {
      state.SkipWithError("the page did not finish");
      return;
    }
    state.SetIterationTime(per_call_us / 1e6);
  }
  state.counters["us_per_round_trip"] = per_call_us;
}
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

static void BM_InvokeThroughControlSocket(benchmark::State& state) {
  orvak::test::TempDir dir;
  const auto socket = dir / "control.sock";
  auto env = orvak::test::private_env(dir.path(), {{"ORVAK_LOG", "warn"}, {"ORVAK_TEST_CONTROL", socket.string()}});
  orvak::test::ChildProcess p(orvak::test::orvak_executable(), {}, env, dir.path());
  auto control = orvak::test::TestControl::connect(socket);
  if (!control || !control->wait_for_page("main")) {
    state.SkipWithError("no control socket or no main page");
    return;
  }
  for (auto _ : state) {
    auto answer = control->invoke("main", "is_portable");
    if (!answer.ok) {
      state.SkipWithError(answer.error.c_str());
      break;
    }
  }
  p.signal(SIGTERM);
  p.wait(std::chrono::seconds(30));
}
BENCHMARK(BM_InvokeThroughControlSocket)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
