// Only web, mail and phone links and existing folders are handed to the desktop's opener.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/headless_app.h"
#include "shell_services/commands.h"
#include "shell_services/opener.h"
#include "tests/support/wait.h"
#include "tests/support/temp_dir.h"

using namespace orvak::shell_services;

// Checks which links and folders may be opened, from the bare scheme test up to the command that a
// page invokes. The scheme table is tried alone, then an Opener's refusals, and last the whole way
// from JSON arguments through the registered command to a started program. That program is a shell
// script that saves its two arguments to a file, so the test can read back exactly what was handed
// over.
TEST(Opener, SchemeTable) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // An accepted scheme is not enough by itself: https: and mailto: have nothing after the colon,
  // and http:/x has one slash where two are needed. Upper case in the scheme makes no difference.
  const std::vector<Case> cases = {
      {"https://example.org/a?b", true}, {"HTTP://example.org", true}, {"mailto:a@b.c", true},
      {"tel:+911234", true},            {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"https:", false},                {"http:/x", false},           {"-x", false},
      {"", false},                      {"orvak://app/", false},      {"mailto:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_scheme_allowed(c.url), c.allowed) << c.url;
}

TEST(Opener, RefusesWhatItMayNotOpen) {
  Opener opener;
  auto file = opener.open_url("file:///etc/passwd");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "only http, https, mailto and tel links can be opened");
  orvak::test::TempDir dir;
  EXPECT_FALSE(opener.open_folder((dir / "missing").string()));
  EXPECT_FALSE(opener.open_folder("relative/folder"));
}

// The pages' opener command hands web, mail and phone links to the desktop's opener (here a
// stand-in program that writes down what it got) and refuses everything else.
TEST(Opener, PageCommandOpensWebLinksOnly) {
  orvak::test::TempDir dir;
  const auto program = dir / "open-standin";
  const auto seen = dir / "seen.txt";
  {
    // The script writes seen.tmp and then renames it, because the wait below looks only for
    // seen.txt to exist: a rename within one folder shows the finished file at once, so
    // half-written text is never read. The block closes the stream before the program runs, as
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream script(program);
    script << "#!/bin/sh\nprintf '%s %s' \"$1\" \"$2\" > '" << (dir / "seen.tmp").string() << "'\nmv '"
           << (dir / "seen.tmp").string() << "' '" << seen.string() << "'\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  orvak::shell::HeadlessApp app(dir / "data");
  register_shell_commands(app);
  // No Opener is managed yet, so even a permitted link gets this answer. Managing one after the
  // commands were registered is enough for the later calls.
  EXPECT_EQ(app.invoke_command("shell_opener_open_url", R"({"url":"https://example.org/"})").json,
            R"("the opener is not available in this mode")");
  app.manage(std::make_shared<Opener>(program.string()));

  auto refused = app.invoke_command("shell_opener_open_url", R"({"url":"file:///etc/passwd"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("only http, https, mailto and tel links can be opened")");
  EXPECT_FALSE(app.invoke_command("shell_opener_open_url", "{}").ok);

  auto opened = app.invoke_command("shell_opener_open_url", R"({"url":"https://example.org/a?b=1"})");
  EXPECT_TRUE(opened.ok) << opened.json;
  // The command's answer is not taken to mean that the program has finished, hence the wait for
  // its file.
  ASSERT_TRUE(orvak::test::wait_until([&] { return std::filesystem::exists(seen); }));
  std::ifstream in(seen);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program gets the word open first and then the URL, unchanged down to its query.
  EXPECT_EQ(got, "open https://example.org/a?b=1");
}
