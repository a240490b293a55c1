// The resource folder in the layouts a user meets: the build tree (resources beside the
// program), an installed prefix (<prefix>/bin with <prefix>/share/orvak/resources), and the
// real resources this build ships: tray icons, the synthesised chimes and the VAD model.
#include <gtest/gtest.h>

#include <fstream>

#include "audio_feedback/feedback.h"
#include "audio_toolkit/vad/vad_factory.h"
#include "resource_dir/resource_dir.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using orvak::test::TempDir;
using orvak::test::touch;
using namespace orvak::resource_dir;

TEST(ResourceFolder, BesideTheProgramInABuildTree) {
  TempDir dir;
  touch(dir / "build/orvak");
  touch(dir / "build/resources/tray_idle.png");
  EXPECT_EQ(find_resource_root(dir / "build/orvak"), dir / "build");
  EXPECT_EQ(resolve_resource_for(dir / "build/orvak", "resources/tray_idle.png"), dir / "build/resources/tray_idle.png");
  // A missing file still resolves inside the resource folder; its reader reports the gap.
  EXPECT_EQ(resolve_resource_for(dir / "build/orvak", "resources/none.wav"), dir / "build/resources/none.wav");
}

TEST(ResourceFolder, UnderAnInstallationPrefix) {
  TempDir dir;
  touch(dir / "usr/bin/orvak");
  touch(dir / "usr/share/orvak/resources/models/silero_vad_v4.onnx");
  EXPECT_EQ(find_resource_root(dir / "usr/bin/orvak"), dir / "usr/share/orvak");
  EXPECT_EQ(resolve_resource_for(dir / "usr/bin/orvak", "resources/models/silero_vad_v4.onnx"),
            dir / "usr/share/orvak/resources/models/silero_vad_v4.onnx");
  EXPECT_EQ(candidate_roots(dir / "usr/bin/orvak"), (std::vector<fs::path>{dir / "usr/bin", dir / "usr/share/orvak"}));
}

TEST(ResourceFolder, EachFileFromTheFirstFolderThatHasIt) {
  TempDir dir;
  touch(dir / "usr/bin/orvak");
  touch(dir / "usr/bin/resources/tray_idle.png");
  touch(dir / "usr/share/orvak/resources/pop_start.wav");
  const fs::path exe = dir / "usr/bin/orvak";
  EXPECT_EQ(find_resource_root(exe), dir / "usr/bin");
  EXPECT_EQ(resolve_resource_for(exe, "resources/tray_idle.png"), dir / "usr/bin/resources/tray_idle.png");
  EXPECT_EQ(resolve_resource_for(exe, "resources/pop_start.wav"), dir / "usr/share/orvak/resources/pop_start.wav");
}

TEST(ResourceFolder, NoneWithoutAResourceFolder) {
  TempDir dir;
  touch(dir / "usr/bin/orvak");
  EXPECT_EQ(find_resource_root(dir / "usr/bin/orvak"), std::nullopt);
  EXPECT_EQ(resolve_resource_for(dir / "usr/bin/orvak", "resources/tray_idle.png"), std::nullopt);
}

TEST(ResourceFolder, NamesThatLeaveTheFolderAreRefused) {
  TempDir dir;
  touch(dir / "build/orvak");
  touch(dir / "build/resources/tray_idle.png");
  touch(dir / "secret.txt");
  for (const char* name : {"../secret.txt", "resources/../../secret.txt", "/etc/passwd", ""})
    EXPECT_EQ(resolve_resource_for(dir / "build/orvak", name), std::nullopt) << name;
}

// What this build ships, found from the built program the way it finds them itself.
TEST(ResourceFolder, ShipsTrayIconsChimesAndTheVoiceModel) {
  const fs::path exe = orvak::test::orvak_executable();
  ASSERT_EQ(find_resource_root(exe), exe.parent_path());
  auto resolve = [exe](std::string_view name) { return resolve_resource_for(exe, name); };
  for (const char* name : {"resources/tray_idle.png", "resources/tray_idle_dark.png",
                           "resources/models/silero_vad_v4.onnx"}) {
    auto path = resolve(name);
    ASSERT_TRUE(path) << name;
    EXPECT_TRUE(fs::is_regular_file(*path)) << *path;
  }
  orvak::audio_feedback::FeedbackEnv env;
  env.settings = [] { return orvak::audio_feedback::FeedbackSettings{}; };
  env.resolve_resource = resolve;
  using orvak::settings::SoundTheme;
  for (SoundTheme theme : {SoundTheme::marimba, SoundTheme::pop, SoundTheme::soft}) {
    for (bool stop : {false, true}) {
      auto path = orvak::audio_feedback::resolve_feedback_sound_path(env, theme, stop);
      ASSERT_TRUE(path);
      auto seconds = orvak::audio_feedback::wav_data_duration(*path);
      ASSERT_TRUE(seconds) << *path;
      EXPECT_GT(*seconds, 0.05) << *path;
      EXPECT_LT(*seconds, 1.0) << *path;
    }
  }
  // A test program has no resources beside it: the default resolver finds nothing there,
  // and the voice model falls back to the copy set-up made for this tree.
  EXPECT_EQ(resource_root(), std::nullopt);
  auto model = orvak::audio_toolkit::vad::resolve_vad_model_path();
  ASSERT_TRUE(model) << model.error();
  EXPECT_TRUE(fs::is_regular_file(*model)) << *model;
}
