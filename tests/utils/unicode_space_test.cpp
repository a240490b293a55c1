#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include "utils/text.h"
#include "utils/unicode_text/unicode.h"

namespace {

// The one white-space table of the tree agrees with ICU's White_Space property everywhere.
TEST(UnicodeSpace, MatchesTheWhiteSpacePropertyForEveryCodePoint) {
  int spaces = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const bool icu = u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
    ASSERT_EQ(orvak::utils::is_unicode_space(cp), icu) << std::hex << static_cast<unsigned>(cp);
    spaces += icu ? 1 : 0;
  }
  EXPECT_EQ(spaces, 25);
}

TEST(UnicodeSpace, SplitUsesTheSameTable) {
  auto words = orvak::utils::unicode_text::split_white_space("\xE3\x80\x80" "a\xC2\xA0" "b\xE2\x80\x8B" "c ");
  ASSERT_EQ(words.size(), 2u);  // U+200B is no white space
  EXPECT_EQ(words[0], "a");
  EXPECT_EQ(words[1], "b\xE2\x80\x8B" "c");
}

}  // namespace
