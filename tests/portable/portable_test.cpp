/*
 * Checks how a folder's `portable` marker and `Data` folder decide portable mode, and where data,
 * logs and the Hugging Face home then go. Detection takes the folder as an argument, so its cases
 * run on temporary folders within the test process. The decision itself is kept once per process,
 * so the tests that make it run in fresh processes. Environment variables are set and not restored
 * here, so each test sets the ones it depends on.
 */
#include "portable/portable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/fresh_process.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using orvak::test::read_file;
using orvak::test::write_file;
using orvak::test::TempDir;

namespace {

// A folder in the marker's place makes reading fail even for root, which file permissions would
// not do.
enum class Marker { none, text, folder };

struct Case {
  const char* name;
  Marker marker;
  std::string marker_text;
  bool data_exists;
  bool portable;
  // Without a value the marker is not checked afterwards; it does not mean that the marker must be
  // gone.
  std::optional<std::string> marker_after;  // expected marker content afterwards
  bool upgrade_line;
};

// A marker that starts with the magic string, after optional blanks, is enough by itself and stays
// unchanged. Any other marker counts only if the data folder already exists, and a readable one is
// then rewritten to the magic string. A data folder without a marker is not portable.
TEST(PortableDetect, MarkerAndDataFolder) {
  const std::string magic = "Orvak Portable Mode";
  const std::vector<Case> cases = {
      {"magic with blanks", Marker::text, "  Orvak Portable Mode\r\n", false, true, "  Orvak Portable Mode\r\n", false},
      {"magic then more", Marker::text, "Orvak Portable Mode v2", true, true, "Orvak Portable Mode v2", false},
      {"other case, no data", Marker::text, "orvak portable mode", false, false, "orvak portable mode", false},
      {"other case, data", Marker::text, "orvak portable mode", true, true, magic, true},
      {"empty, no data", Marker::text, "", false, false, "", false},
      {"empty, data", Marker::text, "", true, true, magic, true},
      {"not UTF-8, data", Marker::text, "\xff\xfe", true, true, magic, true},
      {"data without marker", Marker::none, "", true, false, std::nullopt, false},
      {"nothing", Marker::none, "", false, false, std::nullopt, false},
      // An unreadable marker (here a folder) with a data folder: portable; the rewrite fails.
      {"unreadable, data", Marker::folder, "", true, true, std::nullopt, true},
      {"unreadable, no data", Marker::folder, "", false, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, since detection may rewrite the marker and create `Data`.
    TempDir dir;
    if (c.marker == Marker::text) write_file(dir / "portable", c.marker_text);
    if (c.marker == Marker::folder) fs::create_directory(dir / "portable");
    if (c.data_exists) fs::create_directory(dir / "Data");
    ::setenv("HF_HOME", "/user/hf", 1);

    testing::internal::CaptureStderr();
    auto result = orvak::portable::detect_in(dir.path());
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result.has_value(), c.portable);
    // The line is expected in the unreadable case too, where the rewrite fails, so it announces
    // the attempt and not its success.
    EXPECT_EQ(err.find("[portable] upgrading legacy empty marker to magic string\n") != std::string::npos,
              c.upgrade_line);
    if (c.marker_after) {
      EXPECT_EQ(read_file(dir / "portable"), *c.marker_after);
    }
    if (c.portable) {
      EXPECT_EQ(*result, dir / "Data");
      // In the "magic with blanks" case the folder did not exist before, so detection must have
      // created it.
      EXPECT_TRUE(fs::is_directory(dir / "Data"));
      // The value set before the call is replaced, so the user's own Hugging Face folder is not
      // used in portable mode.
      EXPECT_STREQ(std::getenv("HF_HOME"), (dir / "Data" / "huggingface").c_str());
      EXPECT_NE(err.find("[portable] data dir: " + (dir / "Data").string() + "\n"), std::string::npos);
      EXPECT_NE(err.find("[portable] Hugging Face home: "), std::string::npos);
      EXPECT_FALSE(fs::exists(dir / "Data" / "huggingface"));  // only the data folder is made
    } else {
      EXPECT_EQ(err.find("data dir"), std::string::npos);
      EXPECT_STREQ(std::getenv("HF_HOME"), "/user/hf");
      // A refusal leaves the disk as it was: `Data` is neither created nor removed.
      EXPECT_EQ(fs::exists(dir / "Data"), c.data_exists);
    }
  }
}

TEST(PortableDetect, DataFolderThatCannotBeCreatedMeansNotPortable) {
  TempDir dir;
  write_file(dir / "portable", "Orvak Portable Mode");
  // A file where the parent of the data folder should be makes creation fail, also for root.
  write_file(dir / "blocker", "");
  ::setenv("HF_HOME", "/user/hf", 1);
  testing::internal::CaptureStderr();
  auto result = orvak::portable::detect_in(dir / "blocker");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(result);
  EXPECT_EQ(err, "");
  EXPECT_STREQ(std::getenv("HF_HOME"), "/user/hf");
}

// The cell is decided once per process, so each case runs in a fresh one.
TEST(PortableCell, UndecidedReadsAsAbsentAndInitDecidesOnce) {
  // HF_HOME differs between the two init calls, so "/first" at the end shows that the second call
  // changed nothing. A decision of "not portable" is just as final, as the later set has no
  // effect.
  ORVAK_IN_FRESH_PROCESS({
    EXPECT_FALSE(orvak::portable::portable_data_dir());
    EXPECT_FALSE(orvak::portable::is_portable());
    ::setenv("HF_HOME", "/first", 1);
    orvak::portable::init();  // the test program has no marker beside it
    ::setenv("HF_HOME", "/second", 1);
    orvak::portable::init();
    EXPECT_EQ(orvak::portable::original_hf_home(), "/first");
    orvak::portable::set_portable_data_dir("/elsewhere");  // already decided: ignored
    EXPECT_FALSE(orvak::portable::portable_data_dir());
  });
}

TEST(PortableCell, SetDecidesTheFolders) {
  // Setting the folder before init makes the decision, and the logs then go inside the data folder
  // instead of the user's state folder.
  ORVAK_IN_FRESH_PROCESS({
    EXPECT_TRUE(orvak::portable::set_portable_data_dir("/opt/orvak/Data"));
    EXPECT_EQ(orvak::portable::app_data_dir(), fs::path("/opt/orvak/Data"));
    EXPECT_EQ(orvak::portable::log_dir(), fs::path("/opt/orvak/Data/logs"));
    EXPECT_TRUE(orvak::portable::is_portable());
  });
}

// Expects that no portable folder was set in this process, as app_data_dir and log_dir would then
// return that one.
TEST(UserFolders, FollowXdgWithHomeDefaults) {
  ::setenv("HOME", "/home/u", 1);
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("XDG_STATE_HOME", "relative/ignored", 1);
  EXPECT_EQ(orvak::portable::user_data_dir(), fs::path("/home/u/.local/share/co.kalvorend.orvak"));
  // The XDG rules accept absolute paths only, so the relative value is passed over and the default
  // under HOME is used.
  EXPECT_EQ(orvak::portable::user_log_dir(), fs::path("/home/u/.local/state/co.kalvorend.orvak/logs"));
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  ::setenv("XDG_STATE_HOME", "/x/state", 1);
  // Without a portable folder these two follow the user folders, and they pick up the variables
  // changed just above.
  EXPECT_EQ(orvak::portable::app_data_dir(), fs::path("/x/data/co.kalvorend.orvak"));
  EXPECT_EQ(orvak::portable::log_dir(), fs::path("/x/state/co.kalvorend.orvak/logs"));
}

}  // namespace
