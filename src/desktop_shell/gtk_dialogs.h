#pragma once
// The dialog service on GTK: message dialogs and file choosers, shown on the main thread over
// the focused application window. From another thread a call waits for the user's answer;
// on the main thread it runs the dialog's own loop.

#include "desktop_shell/gtk_app.h"
#include "shell_services/dialogs.h"

namespace orvak::desktop_shell {

class GtkDialogs final : public shell_services::DialogService {
public:
  explicit GtkDialogs(GtkApp& app) : app_(app) {}
  void message(const std::string& title, const std::string& text, shell_services::MessageKind kind) override;
  bool ask(const std::string& title, const std::string& text, shell_services::MessageKind kind) override;
  bool confirm(const std::string& title, const std::string& text, shell_services::MessageKind kind) override;
  std::optional<std::vector<std::filesystem::path>> open(const shell_services::OpenOptions& options) override;
  std::optional<std::filesystem::path> save(const shell_services::SaveOptions& options) override;

private:
  GtkApp& app_;
};

}  // namespace orvak::desktop_shell
