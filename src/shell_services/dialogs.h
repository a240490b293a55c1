#pragma once
// Native message, question and file dialogs for the pages. The desktop shell implements it
// and registers it with the application handle as DialogService; a call waits until the user
// answers, so the pages call it through their (asynchronous) commands.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvak::shell_services {

enum class MessageKind { info, warning, error };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: {"wav", "mp3"}
};

struct OpenOptions {
  std::string title;
  bool directory = false;  // choose folders instead of files
  bool multiple = false;
  std::optional<std::filesystem::path> default_path;  // a folder to start in, or a file to preselect
  std::vector<FileFilter> filters;
};

struct SaveOptions {
  std::string title;
  std::optional<std::filesystem::path> default_path;  // a folder, or a suggested file
  std::vector<FileFilter> filters;
};

class DialogService {
public:
  virtual ~DialogService() = default;
  virtual void message(const std::string& title, const std::string& text, MessageKind kind) = 0;
  // Yes/No; true for Yes.
  virtual bool ask(const std::string& title, const std::string& text, MessageKind kind) = 0;
  // OK/Cancel; true for OK.
  virtual bool confirm(const std::string& title, const std::string& text, MessageKind kind) = 0;
  // The chosen paths; none when the user cancelled.
  virtual std::optional<std::vector<std::filesystem::path>> open(const OpenOptions& options) = 0;
  virtual std::optional<std::filesystem::path> save(const SaveOptions& options) = 0;
};

}  // namespace orvak::shell_services
