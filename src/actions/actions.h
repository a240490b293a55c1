#pragma once
// The shortcut actions: every binding id is bound to an object that starts and stops what the
// binding does. The coordinator calls them for the two dictation bindings; the shortcut handler
// calls them directly for the others.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvak::shell {
class AppHandle;
}

namespace orvak::actions {

inline constexpr std::string_view kLogTarget = "tilvo_app_lib::actions";
// The package name of the shell's package information (the product name, not the app id).
inline constexpr std::string_view kPackageName = "Orvak";

class ShortcutAction {
public:
  virtual ~ShortcutAction() = default;
  virtual void start(shell::AppHandle& app, const std::string& binding_id, const std::string& shortcut) = 0;
  virtual void stop(shell::AppHandle& app, const std::string& binding_id, const std::string& shortcut) = 0;
};

// How a dictation begins and ends; registered with the shell by the service that owns the
// recording pipeline. `start` returns once the recording has begun or failed; `stop` returns
// without waiting for the transcription, whose task reports its end to the coordinator.
struct DictationPipeline {
  std::function<void(shell::AppHandle&, const std::string& binding_id, const std::string& shortcut, bool post_process)>
      start;
  std::function<void(shell::AppHandle&, const std::string& binding_id, const std::string& shortcut, bool post_process)>
      stop;
};

class TranscribeAction final : public ShortcutAction {
public:
  explicit TranscribeAction(bool post_process) : post_process_(post_process) {}
  bool post_process() const { return post_process_; }
  void start(shell::AppHandle& app, const std::string& binding_id, const std::string& shortcut) override;
  void stop(shell::AppHandle& app, const std::string& binding_id, const std::string& shortcut) override;

private:
  bool post_process_;
};

class CancelAction final : public ShortcutAction {
public:
  void start(shell::AppHandle& app, const std::string& binding_id, const std::string& shortcut) override;
  void stop(shell::AppHandle&, const std::string&, const std::string&) override {}
};

class TestAction final : public ShortcutAction {
public:
  void start(shell::AppHandle& app, const std::string& binding_id, const std::string& shortcut) override;
  void stop(shell::AppHandle& app, const std::string& binding_id, const std::string& shortcut) override;
};

// The action bound to `binding_id` (exact match), or nothing.
std::shared_ptr<ShortcutAction> find_action(std::string_view binding_id);

}  // namespace orvak::actions
