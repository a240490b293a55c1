#include "tests/llm_client/provider_server.h"

#include <httplib.h>

#include <cctype>

#include "tests/support/wait.h"

namespace orvak::test {

ProviderServer::ProviderServer() : server_(std::make_unique<httplib::Server>()) {
  auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r{req.method, req.path, {}, req.body};
    for (const auto& [k, v] : req.headers) {
      std::string name = k;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers.emplace(name, v);
    }
    Handler h;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(r));
      h = handler_;
    }
    if (h) h(req, res);
    else res.status = 404;
  };
  server_->Get(".*", dispatch);
  server_->Post(".*", dispatch);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  wait_until([this] { return server_->is_running(); });
}

ProviderServer::~ProviderServer() {
  release();
  server_->stop();
  thread_.join();
}

void ProviderServer::on(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::string ProviderServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> ProviderServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool ProviderServer::wait_released(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [this] { return released_; });
}

void ProviderServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  cv_.notify_all();
}

}  // namespace orvak::test
