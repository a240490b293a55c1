// The program as a package installs it: `cmake --install` of this tree into a temporary
// prefix (DESTDIR), run from there in a mount namespace where the checkout and the build tree
// are covered by empty folders, so that any library, model, page or sound it still took from
// them fails the run. And the files the desktop reads, through the desktop's own validators.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/synthetic_models.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvak::test::ChildProcess;

// What the synthetic Parakeet model says for any input.
const char* kSentence =
    "Hello world. This is a test. Count one two three four five six seven eight nine ten eleven twelve!";

struct Outcome {
  int code;
  std::string out, err;
};

Outcome run(const fs::path& program, const std::vector<std::string>& args, const orvak::test::EnvOverrides& env,
        const fs::path& out_dir, std::chrono::seconds deadline = 60s) {
  fs::create_directories(out_dir);
  ChildProcess child(program, args, env, out_dir);
  auto code = child.wait(deadline);
  EXPECT_TRUE(code.has_value()) << program << " did not end";
  return {code.value_or(-1), child.out(), child.err()};
}

void write_wav(const fs::path& path, std::uint32_t frames) {
  auto put = [](std::string& b, std::uint32_t v, int bytes) { b.append(reinterpret_cast<const char*>(&v), bytes); };
  std::string data;
  for (std::uint32_t i = 0; i < frames; ++i) put(data, 328, 2);
  std::string b = "RIFF";
  put(b, static_cast<std::uint32_t>(36 + data.size()), 4);
  b += "WAVEfmt ";
  put(b, 16, 4);
  put(b, 1, 2);        // PCM
  put(b, 1, 2);        // mono
  put(b, 16000, 4);
  put(b, 32000, 4);
  put(b, 2, 2);
  put(b, 16, 2);
  b += "data";
  put(b, static_cast<std::uint32_t>(data.size()), 4);
  b += data;
  std::ofstream(path, std::ios::binary) << b;
}

// One installation for the suite: the tree's programs are sanitized and large, and each case
// only reads the prefix (the user's folders are each case's own).
class Installed : public ::testing::Test {
protected:
  static inline std::unique_ptr<orvak::test::TempDir> installed;
  static inline std::string install_failure;
  orvak::test::TempDir dir;

  static fs::path root() { return installed->path() / "root"; }
  static fs::path prefix() { return root() / "usr"; }
  fs::path data_dir() const { return dir.path() / "data" / "co.kalvorend.orvak"; }

  static void SetUpTestSuite() {
    installed = std::make_unique<orvak::test::TempDir>();
    auto r = run(ORVAK_CMAKE_COMMAND, {"--install", orvak::test::binary_dir().string(), "--prefix", "/usr"},
                 {{"DESTDIR", root().string()}}, installed->path() / "install", 120s);
    if (r.code != 0) install_failure = r.out + r.err;
  }
  static void TearDownTestSuite() { installed.reset(); }

  void SetUp() override {
    ASSERT_EQ(install_failure, "");
    // The checkout and the build tree are covered below: the prefix and the user's folders
    // must lie outside both.
    for (const fs::path& tree : {orvak::test::source_dir(), orvak::test::binary_dir()})
      for (const fs::path& mine : {dir.path(), installed->path()}) {
        auto rel = mine.lexically_relative(tree);
        ASSERT_TRUE(rel.empty() || *rel.begin() == "..") << mine << " lies in " << tree;
      }
  }

  // The installed program with the user's folders in the temporary folder and nothing of the
  // test run's own set-up that points at the build tree.
  Outcome run_installed(const std::vector<std::string>& args) {
    auto env = orvak::test::private_env(dir.path(), {{"DISPLAY", std::nullopt},
                                                     {"WAYLAND_DISPLAY", std::nullopt},
                                                     {"ORVAK_LOG", "info"},
                                                     {"ORVAK_SOURCE_DIR", std::nullopt},
                                                     {"ORVAK_BINARY_DIR", std::nullopt},
                                                     {"ORVAK_ONNXRUNTIME_LIB", std::nullopt},
                                                     {"ORVAK_TRANSCRIBE_LIBRARY", std::nullopt},
                                                     {"LD_LIBRARY_PATH", std::nullopt},
                                                     {"LD_PRELOAD", std::nullopt}});
    // A private mount namespace (a user namespace too when not root) in which an empty,
    // read-only folder covers the build tree and then the checkout, whichever holds the other.
    const std::string cover =
        "mount -t tmpfs -o ro,size=4k orvak-covered \"$1\" && mount -t tmpfs -o ro,size=4k orvak-covered \"$2\" "
        "&& shift 2 && exec \"$@\"";
    std::vector<std::string> argv;
    if (::geteuid() != 0) argv = {"-U", "-r"};
    for (const char* a : {"-m", "--propagation", "private", "/bin/sh", "-c"}) argv.push_back(a);
    argv.push_back(cover);
    argv.push_back("sh");
    argv.push_back(orvak::test::binary_dir().string());
    argv.push_back(orvak::test::source_dir().string());
    argv.push_back((prefix() / "bin" / "orvak").string());
    argv.insert(argv.end(), args.begin(), args.end());
    return run("/usr/bin/unshare", argv, env, dir.path() / "out");
  }
};

TEST_F(Installed, HoldsTheProgramItsLibrariesAndWhatTheDesktopReads) {
  std::vector<fs::path> expected = {
      "bin/orvak",
      "lib/orvak/liborvak-desktop.so",
      "lib/orvak/liborvak-headless.so",
      "lib/orvak/libtranscribe.so",
      "lib/orvak/libonnxruntime.so.1",
      "share/orvak/resources/tray_idle.png",
      "share/orvak/resources/pop_start.wav",
      "share/applications/co.kalvorend.orvak.desktop",
      "share/metainfo/co.kalvorend.orvak.metainfo.xml",
      "share/icons/hicolor/scalable/apps/co.kalvorend.orvak.svg",
  };
  std::istringstream sizes(ORVAK_APP_ICON_SIZES);
  for (std::string size; sizes >> size;)
    expected.push_back("share/icons/hicolor/" + size + "x" + size + "/apps/co.kalvorend.orvak.png");
  for (const auto& rel : expected) EXPECT_TRUE(fs::is_regular_file(prefix() / rel)) << rel;
  // What describes the installed program to the desktop is not one of the program's resources.
  EXPECT_FALSE(fs::exists(prefix() / "share/orvak/resources/desktop"));
}

TEST_F(Installed, ListsAndTranscribesWithNothingOfTheBuildTree) {
  orvak::test::install_synthetic_parakeet(data_dir() / "models");
  auto listed = run_installed({"--list-models"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out.rfind("Available models (✓ = installed):\n", 0), 0u) << listed.out;
  EXPECT_NE(listed.out.find("  ✓  parakeet-tdt-0.6b-v2 "), std::string::npos) << listed.out;

  const fs::path wav = dir.path() / "speech.wav";
  write_wav(wav, 32000);
  auto heard = run_installed({"--transcribe-file", wav.string(), "--model", "parakeet-tdt-0.6b-v2"});
  ASSERT_EQ(heard.code, 0) << heard.err;
  EXPECT_NE(heard.out.find(kSentence), std::string::npos) << heard.out;
  // ONNX Runtime came from the prefix, not from the checkout's set-up folder.
  EXPECT_NE(heard.err.find("loaded from " + (prefix() / "lib/orvak/libonnxruntime.so.1").string()), std::string::npos)
      << heard.err;
}

// The shipped desktop entry and metadata, through the validators the desktop's tools use.
TEST(DesktopFiles, Validate) {
  const fs::path entry = orvak::test::binary_dir() / "desktop/co.kalvorend.orvak.desktop";
  const fs::path metainfo = orvak::test::binary_dir() / "desktop/co.kalvorend.orvak.metainfo.xml";
  orvak::test::TempDir dir;
  struct Check {
    std::string program;
    std::vector<std::string> args;
  };
  for (const Check& check : {Check{"/usr/bin/desktop-file-validate", {entry.string()}},
                             Check{"/usr/bin/appstreamcli", {"validate", "--no-net", metainfo.string()}}}) {
    auto r = run(check.program, check.args, {}, dir.path() / fs::path(check.program).filename());
    EXPECT_EQ(r.code, 0) << check.program << "\n" << r.out << r.err;
    // desktop-file-validate passes with hints; an error or warning is a failure.
    EXPECT_EQ(r.out.find("error:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("warning:"), std::string::npos) << r.out;
  }
}

// The desktop entry's keys of one group ("Desktop Entry", "Desktop Action quit"): key → value.
std::map<std::string, std::string> entry_group(const fs::path& file, const std::string& group) {
  std::ifstream in(file);
  std::map<std::string, std::string> out;
  std::string line, current;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      current = line.substr(1, line.size() - 2);
      continue;
    }
    auto eq = line.find('=');
    if (current == group && eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every interface language's launcher texts and store texts come from its catalogue: a German
// application menu lists Orvak as German does, and Quit beside the launcher runs `orvak --quit`.
TEST(DesktopFiles, CarryEveryInterfaceLanguageFromItsCatalogue) {
  const fs::path entry = orvak::test::binary_dir() / "desktop/co.kalvorend.orvak.desktop";
  const std::string metainfo = read_all(orvak::test::binary_dir() / "desktop/co.kalvorend.orvak.metainfo.xml");
  const auto main_group = entry_group(entry, "Desktop Entry");
  const auto quit = entry_group(entry, "Desktop Action quit");
  EXPECT_EQ(main_group.at("Actions"), "quit;");
  EXPECT_EQ(quit.at("Exec"), "orvak --quit");

  const fs::path locales = orvak::test::source_dir() / "frontend/src/i18n/locales";
  int languages = 0;
  for (const auto& dir : fs::directory_iterator(locales)) {
    const std::string language = dir.path().filename();
    SCOPED_TRACE(language);
    auto catalogue = nlohmann::json::parse(read_all(dir.path() / "translation.json"));
    std::string locale = language == "zh" ? "zh_CN" : language == "zh-TW" ? "zh_TW" : language;
    std::string suffix = language == "en" ? "" : "[" + locale + "]";
    std::string lang = language == "en" ? "" : " xml:lang=\"" + locale + "\"";
    ++languages;
    const auto& texts = catalogue["desktopEntry"];
    EXPECT_EQ(main_group.at("GenericName" + suffix), texts["genericName"].get<std::string>());
    EXPECT_EQ(main_group.at("Comment" + suffix), texts["comment"].get<std::string>());
    EXPECT_EQ(main_group.at("Keywords" + suffix), texts["keywords"].get<std::string>());
    EXPECT_EQ(quit.at("Name" + suffix), catalogue["tray"]["quit"].get<std::string>());
    // The store texts hold no character that XML would escape.
    const auto& store = catalogue["appStream"];
    EXPECT_NE(metainfo.find("<summary" + lang + ">" + store["summary"].get<std::string>() + "</summary>"), std::string::npos);
    for (const char* p : {"description1", "description2", "description3"})
      EXPECT_NE(metainfo.find("<p" + lang + ">" + store[p].get<std::string>() + "</p>"), std::string::npos) << p;
  }
  EXPECT_EQ(languages, 26);
  EXPECT_EQ(main_group.at("GenericName[de]"), "Spracheingabe");
}

}  // namespace
