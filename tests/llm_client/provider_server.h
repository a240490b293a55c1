#pragma once
// A provider played on 127.0.0.1: records every request and answers with whatever the test
// installs. Handlers that stall wait on `released()` so that teardown never hangs.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_env.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace orvak::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class ProviderServer {
public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  ProviderServer();
  ~ProviderServer();

  // Answers every method on every path with `handler`.
  void on(Handler handler);
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  int port() const { return port_; }
  std::vector<RecordedRequest> requests() const;

  // Stalling handlers wait here, bounded, until the test ends.
  bool wait_released(std::chrono::milliseconds limit);
  void release();

private:
  // The server is on 127.0.0.1: a proxy from the environment must not stand in between.
  ScopedEnv no_proxy_{EnvOverrides{{"http_proxy", std::nullopt}, {"https_proxy", std::nullopt},
                                   {"HTTP_PROXY", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                                   {"ALL_PROXY", std::nullopt}, {"all_proxy", std::nullopt}}};
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace orvak::test
