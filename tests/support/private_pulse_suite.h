#pragma once
// A test suite on a PulseAudio server of its own, started once before the suite's first
// fixture is made (so that microphones the fixture makes as members land on it) and ended
// after its last test. Modules a test loads through `load` are unloaded when it ends. `Base`
// is the fixture the suite builds on (a plain test by default).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/private_pulse.h"
#include "tests/support/pulse_mic.h"

namespace orvak::test {

template <class Base = ::testing::Test>
class PrivatePulseSuite : public Base {
protected:
  static void SetUpTestSuite() {
    server = new PrivatePulse();
    started = server->start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(started) << "the private PulseAudio server did not start";
    Base::SetUp();
  }
  void TearDown() override {
    Base::TearDown();
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) server->unload_module(*it);
    modules.clear();
  }

  // Loads a module for this test; its index, empty when loading failed.
  std::string load(const std::vector<std::string>& args) {
    auto index = server->load_module(args);
    EXPECT_TRUE(index) << args[0];
    if (index) modules.push_back(*index);
    return index.value_or("");
  }
  // A null sink as the default output, not muted.
  void add_speaker(std::uint32_t rate = 44100, const std::string& name = "spk") {
    load({"module-null-sink", "sink_name=" + name, "rate=" + std::to_string(rate)});
    server->pactl({"set-default-sink", name});
    server->pactl({"set-sink-mute", name, "0"});
  }
  void use_microphone(const PulseMic& mic) { server->pactl({"set-default-source", mic.source_name()}); }

  static inline PrivatePulse* server = nullptr;
  static inline bool started = false;
  std::vector<std::string> modules;
};

}  // namespace orvak::test
