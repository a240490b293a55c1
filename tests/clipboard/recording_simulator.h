#pragma once
// An input simulator that records the keys it is asked for and fails where told to: the fault
// injection that the real X server cannot give.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/core/input_simulator.h"

namespace orvak::test {

class RecordingSimulator final : public clipboard::core::InputSimulator {
public:
  struct Call {
    clipboard::core::Key key;
    clipboard::core::Direction direction;
    bool operator==(const Call&) const = default;
  };
  struct Shared {
    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<std::string> texts;
    std::optional<Call> fail_on;  // this call fails with "boom"
  };

  explicit RecordingSimulator(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  Status<> key(clipboard::core::Key key, clipboard::core::Direction direction) override {
    std::lock_guard lock(shared_->mutex);
    Call call{key, direction};
    if (shared_->fail_on && *shared_->fail_on == call) return fail("boom");
    shared_->calls.push_back(call);
    return done;
  }
  Status<> text(std::string_view utf8) override {
    std::lock_guard lock(shared_->mutex);
    shared_->texts.emplace_back(utf8);
    return done;
  }

private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvak::test
