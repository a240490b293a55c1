/*
 * Runs the web view of each window: it serves pages and data files under two URI schemes, carries
 * page calls to the application and loads a page again when its web process ends. A posted message
 * goes through on_script_message, which checks the page's address, to deliver_page_call, which
 * picks the queue it runs on; PageReply brings the answer back to the main thread. The document
 * count of a window ties each answer to the document that asked. Windows share one web context,
 * made on first use. create_web_view must succeed before load_page, which uses the view it sets.
 */
#include "desktop_shell/web_view.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "desktop_shell/dialog_answers.h"
#include "desktop_shell/file_scheme.h"
#include "desktop_shell/log_target.h"
#include "desktop_shell/page_bridge.h"
#include "log/log.h"

namespace orvak::desktop_shell {
namespace {

constexpr const char* kScheme = "orvak";
// The bridge script posts to window.webkit.messageHandlers under this name, so the two must change
// together.
constexpr const char* kHandlerName = "orvak";

// The one answer of one page call. It goes back to the calling window's document on the main
// thread, from whichever thread answers; a call whose every copy of the responder is dropped
// unanswered is rejected, so that no page promise waits for ever.
class PageReply {
public:
  PageReply(std::shared_ptr<ReplyRoute> route, std::string label, std::uint64_t document, std::uint64_t id,
            std::string command)
      : route_(std::move(route)), label_(std::move(label)), document_(document), id_(id), command_(std::move(command)) {}
  ~PageReply() {
    // Runs on whichever thread drops the last copy of the responder. After a normal answer the
    // flag is already set and nothing is sent.
    if (!answered_.exchange(true))
      send(shell::CommandResult::failure("Command " + command_ + " ended without an answer"));
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void answer(shell::CommandResult result) {
    // The exchange sets the flag and reads its old value in one step, so of two threads answering
    // at once just one gets through.
    if (answered_.exchange(true)) {
      log::warn(kLogTarget, "Command {} answered twice; the later answer is dropped", command_);
      return;
    }
    send(result);
  }

private:
  void send(const shell::CommandResult& result) {
    // Built before the lock is taken, so that a large result does not keep other answers waiting.
    std::string script = reply_script(id_, result);
    // Held over both the null test and the post, so that a shell clearing the pointer under this
    // mutex cannot do so between the two.
    std::lock_guard lock(route_->mutex);
    GtkApp::Impl* impl = route_->impl;
    if (!impl) return;  // the shell has gone
    // The task has copies of what it needs, since this object may be gone by the time it runs.
    impl->post([impl, label = label_, document = document_, script = std::move(script)] {
      Window* w = impl->find(label);
      // Call ids start again at 1 in each document. Without this test, a late answer to call 3 of
      // the old document would settle call 3 of the new one.
      if (w && w->document == document) impl->eval(w->view, script);
    });
  }

  std::shared_ptr<ReplyRoute> route_;
  std::string label_;
  // The window's document count when the call was made; it goes up with each committed load.
  std::uint64_t document_;
  std::uint64_t id_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

}  // namespace

// Turns a page's call into an Invoke whose responder leads back to the calling document. The label
// and the document count are taken now, because the window may show another page or be closed by
// the time the answer comes.
void GtkApp::Impl::deliver_page_call(Window& window, std::uint64_t id, std::string command, std::string args_json) {
  // The shell's own commands are matched first and never wait behind the command thread.
  const bool own = app->is_shell_command(command);
  // The reply gets its own copy of the command name for its messages, since the next statement
  // moves the name away.
  auto reply = std::make_shared<PageReply>(replies, window.label, window.document, id, command);
  shell::Invoke invoke{std::move(command), std::move(args_json), window.label,
                       [reply](shell::CommandResult result) { reply->answer(std::move(result)); }};
  reply.reset();  // the responder alone keeps the answer alive
  GtkApp* shell = app;
  // The task owns the call and its responder. If a queue drops the task without running it, the
  // PageReply goes too, and its destructor rejects the page's promise.
  auto run = [shell, invoke = std::move(invoke)]() mutable {
    deliver_guarded([shell](shell::Invoke& call) { shell->deliver(call); }, invoke);
  };
  if (own) shell_calls->run(std::move(run));
  else commands->post(std::move(run));
}

namespace {

// Answers with the type also as a header: without one, a page's fetch sees no type.
void finish_with_type(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, const std::string& type,
                      const char* allow_origin) {
  // The response takes over the headers, which is why they are not freed here, while the stream
  // stays the caller's to release. A null allow_origin leaves the cross-origin header out.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  if (allow_origin) soup_message_headers_replace(headers, "Access-Control-Allow-Origin", allow_origin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  auto it = impl->assets.find(path);
  if (it == impl->assets.end()) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page at %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The table lives as long as the application, so the stream can point into it.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(it->second.body.data(), static_cast<gssize>(it->second.body.size()), nullptr);
  finish_with_type(request, stream, static_cast<gint64>(it->second.body.size()), it->second.mime, nullptr);
  g_object_unref(stream);
}

// A file of the data folder (a recording to play), refused unless its real path lies inside it.
void serve_data_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  // Decoded before it is checked, so that "%2e%2e" is judged as "..". The result is null for a
  // broken escape or an encoded zero byte.
  char* decoded = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  auto file = decoded ? resolve_data_file(impl->data_dir, decoded) : Result<std::filesystem::path>(fail("not a file path"));
  g_free(decoded);
  GError* error = nullptr;
  GFileInputStream* stream = nullptr;
  if (file) {
    GFile* handle = g_file_new_for_path(file->c_str());
    stream = g_file_read(handle, nullptr, &error);
    g_object_unref(handle);
  } else {
    orvak::log::warn(kLogTarget, "Refused a file request: {}", file.error());
    error = g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", file.error().c_str());
  }
  // An error is set on both ways to a null stream: by g_file_read when the file cannot be opened,
  // or above when the path was refused.
  if (!stream) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::error_code ec;
  // With an error code, file_size does not throw. If the size cannot be read, -1 tells WebKit that
  // the length is unknown and the stream is still served.
  const auto size = std::filesystem::file_size(*file, ec);
  // The pages live on the "orvak://app" origin, another origin than this scheme's.
  finish_with_type(request, G_INPUT_STREAM(stream), ec ? -1 : static_cast<gint64>(size),
                   std::string(file_content_type(*file)), "orvak://app");
  g_object_unref(stream);
}

// A page may navigate only inside the embedded assets.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves the other kinds of decision, such as those about a response, to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request for a new window is blocked even for an address of this scheme; only navigation in
  // place goes on.
  if (uri && g_str_has_prefix(uri, "orvak:") && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  orvak::log::warn(kLogTarget, "Blocked navigation to {}", uri ? uri : "");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Pages outside the application's own origin may not call commands: their calls are refused
// (and logged), so that no promise of theirs waits for an answer.
constexpr const char* kAppOrigin = "orvak://app/";

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // Read before the page's address is judged, because a refusal needs the call's id to reject the
  // right promise.
  auto call = parse_page_call(text);
  g_free(text);
  const char* page = webkit_web_view_get_uri(window->view);
  const bool own_page = page && g_str_has_prefix(page, kAppOrigin);
  // Without a valid id there is no promise to reject, so the message is only logged.
  if (!call) {
    orvak::log::warn(kLogTarget, "Ignored a malformed command message from window {}", window->label);
    return;
  }
  GtkApp::Impl* impl = window->impl;
  if (!own_page) {
    orvak::log::warn(kLogTarget, "Refused command {} from window {}: its page {} is not one of the application's pages",
                     call->command, window->label, page ? page : "(none)");
    // Answered directly, without a PageReply: this handler runs on the main thread while the
    // calling document is still the current one.
    impl->eval(window->view, reply_script(call->id, shell::CommandResult::failure(
                                                        "Command " + call->command +
                                                        " refused: the calling page is not one of the application's pages")));
    return;
  }
  if (!window->first_command_seen) {
    window->first_command_seen = true;
    orvak::log::debug(kLogTarget, "First command from window {}: {}", window->label, call->command);
  }
  impl->deliver_page_call(*window, call->id, std::move(call->command), std::move(call->args_json));
}

void run_on_loaded(Window& window, bool loaded) {
  // Moved out before the calls, so that a function which queues another waiter adds it for the
  // next load instead of changing the list being walked.
  auto waiting = std::move(window.on_loaded);
  window.on_loaded.clear();
  for (auto& fn : waiting) fn(loaded);
}

// Counts the window's documents, and runs what waits for the current load to finish.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) window->page_loaded = false;
  // From the commit on the view shows the new document. Raising the count makes answers still
  // under way for the old one miss, and test scripts that have not answered are ended with an
  // error.
  if (event == WEBKIT_LOAD_COMMITTED) {
    ++window->document;
    end_page_calls(*window);
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  window->page_loaded = true;
  // Queued events go to the page in the order they came, before the waiters run, so a waiter finds
  // them already handed to the view.
  auto queued = std::move(window->pending_events);
  window->pending_events.clear();
  for (const auto& script : queued) window->impl->eval(window->view, script);
  run_on_loaded(*window, true);
}

// A page's alert() and confirm() become native message dialogs over its window.
void on_script_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
  // An alert has no yes or no to set. For the other types any response but OK, such as Escape or
  // closing the dialog, counts as a refusal.
  if (webkit_script_dialog_get_dialog_type(script_dialog) != WEBKIT_SCRIPT_DIALOG_ALERT)
    webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
  // The page's script stands still in alert() or confirm() until this call, so the answer has to
  // be set before it.
  webkit_script_dialog_close(script_dialog);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}
// Gives back the reference taken when the handler was connected. As the closure's release function
// it also runs when the dialog is destroyed with its parent and no response comes.
void unref_script_dialog(gpointer data, GClosure*) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(data)); }

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script_dialog, gpointer) {
  const auto type = webkit_script_dialog_get_dialog_type(script_dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;  // the web view's own text prompt
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // The page's message goes in as an argument of "%s", so that a percent sign in it is not read as
  // a format. A view that is not inside a window gives a dialog without a parent.
  GtkWidget* dialog = gtk_message_dialog_new(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                             alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                                             webkit_script_dialog_get_message(script_dialog));
  gtk_window_set_title(GTK_WINDOW(dialog), "Orvak");
  mark_dialog_shown(dialog);
  // The dialog is answered after this handler has returned, so the script dialog needs a reference
  // of its own until then.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_script_dialog_response),
                        webkit_script_dialog_ref(script_dialog), unref_script_dialog, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
  // TRUE tells WebKit that the dialog is taken care of; without it WebKit would show its own as
  // well.
  return TRUE;
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the application";
  }
  // Reached by a value that is not among the cases above.
  return "ended for a reason WebKit does not name";
}

// A page whose web process ended is loaded again (a few times a minute at most, so that a page
// that brings its process down at once does not loop), and the new document asks for the
// current state as every page does at its start.
void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Asked once for each end, because a granted restart is counted. After ends at 0, 10 and 20
  // seconds, one at 30 is the fourth and is refused, which is the kPerMinute + 1 in the message;
  // one at 60 would pass, as the first has then dropped out.
  const bool again = window->restarts.allow(PageRestarts::Clock::now());
  if (again)
    orvak::log::warn(kLogTarget, "The page of window {} stopped: its web process {}; loading it again", window->label,
                     termination_reason(reason));
  else
    orvak::log::error(kLogTarget,
                      "The page of window {} stopped: its web process {}; it stopped {} times within a minute, so it "
                      "is not loaded again",
                      window->label, termination_reason(reason), PageRestarts::kPerMinute + 1);
  // Waiters hear of the failure now; left in the list, they would be told of success when the
  // reloaded page finishes.
  run_on_loaded(*window, false);
  window->impl->dispatch(*window, {WindowEventKind::page_gone});
  if (!again) return;
  // Events from now on wait for the new document.
  window->page_loaded = false;
  GtkApp::Impl* impl = window->impl;
  // The reload runs as a task of its own, after this signal handler has returned. It looks the
  // window up by label, since the window may have been closed in between.
  impl->post([impl, label = window->label] {
    if (Window* w = impl->find(label)) webkit_web_view_reload(w->view);
  });
}

}  // namespace

WebKitWebContext* GtkApp::Impl::web_context(const std::optional<std::string>& dir) {
  // The first caller decides the folders: a later call gets the same context, whatever `dir` it
  // passes. context_data_dir keeps the first choice.
  if (context) return context;
  // WebKit's own default would be folders named after the program ("orvak"), beside the
  // application's folders instead of inside them.
  const std::string data = dir ? *dir : web.data.string();
  const std::string cache = dir ? *dir + "/cache" : web.cache.string();
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  context_data_dir = dir;
  // The handlers get this object as their data, so it has to outlive the context. The registration
  // comes before any view is made from the context, so the first load already finds its scheme.
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Pages count as a secure context, which some web features require, and their requests are not
  // treated as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(context, kFileScheme, serve_data_file, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kFileScheme);
  // Lets pages of the other scheme fetch files from this one; serve_data_file adds the header that
  // allows their origin.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kFileScheme);
  return context;
}

Status<> create_web_view(GtkApp::Impl& impl, Window& window, const shell::WindowConfig& config) {
  WebKitWebContext* context = impl.web_context(config.data_dir);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Added first, so that scripts added later find window.orvak in place. It goes into the top
  // frame only, so frames inside a page do not get the bridge.
  WebKitUserScript* bridge = webkit_user_script_new(bridge_script(config.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // Connected before the handler is registered, so that no message can arrive unheard. The
  // Window's address is the signal's data, so the object must stay where it is while its view
  // lives.
  g_signal_connect(content, (std::string("script-message-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_script_message), &window);
  if (!webkit_user_content_manager_register_script_message_handler(content, kHandlerName)) {
    g_object_unref(content);
    return fail("cannot register the command channel of window \"" + config.label + "\"");
  }
  window.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // A borrowed pointer: the view holds its own reference to the manager, and ours is released on
  // the next line. It is good for as long as the view lives.
  window.content = content;
  g_object_unref(content);
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_web_process_gone), &window);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(window.view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  return done;
}

void load_page(Window& window, const std::string& page_path) {
  const std::string page = page_path.empty() || page_path[0] != '/' ? "/" + page_path : page_path;
  const std::string uri = std::string(kScheme) + "://app" + page;
  webkit_web_view_load_uri(window.view, uri.c_str());
}

}  // namespace orvak::desktop_shell
