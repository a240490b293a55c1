#pragma once
// An iCalendar feed served over HTTPS on 127.0.0.1 with a certificate of the test's own: the
// test sets the feed's events (or an error status) and counts the requests. "/held.ics" answers
// the same feed only once the test lets it go, standing for a feed that hangs.
#include <httplib.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_certificates.h"
#include "tests/support/wait.h"

namespace orvak::notetaker::test {

struct FeedEvent {
  std::string uid;
  std::string summary;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string extra;  // further content lines, CR LF ended ("URL:https://...\r\n")
};

// "20231114T221320Z"
inline std::string ics_utc(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

class FeedServer {
public:
  explicit FeedServer(const orvak::test::TestCertificates& certs) : server_(certs.cert().c_str(), certs.server_key().c_str()) {
    server_.Get("/calendar.ics", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++requests_;
      if (status_ != 200) {
        res.status = status_;
        return;
      }
      res.set_content(body_, "text/calendar");
    });
    server_.Get("/held.ics", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++held_;
      released_.wait(lock, [this] { return let_go_; });
      res.set_content(body_, "text/calendar");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    orvak::test::wait_until([this] { return server_.is_running(); });
  }
  ~FeedServer() {
    let_go();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path = "/calendar.ics") const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Requests of "/held.ics" waiting to be let go.
  int held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void let_go() {
    {
      std::lock_guard lock(mutex_);
      let_go_ = true;
    }
    released_.notify_all();
  }
  void serve(const std::vector<FeedEvent>& events) {
    std::string body = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    for (const auto& e : events)
      body += "BEGIN:VEVENT\r\nUID:" + e.uid + "\r\nSUMMARY:" + e.summary + "\r\nDTSTART:" + ics_utc(e.start_ms) +
              "\r\nDTEND:" + ics_utc(e.end_ms) + "\r\n" + e.extra + "END:VEVENT\r\n";
    body += "END:VCALENDAR\r\n";
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
    status_ = 200;
  }
  void fail_with(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  int requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::string body_ = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
  int status_ = 200;
  int requests_ = 0;
  std::condition_variable released_;
  int held_ = 0;
  bool let_go_ = false;
};

}  // namespace orvak::notetaker::test
