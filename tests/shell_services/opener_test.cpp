// Only web, mail and phone links and existing folders are handed to the desktop's opener.
#include <gtest/gtest.h>

#include "shell_services/opener.h"
#include "tests/support/temp_dir.h"

using namespace orvak::shell_services;

TEST(Opener, SchemeTable) {
  struct Case {
    const char* url;
    bool allowed;
  };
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
