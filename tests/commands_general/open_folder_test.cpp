// Opening the data, recordings and log folders goes through a real `gio open`, which starts the
// desktop's default handler for folders: here a recording script that the test's own XDG
// folders name as that handler.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "commands/general/general.h"
#include "tests/commands_general/fixture.h"
#include "tests/support/wait.h"

namespace orvak::commands::general::test {
namespace {

// Three files make the redirect work: a script that records its argument, a desktop entry that
// runs this script, and a default list that ties folders to the entry. They lie in the XDG data
// and config folders the base fixture has already set.
class OpenFolder : public GeneralFixture {
protected:
  void SetUp() override {
    // The script appends, one line per start, so the list keeps the order of the openings and a
    // new one shows as a longer list.
    const fs::path script = dir / "record-open.sh";
    orvak::test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_list().string() + "'\n");
    // The desktop entry runs the script as a program, which needs the execute permission.
    fs::permissions(script, fs::perms::owner_all);
    // In a desktop entry %f stands for a single local path, so the script receives the folder as a
    // plain path in $1 and not as a URL.
    orvak::test::write_file(dir / "data" / "applications" / "orvak-test-folder-recorder.desktop",
                            "[Desktop Entry]\nType=Application\nName=Folder recorder\nExec=" + script.string() +
                                " %f\nMimeType=inode/directory;\n");
    orvak::test::write_file(dir / "config" / "mimeapps.list",
                            "[Default Applications]\ninode/directory=orvak-test-folder-recorder.desktop\n");
  }
  fs::path opened_list() const { return dir / "opened.txt"; }
  // Before the first handler has run there is no opened.txt; callers count on an empty list then.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::istringstream in(orvak::test::read_file(opened_list()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The folder the handler was started with, once it has been.
  std::string next_opened() {
    const size_t before = opened().size();
    EXPECT_TRUE(orvak::test::wait_until([&] { return opened().size() > before; }, std::chrono::seconds(20)));
    auto lines = opened();
    // After a timeout this gives an empty string, so the caller's comparison fails instead of
    // reading past the end.
    return lines.size() > before ? lines[before] : std::string();
  }
};

TEST_F(OpenFolder, EachFolderReachesTheDefaultHandler) {
  const fs::path data = app.app_data_dir();
  // The folders are made first because the open commands refuse a missing one.
  fs::create_directories(data / "recordings");
  fs::create_directories(log_folder());
  ASSERT_TRUE(open_app_data_dir(app));
  // canonical() resolves symbolic links, so the comparison holds even when the temporary folder is
  // reached through one.
  EXPECT_EQ(next_opened(), fs::canonical(data).string());
  ASSERT_TRUE(open_recordings_folder(app));
  EXPECT_EQ(next_opened(), fs::canonical(data / "recordings").string());
  ASSERT_TRUE(open_log_dir(app));
  EXPECT_EQ(next_opened(), fs::canonical(log_folder()).string());
}

TEST_F(OpenFolder, AMissingFolderIsNotCreatedAndAnswersTheOpenersReason) {
  const fs::path recordings = app.app_data_dir() / "recordings";
  auto missing = open_recordings_folder(app);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to open recordings folder: not an existing folder: " + recordings.string());
  // The refused command must not create the folder in order to open it.
  EXPECT_FALSE(fs::exists(recordings));
  auto no_logs = open_log_dir(app);
  ASSERT_FALSE(no_logs);
  EXPECT_EQ(no_logs.error(), "Failed to open log directory: not an existing folder: " + log_folder().string());

  // The base fixture registers an opener with its own application only. This one has none, and its
  // folder exists, so the missing opener is the one reason left to fail.
  shell::HeadlessApp bare(dir / "bare");
  fs::create_directories(dir / "bare");
  EXPECT_EQ(open_app_data_dir(bare).error(), "Failed to open app data directory: this shell has no opener");
  EXPECT_TRUE(opened().empty());  // an error answer means no handler was started
}

}  // namespace
}  // namespace orvak::commands::general::test
