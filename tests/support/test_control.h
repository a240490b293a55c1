#pragma once
// The test side of the desktop's test control channel (ORVAK_TEST_CONTROL): connect to the
// socket of a running `orvak`, send one operation, wait for its answer. Every wait is bounded
// and ends as soon as the answer is there.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace orvak::test {

struct ControlAnswer {
  bool ok = false;
  nlohmann::json value;  // ok: the operation's value
  std::string error;     // not ok: the application's error text, or why no answer came
};

class TestControl {
public:
  // Connects to the socket at `path`, waiting for the application to open it; null when it
  // did not within `deadline`.
  static std::unique_ptr<TestControl> connect(const std::filesystem::path& path,
                                              std::chrono::milliseconds deadline = std::chrono::seconds(60));
  ~TestControl();
  TestControl(const TestControl&) = delete;
  TestControl& operator=(const TestControl&) = delete;

  // Sends one request object and waits for its answer.
  ControlAnswer request(const nlohmann::json& request, std::chrono::milliseconds deadline = std::chrono::seconds(60));
  // Sends a raw line (for malformed requests) and waits for the answer line, parsed.
  ControlAnswer request_line(const std::string& line, std::chrono::milliseconds deadline = std::chrono::seconds(60));

  ControlAnswer windows();
  ControlAnswer eval(const std::string& label, const std::string& body);
  ControlAnswer invoke(const std::string& label, const std::string& name,
                       const nlohmann::json& args = nlohmann::json::object());
  ControlAnswer snapshot(const std::string& label, const std::filesystem::path& path);
  ControlAnswer init_script(const std::string& label, const std::string& js);
  ControlAnswer open_window(const std::string& label, const std::string& page);
  // `answer` is {"response": ...} or {"files": [...]}; answers the newest open dialog.
  ControlAnswer answer_dialog(const nlohmann::json& answer);
  // Ends the web process of the window's page, as a crash would.
  ControlAnswer end_web_process(const std::string& label);

  // Holds or lets go the hold point `name` (utils/hold_point.h).
  ControlAnswer hold(const std::string& name, bool held);

  // Waits until a dialog is open and answers it.
  ControlAnswer answer_dialog_when_open(const nlohmann::json& answer,
                                        std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // Waits until the window is listed and its page runs scripts with the page bridge.
  bool wait_for_page(const std::string& label, std::chrono::milliseconds deadline = std::chrono::seconds(60));

private:
  explicit TestControl(int fd) : fd_(fd) {}
  int fd_;
  std::string buffer_;
};

}  // namespace orvak::test
