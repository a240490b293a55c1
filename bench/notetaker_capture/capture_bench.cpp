// Meeting capture figures: the data callback for one 10 ms stereo buffer at 48 kHz (convert,
// average, send) while the capture thread drains the channel. Run by hand; the target is
// under 50 us per buffer, and the callback never waits for the receiver.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "notetaker/capture/capture_devices.h"
#include "notetaker/capture/downmix.h"

namespace {

using namespace orvak::notetaker::capture;

void BM_CaptureCallback(benchmark::State& state) {
  std::vector<float> buffer(2 * 480);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
  auto [sender, receiver] = orvak::make_channel<CaptureChunk>();
  std::atomic<bool> stop{false};
  std::thread drain([&, rx = std::move(receiver)]() mutable {
    CaptureChunk chunk;
    while (!stop.load()) rx.recv_for(std::chrono::milliseconds(5), chunk);
  });
  for (auto _ : state) {
    bool sent = sender.send(CaptureChunk{CaptureChannel::Me, downmix_to_mono(orvak::audio_toolkit::audio::SampleFormat::F32, 2,
                                                                             buffer.data(), buffer.size() * 4),
                                         std::chrono::steady_clock::now()});
    benchmark::DoNotOptimize(sent);
  }
  stop = true;
  drain.join();
}
BENCHMARK(BM_CaptureCallback)->Unit(benchmark::kMicrosecond);

}  // namespace
