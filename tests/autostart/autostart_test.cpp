// Launch at login: the XDG autostart entry is written, kept in step with the setting and
// removed; a switch that did not take effect is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "autostart/autostart.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "shortcut/settings_commands.h"
#include "tests/support/fresh_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace orvak::autostart;
using orvak::test::LogCapture;
using orvak::test::TempDir;

TEST(LaunchAtLogin, EnableWritesTheEntryAndDisableRemovesIt) {
  TempDir dir;
  orvak::shell::HeadlessApp app(dir / "data");
  auto service = std::make_shared<LaunchAtLogin>(dir / "config" / "autostart", "/opt/Orvak App/orvak");
  app.manage(service);
  LogCapture logs;

  apply_autostart_setting(app, true);
  ASSERT_TRUE(service->is_enabled());
  std::string text = orvak::test::read_file(service->entry_path());
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/Orvak App/orvak\"\n"), std::string::npos) << text;
  EXPECT_EQ(fs::status(service->entry_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  apply_autostart_setting(app, true);  // asked again: still one entry, no warning
  EXPECT_TRUE(service->is_enabled());

  apply_autostart_setting(app, false);
  EXPECT_FALSE(fs::exists(service->entry_path()));
  apply_autostart_setting(app, false);  // nothing to remove is not a failure
  EXPECT_EQ(logs.of("tilvo_app_lib::autostart").size(), 0u);
  EXPECT_EQ(fs::directory_iterator(dir / "config" / "autostart"), fs::directory_iterator());  // no temp file left
}

TEST(LaunchAtLogin, ExecQuotesWhatDesktopEntriesTreatSpecially) {
  struct Case {
    std::string path, exec;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/orvak", "Exec=\"/usr/bin/orvak\"\n"},
      {"/x/a\"b$c`d\\e", "Exec=\"/x/a\\\\\"b\\\\$c\\\\`d\\\\\\e\"\n"},
      {"/x/100%/orvak", "Exec=\"/x/100%%/orvak\"\n"},
  };
  for (const auto& c : cases) EXPECT_NE(desktop_entry(c.path).find(c.exec), std::string::npos) << desktop_entry(c.path);
}

TEST(LaunchAtLogin, FailureIsAWarningWithTheSettingValue) {
  TempDir dir;
  std::ofstream(dir / "not-a-folder") << "x";
  orvak::shell::HeadlessApp app(dir / "data");
  app.manage(std::make_shared<LaunchAtLogin>(dir / "not-a-folder" / "autostart", "/usr/bin/orvak"));
  LogCapture logs;
  apply_autostart_setting(app, true);
  auto records = logs.of("tilvo_app_lib::autostart");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, orvak::log::Level::warn);
  EXPECT_EQ(records[0].message.rfind("Failed to apply autostart setting (enabled=true): cannot create ", 0), 0u)
      << records[0].message;
}

TEST(LaunchAtLogin, AutostartFolderFollowsXdgConfigHome) {
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(user_autostart_dir(), fs::path("/tmp/cfg/autostart"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(user_autostart_dir(), fs::path("/home/u/.config/autostart"));
}

// The installed program, the one the PATH finds, is named as the menu's launcher names it; any
// other copy (a build tree, a portable folder, a program the PATH's `orvak` is not) by its path.
TEST(LaunchAtLogin, ExecNamesTheInstalledProgramByItsName) {
  TempDir dir;
  const fs::path installed = dir / "usr/bin/orvak";
  const fs::path clone = dir / "clone/build/orvak";
  const fs::path other = dir / "opt/bin/orvak";
  for (const fs::path& p : {installed, clone, other}) {
    orvak::test::write_file(p, "#!/bin/sh\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  orvak::test::write_file(dir / "plain/orvak", "not a program");  // not executable: skipped
  fs::create_directory_symlink(dir / "usr/bin", dir / "bin");      // a merged /bin
  const std::string usr_bin = (dir / "usr/bin").string();
  struct Case {
    fs::path exe;
    std::string search_path, exec;
  };
  // Built from named strings: GCC 12 at -O3 warns (falsely) about `"literal" + std::string&&`.
  const auto quoted = [](const fs::path& path) {
    std::string out = "\"";
    out += path.string();
    out += '"';
    return out;
  };
  const std::string opt_bin = (dir / "opt/bin").string();
  const std::vector<Case> cases = {
      {installed, "/nowhere:" + usr_bin, "orvak"},
      {installed, (dir / "bin").string(), "orvak"},
      {installed, (dir / "plain").string() + ":" + usr_bin, "orvak"},
      {installed, "usr/bin:" + opt_bin, quoted(installed)},  // relative entry skipped
      {installed, opt_bin + ":" + usr_bin, quoted(installed)},
      {clone, usr_bin, quoted(clone)},
      {installed, "", quoted(installed)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exec_command(c.exe, c.search_path), c.exec) << c.exe << " with PATH " << c.search_path;
    EXPECT_NE(desktop_entry(c.exe, c.search_path).find("\nExec=" + c.exec + "\n"), std::string::npos);
  }
}

TEST(LaunchAtLogin, EnableWritesTheInstalledProgramsName) {
  TempDir dir;
  const fs::path installed = dir / "usr/bin/orvak";
  orvak::test::write_file(installed, "#!/bin/sh\n");
  fs::permissions(installed, fs::perms::owner_all);
  orvak::test::ScopedEnv path({{"PATH", (dir / "usr/bin").string() + ":/usr/bin:/bin"}});
  LaunchAtLogin service(dir / "config" / "autostart", installed);
  ASSERT_EQ(service.enable(), std::nullopt);
  EXPECT_NE(orvak::test::read_file(service.entry_path()).find("\nExec=orvak\n"), std::string::npos);
}

// As the shell's follow-up does: the settings command asks the registered LaunchAtLogin.
struct ShellLikeFollowUps final : orvak::shortcut::SettingsFollowUps {
  explicit ShellLikeFollowUps(orvak::shell::AppHandle& app) : app(app) {}
  void apply_window_theme(orvak::settings::Theme) override {}
  std::optional<std::string> apply_autostart_setting(bool enabled) override {
    return orvak::autostart::apply_autostart_setting(app, enabled);
  }
  void update_overlay_position() override {}
  void set_overlay_enabled(bool) override {}
  void sync_tray() override {}
  void set_tray_visible(bool) override {}
  orvak::shell::AppHandle& app;
};

TEST(LaunchAtLogin, OnAFullConfigDiskTheSwitchIsRefusedAndStaysOff) {
  // A process of its own: the full disk's child is forked, and must not inherit a lock that a
  // thread of an earlier case held at that moment.
  ORVAK_IN_FRESH_PROCESS({
    TempDir dir;
    const fs::path disk = dir / "config";
    const int code = orvak::test::on_small_disk(disk, "64k", [&] {
      orvak::shell::HeadlessApp app(dir / "data");
      app.manage(std::make_shared<LaunchAtLogin>(disk / "autostart", "/usr/bin/orvak"));
      app.manage<orvak::shortcut::SettingsFollowUps>(std::make_shared<ShellLikeFollowUps>(app));
      if (!orvak::test::fill_disk(disk / "filler")) return 2;
      auto answer = orvak::shortcut::change_autostart_setting(app, true);
      if (answer) return 3;
      if (answer.error().find("No space left") == std::string::npos) return 4;
      if (fs::exists(disk / "autostart" / "co.kalvorend.orvak.desktop")) return 5;
      if (orvak::settings::get_settings(app).autostart_enabled) return 6;
      if (!app.events_named("settings-changed").empty()) return 7;
      // With room again the same switch takes effect.
      fs::remove(disk / "filler");
      if (!orvak::shortcut::change_autostart_setting(app, true)) return 8;
      if (!fs::exists(disk / "autostart" / "co.kalvorend.orvak.desktop")) return 9;
      if (!orvak::settings::get_settings(app).autostart_enabled) return 10;
      return 0;
    });
    if (code == orvak::test::kNoSmallDisk) GTEST_SKIP() << "no private mount namespace here to make a full disk";
    EXPECT_EQ(code, 0);
  });
}
