/*
 * Shows message boxes and file choosers and hands the user's answer back as a plain return value.
 * Each public method supplies a builder for the widget and a function that reads the result from
 * it, and run_dialog joins the two. On the main thread the dialog runs a nested loop; from another
 * thread it is posted there, and the caller sleeps until the response handler fills a shared
 * result. A caller that sees the shell quitting leaves with an empty value.
 */
#include "desktop_shell/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "desktop_shell/dialog_answers.h"

namespace orvak::desktop_shell {
namespace fs = std::filesystem;
using shell_services::MessageKind;

namespace {

// Heap-allocated data of one "response" handler; the signal connection owns it and releases it
// through free_response.
struct Response {
  std::function<void(int)> handle;
};

// The handler runs before the destroy because it may still read the chosen files from the dialog.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<Response*>(data)->handle(response);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}
void free_response(gpointer data, GClosure*) { delete static_cast<Response*>(data); }

// The application window the user works in, so the dialog sits over it.
GtkWindow* active_window() {
  // The caller owns the list but not the windows in it. With no active window the result is null,
  // and the dialog is shown without a parent.
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next)
    if (gtk_window_is_active(GTK_WINDOW(l->data))) found = GTK_WINDOW(l->data);
  g_list_free(all);
  return found;
}

// Builds the dialog with `make` on the main thread, shows it, and turns the user's response
// into the result with `finish` (on the main thread, before the dialog goes).
template <class T>
T run_dialog(GtkApp& app, std::function<GtkWidget*()> make, std::function<T(GtkWidget*, int)> finish) {
  // Held by shared_ptr because a waiting caller may leave while the dialog is still open; a late
  // response then still writes to live memory.
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    T result{};
  };
  auto shared = std::make_shared<Shared>();
  // The builder and reader are copied in, since this may run after the calling function has
  // returned.
  auto start = [make, finish, shared](bool nested) {
    GtkWidget* dialog = make();
    if (GtkWindow* parent = active_window()) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    mark_dialog_shown(dialog);
    if (nested) {
      // Blocks in a nested loop until there is a response. The same thread reads the result
      // afterwards, so no lock is taken.
      int response = gtk_dialog_run(GTK_DIALOG(dialog));
      shared->result = finish(dialog, response);
      shared->done = true;
      gtk_widget_destroy(dialog);
      return;
    }
    auto* r = new Response{[dialog, finish, shared](int response) {
      // The dialog is read before locking, so the mutex covers only the hand-over to the waiting
      // thread.
      T result = finish(dialog, response);
      std::lock_guard lock(shared->mutex);
      shared->result = std::move(result);
      shared->done = true;
      shared->cv.notify_all();
    }};
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), r, free_response, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
  };
  // Waiting on the condition variable here would block the very thread that has to show the
  // dialog, hence the nested form.
  if (app.on_main_thread()) {
    start(true);
    return std::move(shared->result);
  }
  app.run_on_main_thread([start] { start(false); });
  // The user may take as long as they like; only the application ending stops the wait.
  std::unique_lock lock(shared->mutex);
  // Quitting does not notify this condition variable, so the wait wakes every 100 ms to check. T{}
  // is false for a question and nullopt for a file choice, the same as a refusal.
  while (!shared->cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return shared->done; }))
    if (app.quitting()) return T{};
  return std::move(shared->result);
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning: return GTK_MESSAGE_WARNING;
    case MessageKind::error: return GTK_MESSAGE_ERROR;
    case MessageKind::info: break;
  }
  return GTK_MESSAGE_INFO;
}

// GTK_MESSAGE_OTHER stands for "take the type from kind"; another value wins over kind. The text
// goes through "%s" so that a percent sign in it is not read as a format.
std::function<GtkWidget*()> message_dialog(const std::string& title, const std::string& text, MessageKind kind,
                                           GtkMessageType type_override, GtkButtonsType buttons) {
  return [title, text, kind, type_override, buttons] {
    GtkMessageType type = type_override == GTK_MESSAGE_OTHER ? message_type(kind) : type_override;
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    return d;
  };
}

// Patterns are case-sensitive, so "Png" gives "*.png" and "*.PNG", while "7" gives just one.
// Extensions are expected without the leading dot.
void add_filters(GtkFileChooser* chooser, const std::vector<shell_services::FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      std::string lower, upper;
      for (char c : ext) {
        lower += static_cast<char>(g_ascii_tolower(c));
        upper += static_cast<char>(g_ascii_toupper(c));
      }
      gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
      if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

// When saving, "/home/u/a.txt" opens folder /home/u with the name a.txt filled in, which works for
// a file that does not exist yet. The error_code form keeps an unreadable path from throwing; it
// counts as no directory.
void start_at(GtkFileChooser* chooser, const std::optional<fs::path>& path, bool saving) {
  if (!path) return;
  std::error_code ec;
  if (fs::is_directory(*path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path->c_str());
  } else if (saving) {
    if (path->has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path->parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, path->filename().c_str());
  } else {
    gtk_file_chooser_set_filename(chooser, path->c_str());
  }
}

// The files chosen in a file dialog that was accepted (by the user, or by a test with files).
bool accepted(int response) { return response == GTK_RESPONSE_ACCEPT || response == kAnsweredWithFiles; }
std::vector<fs::path> chosen(GtkWidget* dialog) {
  // Files supplied as a test's answer take precedence over the chooser's own selection.
  if (auto answered = answered_files(dialog)) return *answered;
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  std::vector<fs::path> out;
  // Both the list and its strings belong to the caller; each string is freed once its path is
  // copied.
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* l = files; l; l = l->next) {
    out.emplace_back(static_cast<char*>(l->data));
    g_free(l->data);
  }
  g_slist_free(files);
  return out;
}

}  // namespace

// The result is there only because run_dialog needs a value type; it is dropped.
void GtkDialogs::message(const std::string& title, const std::string& text, MessageKind kind) {
  run_dialog<bool>(app_, message_dialog(title, text, kind, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK),
                   [](GtkWidget*, int) { return true; });
}

// Anything but Yes counts as false, including closing the dialog.
bool GtkDialogs::ask(const std::string& title, const std::string& text, MessageKind kind) {
  return run_dialog<bool>(app_, message_dialog(title, text, kind, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO),
                          [](GtkWidget*, int response) { return response == GTK_RESPONSE_YES; });
}

// Unlike ask, this keeps the icon that belongs to kind.
bool GtkDialogs::confirm(const std::string& title, const std::string& text, MessageKind kind) {
  return run_dialog<bool>(app_, message_dialog(title, text, kind, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK_CANCEL),
                          [](GtkWidget*, int response) { return response == GTK_RESPONSE_OK; });
}

// nullopt means the user did not accept. The options are copied into the builder because a caller
// leaving at shutdown may be gone before it runs.
std::optional<std::vector<fs::path>> GtkDialogs::open(const shell_services::OpenOptions& options) {
  auto make = [options] {
    const GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* d = gtk_file_chooser_dialog_new(options.title.c_str(), nullptr, action, "_Cancel",
                                               GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, options.filters);
    start_at(chooser, options.default_path, false);
    return d;
  };
  return run_dialog<std::optional<std::vector<fs::path>>>(
      app_, make, [](GtkWidget* d, int response) -> std::optional<std::vector<fs::path>> {
        if (!accepted(response)) return std::nullopt;
        return chosen(d);
      });
}

std::optional<fs::path> GtkDialogs::save(const shell_services::SaveOptions& options) {
  auto make = [options] {
    GtkWidget* d = gtk_file_chooser_dialog_new(options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                               "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(d);
    // The chooser itself asks before accepting the name of an existing file.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, options.filters);
    start_at(chooser, options.default_path, true);
    return d;
  };
  return run_dialog<std::optional<fs::path>>(app_, make, [](GtkWidget* d, int response) -> std::optional<fs::path> {
    if (!accepted(response)) return std::nullopt;
    auto files = chosen(d);
    // An accepted answer without files is treated like a cancel, which also keeps front() valid.
    if (files.empty()) return std::nullopt;
    return files.front();
  });
}

}  // namespace orvak::desktop_shell
