// The test control channel's operations on the GTK shell. A test drives the real application
// through them the way a user and its pages would: it lists the windows, runs scripts in a page,
// calls commands through the page bridge (window.orvak.invoke), takes snapshots, adds scripts
// that run at document start, opens windows, answers dialogs, ends a page's web process and holds
// the application's hold points (utils/hold_point.h). Every operation runs on the main thread;
// one that waits for the page answers when the page has answered.

#include <cairo.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_shell/dialog_answers.h"
#include "desktop_shell/gtk_app_impl.h"
#include "desktop_shell/layer_window.h"
#include "desktop_shell/log_target.h"
#include "desktop_shell/x11_window.h"
#include "log/log.h"
#include "utils/hold_point.h"

namespace orvak::desktop_shell {
namespace {

using nlohmann::json;
using Answer = std::function<void(std::string)>;

constexpr const char* kVariable = "ORVAK_TEST_CONTROL";

// Text from pages and the system may hold bytes that are not UTF-8; the replace handler keeps
// dump() from throwing on them.
std::string ok_answer(const json& value) { return json{{"ok", true}, {"value", value}}.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string error_answer(const std::string& text) {
  return json{{"ok", false}, {"error", text}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A missing member and one of another type give the same error, for example: eval needs a text
// member "body".
Result<std::string> text_member(const json& request, const char* op, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || !it->is_string())
    return fail(std::string(op) + " needs a text member \"" + key + "\"");
  return it->get<std::string>();
}

// Looks the label up anew for each request, so a label without a window gives an error text
// instead of a stale pointer.
Result<Window*> window_named(GtkApp::Impl& impl, const json& request, const char* op) {
  auto label = text_member(request, op, "label");
  if (!label) return fail(label.error());
  Window* window = impl.find(*label);
  if (!window) return fail("window \"" + *label + "\" not found");
  return window;
}

// Runs `body` as an async function in the window's page; the answer is {ok, value} with the
// function's JSON result, or {ok: false, error} with what it threw. The page writes the JSON
// itself, so a value it cannot write is an error of its own.
void run_in_page(Window& window, const std::string& body, GVariant* arguments, Answer answer) {
  // The body runs in an inner function, so that its own `return` ends only that one and the outer
  // function can still write the JSON. The line break after the body keeps a closing // comment
  // from swallowing the wrapper. An undefined result becomes null, since JSON.stringify would
  // leave the member out, and an Error is written with String(), since as JSON it would be {}.
  const std::string wrapped =
      "try {\n"
      "  const value = await (async () => {\n" +
      body +
      "\n  })();\n"
      "  return JSON.stringify({ ok: true, value: value === undefined ? null : value });\n"
      "} catch (e) {\n"
      "  let error;\n"
      "  try { error = e instanceof Error ? String(e) : typeof e === 'string' ? e : JSON.stringify(e); }\n"
      "  catch (_) { error = String(e); }\n"
      "  return JSON.stringify({ ok: false, error });\n"
      "}";
  // Answered once: by the page, or when another document replaces it first.
  auto call = std::make_shared<Answer>(std::move(answer));
  // Answered calls leave an empty function behind; they are cleared out here, at the next call, so
  // that the list does not grow with each script.
  std::erase_if(window.page_calls, [](const auto& c) { return !*c; });
  // The list and the callback below share one Answer object, which lets end_page_calls take the
  // answer away from the callback.
  window.page_calls.push_back(call);
  webkit_web_view_call_async_javascript_function(
      window.view, wrapped.data(), static_cast<gssize>(wrapped.size()), arguments, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the heap copy made at the end of this call, so that it is freed on each way
        // out.
        std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(data));
        // Leaves an empty function in the shared object. Whichever comes first, this callback or
        // end_page_calls, gets the answer, and the other finds nothing to call.
        Answer answer = std::exchange(**held, nullptr);
        GError* failure = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &failure);
        // Already answered by end_page_calls: the result still has to be collected and released.
        if (!answer) {
          if (failure) g_error_free(failure);
          if (value) g_object_unref(value);
          return;
        }
        if (!value) {
          answer(error_answer(failure ? failure->message : "the script did not run"));
          if (failure) g_error_free(failure);
          return;
        }
        // The wrapper returns a string, so another type means that something else answered. The
        // null text then becomes a discarded value and ends in the error below.
        char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        g_object_unref(value);
        json reply = text ? json::parse(text, nullptr, false) : json(json::value_t::discarded);
        g_free(text);
        // The page's object already has the form {ok, value} or {ok, error}, so it is passed on
        // without being wrapped again.
        answer(reply.is_object() ? reply.dump(-1, ' ', false, json::error_handler_t::replace)
                                 : error_answer("the page answered something that is not JSON"));
      },
      new std::shared_ptr<Answer>(call));
}

void op_windows(GtkApp::Impl& impl, Answer answer) {
  json list = json::array();
  std::vector<Window*> windows;
  {
    // The pointers are copied so that the lock is not held during the GTK calls and the answer.
    std::lock_guard lock(impl.windows_mutex);
    for (auto& w : impl.windows) windows.push_back(w.get());
  }
  for (Window* w : windows) {
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    // The X window, so that a test can read what the X server has of it (0 when not realized).
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    json entry = {{"label", w->label},
                  {"xid", gdk ? x11_window_id(gdk) : 0ul},
                  {"visible", static_cast<bool>(gtk_widget_get_visible(w->window))},
                  {"x", x},
                  {"y", y},
                  {"width", width},
                  {"height", height},
                  {"layer", nullptr}};
    // What the layer shell was asked for, for a window that is a layer surface.
    if (auto layer = layer_state(GTK_WINDOW(w->window))) {
      // The names stand in the order of LayerState's arrays. A window anchored right and bottom
      // with margins {0, 20, 0, 40} gives the anchors ["right", "bottom"] and the margins right
      // 20, bottom 40, left and top 0.
      static constexpr const char* kEdges[4] = {"left", "right", "top", "bottom"};
      json anchors = json::array(), margins = json::object();
      for (int i = 0; i < 4; ++i) {
        if (layer->anchors[i]) anchors.push_back(kEdges[i]);
        margins[kEdges[i]] = layer->margins[i];
      }
      entry["layer"] = {{"layer", layer->layer},
                        {"anchors", anchors},
                        {"margins", margins},
                        {"keyboard", layer->keyboard},
                        {"exclusive_zone", layer->exclusive_zone}};
    }
    list.push_back(std::move(entry));
  }
  answer(ok_answer(list));
}

// The text is a function body, so a script must use `return` to give a value: "return 1 + 1;" is
// answered with {"ok":true,"value":2}.
void op_eval(GtkApp::Impl& impl, const json& request, Answer answer) {
  auto window = window_named(impl, request, "eval");
  if (!window) return answer(error_answer(window.error()));
  auto body = text_member(request, "eval", "body");
  if (!body) return answer(error_answer(body.error()));
  run_in_page(**window, *body, nullptr, std::move(answer));
}

void op_invoke(GtkApp::Impl& impl, const json& request, Answer answer) {
  auto window = window_named(impl, request, "invoke");
  if (!window) return answer(error_answer(window.error()));
  auto name = text_member(request, "invoke", "name");
  if (!name) return answer(error_answer(name.error()));
  auto args = request.find("args");
  // The arguments travel as JSON text and are parsed in the page, so any JSON value can be sent;
  // without the member the command gets null.
  const std::string args_text = args == request.end() ? "null" : args->dump();
  // Both values become named arguments of the async function, which the inner function sees.
  // Quotes or line breaks in them therefore need no escaping, as they would if pasted into the
  // script.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "command", g_variant_new_string(name->c_str()));
  g_variant_builder_add(&builder, "{sv}", "argsText", g_variant_new_string(args_text.c_str()));
  run_in_page(**window, "return await window.orvak.invoke(command, JSON.parse(argsText));",
              g_variant_builder_end(&builder), std::move(answer));
}

void op_snapshot(GtkApp::Impl& impl, const json& request, Answer answer) {
  auto window = window_named(impl, request, "snapshot");
  if (!window) return answer(error_answer(window.error()));
  auto path = text_member(request, "snapshot", "path");
  if (!path) return answer(error_answer(path.error()));
  // A relative path would be taken from the application's working directory, which need not be the
  // test's.
  if (!std::filesystem::path(*path).is_absolute()) return answer(error_answer("snapshot needs an absolute \"path\""));
  // What the callback needs after this function has returned. It is made on the heap, and the
  // callback takes it over.
  struct Shot {
    std::string path;
    Answer answer;
  };
  webkit_web_view_get_snapshot(
      (*window)->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Shot> shot(static_cast<Shot*>(data));
        GError* failure = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &failure);
        if (!surface) {
          shot->answer(error_answer(std::string("the snapshot failed: ") + (failure ? failure->message : "no image")));
          if (failure) g_error_free(failure);
          return;
        }
        // The size is read before the surface is released. The write status is a plain value and
        // can be tested afterwards.
        const cairo_status_t written = cairo_surface_write_to_png(surface, shot->path.c_str());
        const int width = cairo_image_surface_get_width(surface);
        const int height = cairo_image_surface_get_height(surface);
        cairo_surface_destroy(surface);
        if (written != CAIRO_STATUS_SUCCESS)
          return shot->answer(error_answer("cannot write " + shot->path + ": " + cairo_status_to_string(written)));
        shot->answer(ok_answer({{"path", shot->path}, {"width", width}, {"height", height}}));
      },
      new Shot{*path, std::move(answer)});
}

// Answers once the window's current load has finished.
void answer_when_loaded(Window& window, Answer answer) {
  // The functions in on_loaded run once: with true when a load finishes, with false when the web
  // process ends. The label is copied, so the error text does not depend on the window.
  window.on_loaded.push_back([label = window.label, answer = std::move(answer)](bool loaded) {
    answer(loaded ? ok_answer(nullptr) : error_answer("the page of window \"" + label + "\" stopped"));
  });
}

void op_init_script(GtkApp::Impl& impl, const json& request, Answer answer) {
  auto window = window_named(impl, request, "init_script");
  if (!window) return answer(error_answer(window.error()));
  auto js = text_member(request, "init_script", "js");
  if (!js) return answer(error_answer(js.error()));
  // After the bridge, which the window got first: the script may use window.orvak. The page
  // loads again so that the script runs at the start of a document.
  WebKitUserScript* script = webkit_user_script_new(js->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // The manager keeps its own reference to the script, so ours can go at once. The script stays
  // with the window and runs again in its later documents.
  webkit_user_content_manager_add_script((*window)->content, script);
  webkit_user_script_unref(script);
  // Queued before the reload is asked for, so that the answer is already waiting when that load
  // finishes.
  answer_when_loaded(**window, std::move(answer));
  webkit_web_view_reload((*window)->view);
}

void op_open_window(GtkApp::Impl& impl, const json& request, Answer answer) {
  auto label = text_member(request, "open_window", "label");
  if (!label) return answer(error_answer(label.error()));
  // Page, width and height keep the defaults of WindowConfig when the request leaves them out.
  shell::WindowConfig config;
  config.label = *label;
  config.title = *label;
  if (auto page = request.find("page"); page != request.end()) {
    if (!page->is_string()) return answer(error_answer("open_window needs \"page\" as text"));
    config.page = page->get<std::string>();
  }
  // A size and a page zoom, for a picture of a page at a given size in pixels.
  for (const auto& [key, field] : {std::pair{"width", &config.width}, std::pair{"height", &config.height}}) {
    if (auto size = request.find(key); size != request.end()) {
      // Negative numbers and fractions are not unsigned integers. The upper bound also keeps the
      // value well inside an int for the cast below.
      if (!size->is_number_unsigned() || size->get<std::uint64_t>() == 0 || size->get<std::uint64_t>() > 10000)
        return answer(error_answer(std::string("open_window needs \"") + key + "\" as a size in pixels"));
      *field = static_cast<int>(size->get<std::uint64_t>());
    }
  }
  double zoom = 1.0;
  if (auto given = request.find("zoom"); given != request.end()) {
    // Takes zooms above 0 and up to 10, so 0.5 and 10 pass and 0 and 10.5 do not.
    if (!given->is_number() || !(given->get<double>() > 0.0) || given->get<double>() > 10.0)
      return answer(error_answer("open_window needs \"zoom\" as a number above 0"));
    zoom = given->get<double>();
  }
  // The lookup on the next line relies on a successful create_window having entered the window
  // under this label.
  if (auto created = impl.create_window(config); !created) return answer(error_answer(created.error()));
  Window& window = *impl.find(*label);
  if (zoom != 1.0) webkit_web_view_set_zoom_level(window.view, zoom);
  answer_when_loaded(window, std::move(answer));
}

// Ends the web process of the window's page, as a crash would: the page stops and the shell
// takes it from there.
void op_end_web_process(GtkApp::Impl& impl, const json& request, Answer answer) {
  auto window = window_named(impl, request, "end_web_process");
  if (!window) return answer(error_answer(window.error()));
  // The answer goes out at once, without waiting for the page to load again. The end counts
  // towards the window's restart limit like a real crash, so ending it four times within a minute
  // leaves the page stopped.
  webkit_web_view_terminate_web_process((*window)->view);
  answer(ok_answer(nullptr));
}

// Picks the dialog that a scripted answer goes to. An order of 0 leaves a dialog out, and the
// highest order wins: with 3 and 5 open, the one with 5 is answered first, as a dialog opened from
// another one must be.
GtkWidget* newest_open_dialog() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* newest = nullptr;
  for (GList* l = all; l; l = l->next) {
    auto* widget = GTK_WIDGET(l->data);
    if (!GTK_IS_DIALOG(widget) || !gtk_widget_get_visible(widget) || dialog_order(widget) == 0) continue;
    if (!newest || dialog_order(widget) > dialog_order(newest)) newest = widget;
  }
  // Frees the list cells only; gtk_window_list_toplevels takes no references on the windows.
  g_list_free(all);
  return newest;
}

json describe_dialog(GtkWidget* dialog) {
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  json out = {{"title", title ? title : ""}};
  if (GTK_IS_FILE_CHOOSER(dialog)) {
    // An action other than saving or selecting a folder is reported as "open".
    switch (gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog))) {
      case GTK_FILE_CHOOSER_ACTION_SAVE: out["kind"] = "save"; break;
      case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER: out["kind"] = "folder"; break;
      default: out["kind"] = "open"; break;
    }
    return out;
  }
  // Also the kind of a dialog that is neither a file chooser nor a message dialog; such a dialog
  // gets no "text" member.
  out["kind"] = "message";
  if (GTK_IS_MESSAGE_DIALOG(dialog)) {
    gchar* text = nullptr;
    // g_object_get hands out a copy of the text, which has to be freed.
    g_object_get(dialog, "text", &text, nullptr);
    out["text"] = text ? text : "";
    g_free(text);
  }
  return out;
}

// "close" stands for GTK_RESPONSE_DELETE_EVENT, the response GTK gives when the user closes the
// dialog's window, not for a Close button. Names are compared exactly, so "OK" is unknown.
Result<int> response_id(const std::string& name) {
  struct Named {
    const char* name;
    int id;
  };
  static const Named kResponses[] = {{"ok", GTK_RESPONSE_OK},         {"cancel", GTK_RESPONSE_CANCEL},
                                     {"yes", GTK_RESPONSE_YES},       {"no", GTK_RESPONSE_NO},
                                     {"accept", GTK_RESPONSE_ACCEPT}, {"close", GTK_RESPONSE_DELETE_EVENT}};
  for (const auto& r : kResponses)
    if (name == r.name) return r.id;
  return fail("unknown dialog response \"" + name + "\" (ok, cancel, yes, no, accept, close)");
}

void op_answer_dialog(const json& request, Answer answer) {
  const auto response = request.find("response");
  const auto files = request.find("files");
  // The two sides are equal when both members are given or both are absent, so exactly one of them
  // passes.
  if ((response == request.end()) == (files == request.end()))
    return answer(error_answer("answer_dialog needs either \"response\" or \"files\""));
  GtkWidget* dialog = newest_open_dialog();
  if (!dialog) return answer(error_answer("no dialog is open"));
  // Taken before the response is sent, because a response handler may destroy the dialog.
  json described = describe_dialog(dialog);
  if (files != request.end()) {
    if (!GTK_IS_FILE_CHOOSER(dialog)) return answer(error_answer("the open dialog is not a file dialog"));
    if (!files->is_array()) return answer(error_answer("answer_dialog needs \"files\" as a list of paths"));
    std::vector<std::filesystem::path> chosen;
    for (const auto& f : *files) {
      if (!f.is_string()) return answer(error_answer("answer_dialog needs \"files\" as a list of paths"));
      chosen.emplace_back(f.get<std::string>());
    }
    const auto action = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog));
    const bool many = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog));
    // An empty list is refused by any file dialog. Two paths need a dialog that allows several,
    // and a save dialog takes one path even then.
    if (chosen.empty() || (chosen.size() > 1 && (!many || action == GTK_FILE_CHOOSER_ACTION_SAVE)))
      return answer(error_answer("this file dialog takes " + std::string(many ? "one or more files" : "exactly one file")));
    // The paths must be on the dialog before the response is sent: its handlers run inside
    // gtk_dialog_response and have to find them there.
    set_answered_files(dialog, std::move(chosen));
    gtk_dialog_response(GTK_DIALOG(dialog), kAnsweredWithFiles);
    return answer(ok_answer(described));
  }
  if (!response->is_string()) return answer(error_answer("answer_dialog needs \"response\" as text"));
  auto id = response_id(response->get<std::string>());
  if (!id) return answer(error_answer(id.error()));
  gtk_dialog_response(GTK_DIALOG(dialog), *id);
  answer(ok_answer(described));
}

// Holds or lets go a hold point.
void op_hold(const json& request, Answer answer) {
  auto name = text_member(request, "hold", "name");
  if (!name) return answer(error_answer(name.error()));
  auto held = request.find("held");
  // Only a JSON boolean will do; 1 or "true" is refused, so a mistyped request cannot let go of a
  // point by accident.
  if (held == request.end() || !held->is_boolean()) return answer(error_answer("hold needs \"held\" as true or false"));
  utils::set_hold_point(*name, held->get<bool>());
  answer(ok_answer(nullptr));
}

void run_op(GtkApp::Impl& impl, const json& request, Answer answer) {
  // The request handler in start_test_control has checked that "op" is there and is text. On a
  // const object, operator[] with a missing key would be undefined behaviour.
  const std::string op = request["op"].get<std::string>();
  if (op == "windows") return op_windows(impl, std::move(answer));
  if (op == "eval") return op_eval(impl, request, std::move(answer));
  if (op == "invoke") return op_invoke(impl, request, std::move(answer));
  if (op == "snapshot") return op_snapshot(impl, request, std::move(answer));
  if (op == "init_script") return op_init_script(impl, request, std::move(answer));
  if (op == "open_window") return op_open_window(impl, request, std::move(answer));
  if (op == "answer_dialog") return op_answer_dialog(request, std::move(answer));
  if (op == "hold") return op_hold(request, std::move(answer));
  if (op == "end_web_process") return op_end_web_process(impl, request, std::move(answer));
  answer(error_answer("unknown op \"" + op +
               "\" (windows, eval, invoke, snapshot, init_script, open_window, answer_dialog, hold, end_web_process)"));
}

}  // namespace

// Called when a new document is committed, since the scripts of the old one may never report back.
void end_page_calls(Window& window) {
  // The list is moved out first, so that an answer which starts another script adds to the fresh
  // list and not to the one being walked.
  auto calls = std::move(window.page_calls);
  window.page_calls.clear();
  for (auto& call : calls) {
    // Emptying the shared object tells the callback in run_in_page, should it still come, that it
    // has only to release its result. Calls already answered are empty and skipped.
    if (Answer answer = std::exchange(*call, nullptr))
      answer(error_answer("the page was replaced before the script answered"));
  }
}

void start_test_control(GtkApp::Impl& impl) {
  const char* path = std::getenv(kVariable);
  // Without the variable, or with an empty one, no socket is opened.
  if (!path || !*path) return;
  // Reads the request where its line arrives and posts the work to the main thread, since the
  // operations use GTK and WebKit. Malformed requests are answered without going there.
  auto handler = [&impl](std::string line, Answer answer) {
    json request = json::parse(line, nullptr, false);
    // Text that is not JSON gives a discarded value, which is not an object either, so one test
    // covers both.
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string())
      return answer(error_answer("a request is one JSON object with a text member \"op\""));
    impl.post([&impl, request = std::move(request), answer = std::move(answer)]() mutable {
      run_op(impl, request, std::move(answer));
    });
  };
  auto opened = ControlSocket::open(path, std::move(handler), error_answer("the shell is shutting down"));
  // A failure is logged and the application goes on without the channel.
  if (!opened) {
    log::error(kLogTarget, "The test control socket is not available: {}", opened.error());
    return;
  }
  // Kept in the shell object, because a local socket object would end with this function.
  impl.control = std::move(opened).value();
  log::warn(kLogTarget, "Test control socket open at {} ({} is set): programs of this user can drive the application",
            path, kVariable);
}

}  // namespace orvak::desktop_shell
