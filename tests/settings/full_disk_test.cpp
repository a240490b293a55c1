// Settings changed while the disk is full: answered as saved, so they stay pending, are written
// as soon as the disk has room, or at the end of the run at the latest (in the room the store
// holds back when there is none), the failure is logged once, and the main window hears that
// settings are not being saved until they are again.
#include <gtest/gtest.h>

#include "tests/settings/settings_fixture.h"
#include "tests/support/fresh_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/small_disk.h"
#include "tests/support/wait.h"

namespace orvak::settings::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<json> save_states(shell::HeadlessApp& app) {
  std::vector<json> out;
  for (const auto& e : app.events_named(kSaveStateEvent)) out.push_back(json::parse(e.payload_json));
  return out;
}

bool file_holds(const fs::path& path, const std::string& text) {
  std::error_code ec;
  return fs::exists(path, ec) && read_file(path).find(text) != std::string::npos;
}

struct FullDiskCase {
  const char* name;
  bool end_of_run;  // the room comes back only for the last save at the end
  bool still_full;  // the program ends before there is room
};

class SettingsOnAFullDisk : public testing::TestWithParam<FullDiskCase> {};

TEST_P(SettingsOnAFullDisk, AreKeptPendingAndWrittenOnceThereIsRoom) {
  const bool end_of_run = GetParam().end_of_run;
  const bool still_full = GetParam().still_full;
  // A process of its own: the full disk's child is forked, and the stores of earlier cases
  // still retry their saves on threads the child does not have; a store lock one of them held
  // at that moment would stay locked in the child for good, and its last save with it.
  ORVAK_IN_FRESH_PROCESS({
  orvak::test::TempDir dir;
  const fs::path disk = dir / "small";
  int code = orvak::test::on_small_disk(disk, "64k", [&] {
    orvak::test::LogCapture logs;
    shell::HeadlessApp app(disk / "data");
    report_store_saves(&app);
    const fs::path file = disk / "data" / "settings_store.json";
    AppSettings s = get_settings(app);
    // The room is held back just after the first save lands: the disk fills once both are there.
    const fs::path reserve = disk / "data" / ".settings_store.json.reserve";
    const auto reserved = [&] {
      std::error_code ec;
      return fs::exists(file) && fs::file_size(reserve, ec) >= 16384 && !ec;
    };
    if (!orvak::test::wait_until(reserved)) return 2;
    if (!orvak::test::fill_disk(disk / "filler")) return 3;

    s.selected_model = "changed-on-a-full-disk";
    write_settings(app, s);
    // Tried again while the disk stays full: each try tells the window, the log hears once.
    if (!orvak::test::wait_until([&] { return save_states(app).size() >= 2; }, 60s)) return 4;
    for (const auto& state : save_states(app))
      if (state != json{{"saved", false}, {"disk_full", true}, {"kept", true}}) return 5;
    if (logs.count("could not be saved") != 1) return 6;
    if (file_holds(file, "changed-on-a-full-disk")) return 7;
    if (get_settings(app).selected_model != "changed-on-a-full-disk") return 8;

    if (still_full) {
      save_all_stores();  // the end, with the disk as full as before: the room held back takes it
      if (!file_holds(file, "changed-on-a-full-disk")) return 13;
      if (!logs.contains("is saved in the room held back for it")) return 14;
      report_store_saves(nullptr);
      return 0;
    }
    fs::remove(disk / "filler");
    if (end_of_run) {
      save_all_stores();  // as the application does when it ends
      if (!file_holds(file, "changed-on-a-full-disk")) return 9;
    } else if (!orvak::test::wait_until([&] { return file_holds(file, "changed-on-a-full-disk"); }, 60s)) {
      return 10;
    }
    if (save_states(app).back() != json{{"saved", true}, {"disk_full", false}, {"kept", false}}) return 11;
    if (!logs.contains("is saved again")) return 12;
    report_store_saves(nullptr);
    return 0;
  });
  if (code == orvak::test::kNoSmallDisk) GTEST_SKIP() << "no private mount namespace here to make a full disk";
  EXPECT_EQ(code, 0);
  });
}

// Full before the store could hold any room back: the window hears that the changes would be
// lost at the end, and the end says so in the log.
TEST(SettingsOnADiskFullFromTheStart, AreSaidToBeLostIfTheProgramEndsFirst) {
  ORVAK_IN_FRESH_PROCESS({
  orvak::test::TempDir dir;
  const fs::path disk = dir / "small";
  int code = orvak::test::on_small_disk(disk, "64k", [&] {
    orvak::test::LogCapture logs;
    if (!orvak::test::fill_disk(disk / "filler")) return 2;
    shell::HeadlessApp app(disk / "data");
    report_store_saves(&app);
    AppSettings s = get_settings(app);
    s.selected_model = "changed-on-a-full-disk";
    write_settings(app, s);
    if (!orvak::test::wait_until([&] { return !save_states(app).empty(); }, 60s)) return 3;
    for (const auto& state : save_states(app))
      if (state != json{{"saved", false}, {"disk_full", true}, {"kept", false}}) return 4;
    save_all_stores();
    if (file_holds(disk / "data" / "settings_store.json", "changed-on-a-full-disk")) return 5;
    report_store_saves(nullptr);
    return 0;
  });
  if (code == orvak::test::kNoSmallDisk) GTEST_SKIP() << "no private mount namespace here to make a full disk";
  EXPECT_EQ(code, 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Room, SettingsOnAFullDisk,
                         testing::Values(FullDiskCase{"WhileRunning", false, false},
                                         FullDiskCase{"AtTheEnd", true, false},
                                         FullDiskCase{"EndingBeforeThereIsRoom", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvak::settings::test
