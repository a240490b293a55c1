// The GTK shell's own services under Xvfb: a window's frame theme as the window manager sees
// it (the X property on the real window), native message and file dialogs answered the way a
// user would, and a page's alert() and confirm() turned into native dialogs.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop_shell/gtk_app.h"
#include "desktop_shell/gtk_dialogs.h"
#include "tests/desktop_shell/give_up.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_property.h"

namespace fs = std::filesystem;
using namespace orvak::desktop_shell;
using orvak::shell::CommandResult;
using orvak::shell::WindowTheme;
using orvak::test::TempDir;

namespace {

// The frame-theme property of an X window, read by a separate client; none when unset.
std::optional<std::string> theme_variant(unsigned long xid) {
  return orvak::test::x11_window_property(xid, "_GTK_THEME_VARIANT");
}

// Polls on the main loop until a dialog is up, then answers it as the user would.
struct Answerer {
  std::function<bool(GtkWidget*)> answer;  // true when this widget was the dialog and got answered
  static gboolean tick(gpointer data) {
    auto* self = static_cast<Answerer*>(data);
    GList* all = gtk_window_list_toplevels();
    bool answered = false;
    for (GList* l = all; l && !answered; l = l->next)
      if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) answered = self->answer(GTK_WIDGET(l->data));
    g_list_free(all);
    return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }
  void start() { id = g_timeout_add(20, tick, this); }
  // The main context outlives the test: a poll still running must not reach a later one.
  ~Answerer() {
    if (id && g_main_context_find_source_by_id(nullptr, id)) g_source_remove(id);
  }
  guint id = 0;
};

std::string message_text(GtkWidget* dialog) {
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace

TEST(GtkShellServices, WindowThemeReachesTheFrame) {
  TempDir dir;
  auto created = GtkApp::create(dir / "data", {{"/index.html", {"text/html", "<p>theme</p>"}}}, {dir / "data", dir / "cache"});
  ASSERT_TRUE(created) << created.error();
  auto app = std::move(created).value();
  orvak::shell::WindowConfig config;
  config.label = "main";
  config.visible = false;
  auto checks = [&] {
    ASSERT_TRUE(app->create_window(config));
    const unsigned long xid = app->x_window_id("main");
    ASSERT_NE(xid, 0u);
    struct Case {
      WindowTheme theme;
      std::optional<std::string> variant;
    };
    // Xvfb's GTK has no dark preference, so "system" leaves the frame light.
    for (const Case& c : {Case{WindowTheme::dark, "dark"}, Case{WindowTheme::light, std::nullopt},
                          Case{WindowTheme::dark, "dark"}, Case{WindowTheme::system, std::nullopt}}) {
      EXPECT_TRUE(app->set_window_theme("main", c.theme));
      gdk_display_sync(gdk_display_get_default());
      EXPECT_EQ(theme_variant(xid), c.variant);
    }
    EXPECT_EQ(app->set_window_theme("nope", WindowTheme::dark).error(), "window \"nope\" not found");
  };
  orvak::test::GiveUp give_up(*app, 60);
  int code = app->run([&] {
    checks();
    app->quit(0);
  });
  EXPECT_EQ(code, 0);
}

TEST(GtkShellServices, DialogsAnswerWithTheUsersChoice) {
  TempDir dir;
  fs::create_directories(dir / "pick");
  std::ofstream(dir / "pick/take.wav") << "x";
  auto created = GtkApp::create(dir / "data", {}, {dir / "data", dir / "cache"});
  ASSERT_TRUE(created) << created.error();
  auto app = std::move(created).value();
  GtkDialogs dialogs(*app);

  // Each step answers one dialog; the worker thread asks them one after another.
  std::vector<std::string> seen;
  int step = 0;
  Answerer answerer{[&](GtkWidget* dialog) {
    const bool first = !g_object_get_data(G_OBJECT(dialog), "answered");
    g_object_set_data(G_OBJECT(dialog), "answered", dialog);
    if (GTK_IS_MESSAGE_DIALOG(dialog)) {
      if (!first) return false;  // answered; it is going away
      seen.push_back(message_text(dialog));
      const int responses[] = {GTK_RESPONSE_OK, GTK_RESPONSE_YES, GTK_RESPONSE_NO, GTK_RESPONSE_CANCEL};
      gtk_dialog_response(GTK_DIALOG(dialog), responses[std::min(step++, 3)]);
    } else if (GTK_IS_FILE_CHOOSER(dialog)) {
      // A file chooser loads its folder in the background and ignores an answer given before
      // that; like a user, the answerer clicks again until the dialog goes.
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      if (first) seen.push_back(gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE ? "save" : "open");
      if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_OPEN)
        gtk_file_chooser_select_filename(chooser, (dir / "pick/take.wav").c_str());
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    return false;  // keep polling for the next dialog
  }};

  struct Outcome {
    bool ask_yes = false, ask_no = true, confirm_cancel = true;
    std::optional<std::vector<fs::path>> opened;
    std::optional<fs::path> saved;
  } out;
  std::thread worker;
  orvak::test::GiveUp give_up(*app, 60);
  int code = app->run([&] {
    answerer.start();
    worker = std::thread([&] {
      dialogs.message("Orvak", "Saved.", orvak::shell_services::MessageKind::info);
      out.ask_yes = dialogs.ask("Orvak", "Delete it?", orvak::shell_services::MessageKind::warning);
      out.ask_no = dialogs.ask("Orvak", "Really?", orvak::shell_services::MessageKind::warning);
      out.confirm_cancel = dialogs.confirm("Orvak", "Go on?", orvak::shell_services::MessageKind::info);
      orvak::shell_services::OpenOptions open;
      open.title = "Pick a recording";
      open.default_path = dir / "pick";
      open.filters = {{"Audio", {"wav"}}};
      out.opened = dialogs.open(open);
      orvak::shell_services::SaveOptions save;
      save.default_path = dir / "pick/export.txt";
      out.saved = dialogs.save(save);
      app->quit(0);
    });
  });
  worker.join();
  ASSERT_EQ(code, 0) << "the dialogs did not all come up";
  EXPECT_EQ(seen, (std::vector<std::string>{"Saved.", "Delete it?", "Really?", "Go on?", "open", "save"}));
  EXPECT_TRUE(out.ask_yes);
  EXPECT_FALSE(out.ask_no);
  EXPECT_FALSE(out.confirm_cancel);
  ASSERT_TRUE(out.opened);
  EXPECT_EQ(*out.opened, std::vector<fs::path>{dir / "pick/take.wav"});
  EXPECT_EQ(out.saved, dir / "pick/export.txt");
}

TEST(GtkShellServices, PageAlertAndConfirmAreNativeDialogs) {
  TempDir dir;
  const char* page = R"HTML(<!doctype html><script>
    window.alert('Heads up');
    const yes = window.confirm('Proceed?');
    const no = window.confirm('Again?');
    orvak.invoke('report', { yes, no });
  </script>)HTML";
  auto created = GtkApp::create(dir / "data", {{"/index.html", {"text/html", page}}}, {dir / "data", dir / "cache"});
  ASSERT_TRUE(created) << created.error();
  auto app = std::move(created).value();
  std::vector<std::string> seen;
  Answerer answerer{[&](GtkWidget* dialog) {
    if (!GTK_IS_MESSAGE_DIALOG(dialog) || g_object_get_data(G_OBJECT(dialog), "answered")) return false;
    g_object_set_data(G_OBJECT(dialog), "answered", dialog);
    seen.push_back(message_text(dialog));
    gtk_dialog_response(GTK_DIALOG(dialog), seen.size() == 3 ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
    return false;
  }};
  nlohmann::json report;
  GtkApp* shell = app.get();
  app->register_command("report", [&](const std::string& args) {
    report = nlohmann::json::parse(args);
    shell->quit(0);
    return CommandResult::success("null");
  });
  orvak::test::GiveUp give_up(*app, 60);
  int code = app->run([&] {
    orvak::shell::WindowConfig config;
    config.label = "main";
    config.visible = true;
    ASSERT_TRUE(app->create_window(config));
    answerer.start();
  });
  ASSERT_EQ(code, 0) << "the page did not report back";
  EXPECT_EQ(seen, (std::vector<std::string>{"Heads up", "Proceed?", "Again?"}));
  EXPECT_EQ(report, nlohmann::json({{"yes", true}, {"no", false}}));
}
