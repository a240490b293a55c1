#include <gtest/gtest.h>

#include <cstdlib>

#include "utils/env_flag.h"
#include "utils/text.h"

using orvak::utils::env_flag;
using orvak::utils::env_flag_value;

TEST(EnvFlag, Values) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {nullptr, false}, {"", false},       {"   ", false},     {"0", false},     {"No", false},
      {" OFF ", false}, {"FALSE\n", false}, {"\xC2\xA0off\xE2\x80\x83", false}, {"\xff", false},
      {"1", true},      {"true", true},     {"yes", true},     {"on", true},     {"enabled", true},
      {"00", true},     {"f", true},        {"n0", true},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(env_flag_value(value), expected) << (value ? value : "(unset)");
  }
}

TEST(EnvFlag, ReadsTheEnvironmentEachTime) {
  ::setenv("ORVAK_TEST_FLAG", "yes", 1);
  EXPECT_TRUE(env_flag("ORVAK_TEST_FLAG"));
  ::setenv("ORVAK_TEST_FLAG", "no", 1);
  EXPECT_FALSE(env_flag("ORVAK_TEST_FLAG"));
  ::unsetenv("ORVAK_TEST_FLAG");
  EXPECT_FALSE(env_flag("ORVAK_TEST_FLAG"));
}

TEST(EnvFlag, UpdaterLockKeepsItsFirstValue) {
  ::setenv("TILVO_DISABLE_UPDATER", "1", 1);
  EXPECT_TRUE(orvak::utils::updater_disabled_by_env());
  ::setenv("TILVO_DISABLE_UPDATER", "0", 1);
  EXPECT_TRUE(orvak::utils::updater_disabled_by_env());
}

TEST(Text, TrimAndValidate) {
  EXPECT_EQ(orvak::utils::trim_unicode_whitespace("\xE3\x80\x80 a b\t\xC2\x85"), "a b");
  EXPECT_EQ(orvak::utils::trim_unicode_whitespace("   "), "");
  EXPECT_TRUE(orvak::utils::is_valid_utf8("h\xC3\xA9"));
  EXPECT_FALSE(orvak::utils::is_valid_utf8("\xC0\x80"));      // overlong
  EXPECT_FALSE(orvak::utils::is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(orvak::utils::is_valid_utf8("\xE2\x80"));      // cut short
}
