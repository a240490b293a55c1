#pragma once
// The real `orvak` under the test services, started with its test control socket: a fixture
// for the desktop's end-to-end tests, which drive it through the socket as a page would.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_control.h"
#include "tests/support/wait.h"

namespace orvak::test {

class ControlledDesktop : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the X server of scripts/test";
    // Open to others (the socket's own mode keeps them out), so that a test can try as another user.
    std::filesystem::create_directories(socket.parent_path());
    std::filesystem::permissions(socket.parent_path(), std::filesystem::perms(0755));
  }
  void TearDown() override {
    control.reset();
    if (process) stop();
  }
  EnvOverrides env(bool with_socket) const {
    EnvOverrides extra = extra_env;
    extra["ORVAK_LOG"] = log_filter;
    extra["ORVAK_TEST_CONTROL"] = with_socket ? std::optional<std::string>(socket.string()) : std::nullopt;
    return private_env(dir.path(), extra);
  }
  // The application's data folder in the private profile.
  std::filesystem::path data_dir() const { return dir / "data" / "co.kalvorend.orvak"; }
  // Starts orvak and waits until its main page has called its first command and, with the
  // socket, until the socket serves that page.
  void start(bool with_socket = true) {
    process = launch({}, with_socket);
    ASSERT_TRUE(wait_until([&] { return out().find("First command from window main") != std::string::npos; },
                           std::chrono::seconds(90)))
        << out() << process->err();
    if (!with_socket) return;
    control = TestControl::connect(socket);
    ASSERT_TRUE(control) << "no control socket at " << socket;
    ASSERT_TRUE(control->wait_for_page("main"));
  }
  // Another orvak with the same profile (a second launch).
  std::unique_ptr<ChildProcess> launch(const std::vector<std::string>& args, bool with_socket = true) const {
    return std::make_unique<ChildProcess>(orvak_executable(), args, env(with_socket), dir.path());
  }
  void stop() {
    process->signal(SIGTERM);
    EXPECT_EQ(process->wait(std::chrono::seconds(30)), 0) << process->err();
    process.reset();
  }
  std::string out() const { return process ? process->out() : ""; }

  TempDir dir;
  std::filesystem::path socket = dir / "ctl/control.sock";
  std::string log_filter = "info,tilvo_app_lib::shell=debug";
  // More of the application's environment (a test hub's address, for example).
  EnvOverrides extra_env;
  std::unique_ptr<ChildProcess> process;
  std::unique_ptr<TestControl> control;
};

}  // namespace orvak::test
