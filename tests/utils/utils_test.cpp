/*
 * Checks small helpers for environment flags, white space trimming, JSON quoting and UTF-8 against
 * literal bytes. Inputs are mostly written as hex escapes, so the expected results do not depend
 * on the encoding of the source. The flag tests change the process environment: one removes its
 * variable at the end, and the one for a value that is remembered runs in a process of its own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fresh_process.h"
#include "utils/env_flag.h"
#include "utils/text.h"
#include "utils/utf8.h"

using orvak::utils::env_flag;
using orvak::utils::env_flag_value;

TEST(EnvFlag, Values) {
  // Only an unset, blank or non-UTF-8 value and the words 0, no, off and false turn a flag off,
  // whatever their case and surrounding Unicode spaces. Other text turns it on, so "00" and "f"
  // count as true.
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
  // The first answer lasts for the life of the process: after reading "1", a later "0" changes
  // nothing. Asking in the shared test process would fix the answer for other tests too.
  ORVAK_IN_FRESH_PROCESS({
    ::setenv("TILVO_DISABLE_UPDATER", "1", 1);
    EXPECT_TRUE(orvak::utils::updater_disabled_by_env());
    ::setenv("TILVO_DISABLE_UPDATER", "0", 1);
    EXPECT_TRUE(orvak::utils::updater_disabled_by_env());
  });
}

TEST(Text, TrimAndValidate) {
  // U+3000 in front and a tab with U+0085 behind are removed, while the space between a and b
  // stays.
  EXPECT_EQ(orvak::utils::trim_unicode_whitespace("\xE3\x80\x80 a b\t\xC2\x85"), "a b");
  EXPECT_EQ(orvak::utils::trim_unicode_whitespace("   "), "");
  EXPECT_EQ(orvak::utils::trim_unicode_whitespace_end(" a\xE2\x80\xAF"), " a");
  EXPECT_EQ(orvak::utils::trim_unicode_whitespace_end("a\xE2\x80"), "a\xE2\x80");  // cut short: kept
  EXPECT_TRUE(orvak::utils::utf8::is_valid("h\xC3\xA9"));
  EXPECT_FALSE(orvak::utils::utf8::is_valid("\xC0\x80"));      // overlong
  EXPECT_FALSE(orvak::utils::utf8::is_valid("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(orvak::utils::utf8::is_valid("\xE2\x80"));      // cut short
  EXPECT_FALSE(orvak::utils::utf8::is_valid("\xF4\x90\x80\x80"));  // beyond U+10FFFF
}

// The settings file and the engine protocol both write their strings through this one form,
// so its bytes are pinned here.
TEST(Text, JsonQuotedEscapesControlsOnly) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x0b\x1a\x1f", 5), R"("\u0000\u0001\u000b\u001a\u001f")"},
      {"\x20\x7f", "\"\x20\x7f\""},                         // space and DEL stay as they are
      {"h\xC3\xA9 \xE2\x80\xA8", "\"h\xC3\xA9 \xE2\x80\xA8\""},  // UTF-8 untouched, U+2028 too
      {"\xC0\x80\xFF", "\"\xC0\x80\xFF\""},                   // bytes that are not UTF-8 pass through
  };
  for (const auto& c : cases) {
    // Starting from "x" shows that the quoted text is appended and earlier content is kept.
    std::string out = "x";
    orvak::utils::append_json_quoted(out, c.in);
    EXPECT_EQ(out, "x" + c.out) << c.out;
  }
}

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpartOnce) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xF0\x9F\x8E\x99", "\xC3\xA9\xF0\x9F\x8E\x99"},
      {"a\xE2\x82", "a" + r},                  // a cut-short sequence is one replacement
      {"\xE2\x82z", r + "z"},
      {"\x80\x80", r + r},                     // stray continuation bytes: one each
      {"\xC0\xAF", r + r},                     // never-valid lead byte
      {"\xED\xA0\x80", r + r + r},            // a surrogate's bytes cannot begin a sequence
      {"\xF0\x9F\x8Ex", r + "x"},
  };
  // A prefix that could still have become valid is replaced as a whole, so E2 82 before z gives
  // one mark. After ED only 80 to 9F may follow, so ED A0 80 breaks at once and gives three.
  for (const auto& c : cases) EXPECT_EQ(orvak::utils::utf8::lossy(c.in), c.out) << c.in;
  EXPECT_EQ(orvak::utils::utf8::from_c(nullptr), "");
}

TEST(Utf8, EncodeAndDecodeRoundTrip) {
  // One character for each UTF-8 length, from one byte to four.
  const std::u32string text = U"a\u00E9\u20AC\U0001F399";
  const std::string bytes = orvak::utils::utf8::encode(text);
  EXPECT_EQ(bytes, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\x99");
  EXPECT_EQ(orvak::utils::utf8::decode(bytes), text);
  // Unlike lossy, decode refuses the whole text when a byte is invalid.
  EXPECT_EQ(orvak::utils::utf8::decode("\xFF"), std::nullopt);
}
