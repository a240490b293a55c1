#pragma once
// An X server of one test's own (Xvfb on a display number nobody else uses), which the test
// can stop and start again on the same number to see how clients live through losing it.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvak::test {

class ChildProcess;

class PrivateXServer {
public:
  // `server_args` go to Xvfb after the display and screen (for example "-tst", which leaves out
  // the XTest extension).
  explicit PrivateXServer(std::filesystem::path log_dir, std::vector<std::string> server_args = {});
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // Starts the server and waits until it accepts clients; false when it did not come up.
  bool start();
  // Ends the server and waits for it to be gone.
  void stop();
  // ":N"
  const std::string& name() const { return name_; }

private:
  std::filesystem::path log_dir_;
  std::vector<std::string> server_args_;
  int number_ = -1;
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace orvak::test
