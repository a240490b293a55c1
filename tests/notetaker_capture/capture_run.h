#pragma once
// One capture running on its own thread, as the meeting's starter runs it: the open report,
// the stop and the outcome.

#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "notetaker/capture/run_capture.h"

namespace orvak::notetaker::capture::test {

struct CaptureRun {
  CaptureShared shared;
  Receiver<OpenReport> report;
  std::optional<Result<CaptureOutcome>> result;
  std::thread thread;

  // Derived runs join in their own destructor, before the devices they hold go.
  ~CaptureRun() { join(); }
  void start(CaptureDevices& devices, const std::filesystem::path& folder, WallClockMs wall = wall_clock_ms) {
    auto [tx, rx] = make_channel<OpenReport>();
    report = std::move(rx);
    thread = std::thread([this, &devices, job = CaptureJob{std::move(tx), folder, shared, std::move(wall)}]() mutable {
      pthread_setname_np(pthread_self(), "orvak-notetaker");  // "orvak-notetaker-capture", cut to 15 bytes
      result.emplace(run_capture(devices, std::move(job)));
    });
  }
  Status<> opened(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    OpenReport r;
    if (report.recv_for(deadline, r) != RecvStatus::message) return fail("no open report");
    return r.status;
  }
  void join() {
    shared.stop->store(true);
    if (thread.joinable()) thread.join();
  }
  Result<CaptureOutcome>& stop() {
    join();
    return result.value();
  }
};

}  // namespace orvak::notetaker::capture::test
