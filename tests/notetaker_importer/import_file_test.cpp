// The file readers over tiny fixtures: subtitles (cues, voice tags, merging), text and
// Markdown transcripts (headings, speaker lines and headers, notes), JSON exports, and the
// clock and speaker rules they share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "notetaker/importer/import_file.h"
#include "tests/support/process.h"
#include "tests/support/scoped_locale.h"

using namespace orvak::notetaker::importer;
using orvak::notetaker::store::TranscriptSegment;

namespace {

std::string fixture(const std::string& name) {
  return (orvak::test::source_dir() / "tests/fixtures/import" / name).string();
}

ImportedNote parsed(const std::string& name) {
  auto note = parse_import_file(fixture(name));
  EXPECT_TRUE(note) << name << ": " << (note ? "" : note.error());
  return note ? *note : ImportedNote{};
}

void expect_segments(const std::vector<TranscriptSegment>& got, const std::vector<TranscriptSegment>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].speaker, want[i].speaker) << i;
    EXPECT_EQ(got[i].start_ms, want[i].start_ms) << i;
    EXPECT_EQ(got[i].end_ms, want[i].end_ms) << i;
    EXPECT_EQ(got[i].text, want[i].text) << i;
  }
}

TEST(ParseTimestamp, Table) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"00:01:02,500", 62500}, {"1:02", 62000},     {"1:00:00", 3600000}, {"0:05.5", 5500},
      {"  12:34 ", 754000},    {"90", std::nullopt}, {"1.5", std::nullopt}, {"a:bc", std::nullopt},
      {"0:05.x", std::nullopt}, {"75:99", 4599000}, {"0:01.123456", 1123}, {"0:01.25", 1250},
      {"1:2:3:4", std::nullopt}, {"-1:00", -60000},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_timestamp_ms(text), want) << text;
}

// Clocks beyond the 64-bit range saturate instead of overflowing.
TEST(ParseTimestamp, ClocksBeyondTheRangeSaturate) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::pair<const char*, std::int64_t> cases[] = {
      {"99999999999999999:00:00", kMax}, {"922337203685477580:00", kMax}, {"0:0:922337203685477580", kMax},
      {"-99999999999999999:00:00", kMin}, {"1000000:00:00", 3'600'000'000'000},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_timestamp_ms(text), want) << text;
}

TEST(NormalizeSpeaker, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {" **You** ", "me"}, {"MOI", "me"}, {"me", "me"}, {"Other", "them"}, {"them", "them"},
      {"*Dr. Smith*", "Dr. Smith"}, {"**Alice**", "Alice"}, {"Zoë", "Zoë"},
  };
  for (const auto& [label, want] : cases) EXPECT_EQ(normalize_speaker(label), want) << label;
}

TEST(ImportReaders, WebVttCuesVoiceTagsAndNamePrefixes) {
  auto note = parsed("cues.vtt");
  EXPECT_EQ(note.title, "cues");
  expect_segments(note.segments, {{"Alice", 1000, 3000, "Hi there again"}, {"me", 10000, 11000, "Sure"}});
  EXPECT_EQ(note.duration_ms, 11000);
  EXPECT_EQ(note.notes, std::nullopt);
}

TEST(ImportReaders, SrtMergesCuesCloserThanOneAndAHalfSeconds) {
  auto note = parsed("Meeting_Notes-2024.SRT");
  EXPECT_EQ(note.title, "Meeting Notes 2024");
  expect_segments(note.segments, {{"them", 1000, 4000, "Hello world"}, {"them", 5500, 6000, "again"}});
  EXPECT_EQ(note.duration_ms, 6000);
}

TEST(ImportReaders, MarkdownHeadingSpeakerLinesAndMarkedNotes) {
  auto note = parsed("weekly.md");
  EXPECT_EQ(note.title, "Weekly sync");
  expect_segments(note.segments,
                  {{"Alice", 0, 5000, "first"}, {"Bob", 5000, 10000, "second"}, {"Alice", 20000, 25000, "third"}});
  EXPECT_EQ(note.notes, "# Another heading\n- Alice: a bullet");
}

TEST(ImportReaders, FewerThanThreeLinesBecomeNotes) {
  auto remark = parsed("remark.txt");
  EXPECT_TRUE(remark.segments.empty());
  EXPECT_EQ(remark.notes, "Some remark\nAlice: hello");
  auto header = parsed("header.txt");
  EXPECT_TRUE(header.segments.empty());
  EXPECT_EQ(header.notes, "more text\nAlice: Hello");
  EXPECT_EQ(header.duration_ms, 0);
}

TEST(ImportReaders, JsonSegmentsTimesAndSpeakers) {
  auto note = parsed("segments.json");
  EXPECT_EQ(note.title, "segments");
  expect_segments(note.segments, {{"Bo", 1500, 6500, "hi"},
                                  {"me", 2500, 7500, "b"},
                                  {"them", 2500000, 2505000, "c"},
                                  {"them", 2500, 4000, "d"},
                                  {"them", 2000, 7000, "e"}});
  EXPECT_EQ(note.duration_ms, 2505000);
  auto notes_only = parsed("notes_only.json");
  EXPECT_EQ(notes_only.title, "");
  EXPECT_TRUE(notes_only.segments.empty());
  EXPECT_EQ(notes_only.notes, "Just notes");
}

// A JSON export read on a German or French desktop keeps the fractions of its times.
TEST(ImportReaders, JsonTimesKeepTheirFractionsUnderADecimalCommaLocale) {
  for (const char* name : orvak::test::kDecimalCommaLocales) {
    orvak::test::ScopedLocale locale(name);
    ORVAK_ASSERT_LOCALE(locale, name);
    auto note = parsed("segments.json");
    ASSERT_FALSE(note.segments.empty()) << name;
    EXPECT_EQ(note.segments[0].start_ms, 1500) << name;
    EXPECT_EQ(note.segments[0].end_ms, 6500) << name;
    EXPECT_EQ(note.duration_ms, 2505000) << name;
  }
}

TEST(ImportReaders, FailuresTheUserSees) {
  const std::pair<const char*, const char*> cases[] = {
      {"notes.docx", "Orvak can't read .docx files yet"},
      {"README", "Orvak can't read . files yet"},
      {"blank.json", "No transcript or notes found"},
  };
  for (const auto& [name, text] : cases) {
    auto note = parse_import_file(fixture(name));
    ASSERT_FALSE(note) << name;
    EXPECT_EQ(note.error(), text) << name;
  }
  EXPECT_FALSE(parse_import_file(fixture("missing.vtt")));
  auto empty_array = read_json_transcript("[]", "t");
  ASSERT_TRUE(empty_array);
  EXPECT_TRUE(empty_array->segments.empty());
  EXPECT_FALSE(read_json_transcript("{\"a\":", "t"));
}

// A line with a time far outside any recording is left out and counted, not the whole file:
// a file of only such lines then holds nothing. Times within the bound, epoch milliseconds and
// negative offsets included, are kept as they are.
TEST(ImportReaders, TimesOutOfRangeAreLeftOutAndCounted) {
  for (const char* name : {"huge_hours.srt", "huge_minutes.vtt", "huge_seconds.srt", "huge_float.json",
                           "huge_start.json", "huge_clock.json"}) {
    auto note = read_import_file(fixture(name));
    ASSERT_TRUE(note) << name;
    EXPECT_TRUE(note->segments.empty()) << name;
    EXPECT_EQ(note->skipped, (SkippedLines{.time_out_of_range = 1})) << name;
    auto whole = parse_import_file(fixture(name));
    ASSERT_FALSE(whole) << name;
    EXPECT_EQ(whole.error(), "No transcript or notes found") << name;
  }
  auto far = parsed("far_times.json");
  expect_segments(far.segments, {{"them", 1'700'000'000'000, 1'700'000'005'000, "a"},
                                 {"them", -3'600'000'000'000, 3'600'000'000'000, "b"}});
  EXPECT_EQ(far.duration_ms, 3'600'000'000'000);
  EXPECT_EQ(far.skipped, SkippedLines{});
}

// One bad cue or element costs only itself: the good lines around it are kept, and each left
// out is counted by its reason. A cue without words loses nothing and is not counted.
TEST(ImportReaders, BadLinesAreCountedAndTheRestKept) {
  struct Case {
    const char* name;
    std::vector<TranscriptSegment> segments;
    SkippedLines skipped;
  };
  const Case cases[] = {
      {"mixed.srt",
       {{"Alice", 1000, 2000, "Hello"}, {"Bob", 10'000, 12'000, "Goodbye"}},
       {.unreadable_time = 1, .time_out_of_range = 1}},
      {"mixed.json",
       {{"Ann", 1000, 6000, "first"}, {"Ben", 4000, 9000, "third"}},
       {.time_out_of_range = 2, .no_text = 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto note = parsed(c.name);
    expect_segments(note.segments, c.segments);
    EXPECT_EQ(note.skipped, c.skipped);
  }
  EXPECT_EQ(parsed("cues.vtt").skipped, SkippedLines{.unreadable_time = 1})
      << "the signature and NOTE blocks are no cues; the cue timed \"xx --> 00:00:12.000\" is counted";
}

// A cue whose times do not read whole, that ends before it starts, or that lost its timing line
// is left out and counted, in either subtitle format; WebVTT's own blocks and a lone cue number
// are no cues.
TEST(ImportReaders, BrokenCuesAreCountedNotStored) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<TranscriptSegment> segments;
    std::uint32_t unreadable;
  };
  const Case cases[] = {
      {"a time cut short", "WEBVTT\n\n00:00:05.000 --> 00:00:0a.000\nHello\n\n00:00:09.000 --> 00:00:10.000\nBye\n",
       {{"them", 9000, 10'000, "Bye"}}, 1},
      {"an end before the start", "WEBVTT\n\n00:00:05.000 --> 00:00:01.000\nHello\n", {}, 1},
      {"a start glued to a word", "1\nat00:00:05,000 --> 00:00:06,000\nHello\n", {}, 1},
      {"an srt cue with a broken arrow", "1\n00:00:01,000 --> 00:00:02,000\nHi\n\n2\n00:00:03,000 -> 00:00:04,000\nWorld\n",
       {{"them", 1000, 2000, "Hi"}}, 1},
      {"an srt cue without its timing line", "1\nHello there\n\n2\n00:00:03,000 --> 00:00:04,000\nWorld\n",
       {{"them", 3000, 4000, "World"}}, 1},
      {"webvtt blocks and a lone number", "WEBVTT - title\n\nSTYLE\n::cue { color: red }\n\nREGION\nid:r\n\n7\n\n"
       "00:00:01.000 --> 00:00:02.000 line:0\nOk\n",
       {{"them", 1000, 2000, "Ok"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto note = read_subtitles(c.text, "t");
    expect_segments(note.segments, c.segments);
    EXPECT_EQ(note.skipped, SkippedLines{.unreadable_time = c.unreadable});
  }
}

// A key given twice counts with its last value, as the writers of such files read it back.
TEST(ImportReaders, JsonKeyGivenTwiceTakesTheLastValue) {
  auto note = read_json_transcript(
      R"({"title":"first","title":"last","summary":"old","summary":"new",)"
      R"("segments":[{"text":"a","text":"b","speaker":"Ann","speaker":"Ben","start":1,"start":2,"end":3,"end":4}]})",
      "t");
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(note->title, "last");
  EXPECT_EQ(note->notes, "new");
  expect_segments(note->segments, {{"Ben", 2000, 4000, "b"}});
}

}  // namespace
