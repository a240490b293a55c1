// A meeting started without a title is named in the interface language, with that language's
// own date format, and the rest of the start is unchanged.
#include <gtest/gtest.h>

#include "notetaker/meeting_title.h"
#include "tests/notetaker/meeting_fixture.h"

using namespace orvak;
using namespace orvak::notetaker;
using orvak::notetaker::test::consenting;
using orvak::notetaker::test::NotetakerRig;

namespace {

// 14 March 2026, 09:15 UTC.
constexpr std::int64_t kMarch14 = 1'773'479'700'000;

struct TitleCase {
  const char* language;
  const char* title;
};

class DefaultMeetingTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(DefaultMeetingTitle, NamesTheMeetingInTheInterfaceLanguage) {
  EXPECT_EQ(default_meeting_title(GetParam().language, kMarch14, "UTC"), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, DefaultMeetingTitle,
    ::testing::Values(TitleCase{"en", "Meeting Mar 14, 09:15"}, TitleCase{"", "Meeting Mar 14, 09:15"},
                      TitleCase{"tlh", "Meeting Mar 14, 09:15"}, TitleCase{"fr", "Réunion 14 mars, 09:15"},
                      TitleCase{"fr_CA", "Réunion 14 mars, 09 h 15"}, TitleCase{"de", "Besprechung 14. März, 09:15"},
                      TitleCase{"es", "Reunión 14 mar, 9:15"}, TitleCase{"ja", "会議 3月14日 9:15"},
                      TitleCase{"zh-TW", "會議 3月14日 09:15"}, TitleCase{"zh_Hant_HK", "會議 3月14日 09:15"},
                      TitleCase{"zh", "会议 3月14日 09:15"}));

TEST(DefaultMeetingTitleZone, ShowsTheTimeInTheGivenZone) {
  EXPECT_EQ(default_meeting_title("en", kMarch14, "Asia/Tokyo"), "Meeting Mar 14, 18:15");
}

class UntitledMeeting : public ::testing::Test, public NotetakerRig {};

TEST_F(UntitledMeeting, StartedInFrenchIsNamedInFrench) {
  {
    std::lock_guard lock(app_settings_mutex);
    app_settings.app_language = "fr";
  }
  real_clock = false;
  now_ms = kMarch14;
  write_settings(consenting());
  auto n = make(services());
  ASSERT_NE(n, nullptr);
  auto id = n->start_meeting(std::nullopt, std::nullopt);
  ASSERT_TRUE(id) << id.error();
  const std::string title = n->status().title.value_or("");
  ASSERT_TRUE(n->stop_meeting());
  // The local zone is the machine's: the day and the time are not asserted.
  EXPECT_EQ(title.rfind("Réunion ", 0), 0u) << title;
  EXPECT_NE(title.find("mars"), std::string::npos) << title;
}

}  // namespace
