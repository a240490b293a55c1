// The dictation statistics: word counts, recording durations, the pace, the streak, local days
// and local midnight in zones whose clocks skip or repeat it.
#include <ctime>

#include "audio_toolkit/audio/wav.h"
#include "managers/dictation_stats/dictation_stats.h"
#include "tests/managers_history/fixture.h"
#include "tests/support/private_env.h"

namespace orvak::test {
namespace {

namespace stats = managers::dictation_stats;
using HistoryStats = HistoryFixture;

// Chinese characters and kana count one word each, so "hello" followed by two of them gives 1 + 2
// = 3, while a run of Cyrillic or Hangul is one word up to the next space. The ideographic and the
// no-break space also separate words, and punctuation alone counts as nothing.
TEST(DictationStats, WordCounts) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"hello world", 2},
      {"\u4f60\u597d\u4e16\u754c", 4},
      {"hello\u4e16\u754c", 3},
      {"!!! ...", 0},
      {"-", 0},
      {"3.14", 1},
      {"well-known", 1},
      {"  \t\n ", 0},
      {"\u3053\u3093\u306b\u3061\u306f", 5},
      {"\u041f\u0440\u0438\u0432\u0435\u0442 \uc548\ub155", 2},
      {"a\u3000b\u00a0c", 3},
      {"", 0},
  };
  for (const auto& [text, n] : cases) EXPECT_EQ(stats::dictation_word_count(text), n) << text;
}

// The pace is words * 60000 / milliseconds. One word in 1600 ms is 37.5 and must give 38. Without
// words, or below one second of audio, there is no pace at all, which differs from a pace of zero.
TEST(DictationStats, PaceRoundsHalvesAwayFromZero) {
  EXPECT_EQ(stats::words_per_minute(0, 60000), std::nullopt);
  EXPECT_EQ(stats::words_per_minute(5, 999), std::nullopt);
  EXPECT_EQ(stats::words_per_minute(1, 1000), 60);
  EXPECT_EQ(stats::words_per_minute(150, 60000), 150);
  EXPECT_EQ(stats::words_per_minute(5, 2000), 150);
  EXPECT_EQ(stats::words_per_minute(1, 1600), 38);
}

TEST(DictationStats, Streaks) {
  // parse_day turns a date into a running day number, so neighbouring days differ by one even
  // across the leap day.
  const std::int64_t today = *stats::parse_day("2024-03-01");
  EXPECT_EQ(today - 1, *stats::parse_day("2024-02-29"));
  EXPECT_EQ(stats::day_streak({today, today - 1, today - 2}, today), 3);
  // A day without dictation yet does not break the streak: counting may start from yesterday. In
  // the next case the latest day is two days back, so the result is 0.
  EXPECT_EQ(stats::day_streak({today - 1, today - 2}, today), 2);
  EXPECT_EQ(stats::day_streak({today - 2, today - 3}, today), 0);
  EXPECT_EQ(stats::day_streak({}, today), 0);
  for (const char* bad : {"2023-02-29", "2024-13-01", "yesterday", "2024-1-", "", "2024-01-01x"})
    EXPECT_EQ(stats::parse_day(bad), std::nullopt) << bad;
}

// The sample count covers all channels together: 96000 samples in stereo are 48000 frames, which
// at 16000 per second last 3000 ms. Ten samples last 0.625 ms, and the fraction is dropped.
TEST(DictationStats, DurationsComeFromTheHeader) {
  TempDir dir;
  const struct {
    std::uint16_t channels;
    std::size_t samples;
    std::uint64_t ms;
  } cases[] = {{1, 48000, 3000}, {2, 96000, 3000}, {1, 10, 0}};
  for (const auto& c : cases) {
    auto p = write_file(dir / "a.wav",
                        wav_bytes(16000, c.channels, 16, false, pcm16(std::vector<std::int16_t>(c.samples, 7))));
    EXPECT_EQ(stats::recording_duration_ms(p), c.ms);
  }
  // A missing or unreadable recording yields zero, not an error, so a caller can't tell it from a
  // very short one.
  EXPECT_EQ(stats::recording_duration_ms(dir / "missing.wav"), 0u);
  EXPECT_EQ(stats::recording_duration_ms(write_file(dir / "t.wav", "not audio")), 0u);
}

TEST(DictationStats, MidnightInZonesThatSkipOrRepeatIt) {
  {
    Zone z("America/Havana");  // 2019-11-03: 01:00 daylight goes back to 00:00 standard
    // The argument is noon on the day of the change. Midnight occurs twice, at 1572753600 and an
    // hour later, and the earlier one is expected, so that the repeated hour still belongs to the
    // day.
    EXPECT_EQ(stats::local_midnight(1572800400), 1572753600);
    EXPECT_EQ(*stats::local_day(1572753600), "2019-11-03");
  }
  {
    Zone z("America/Sao_Paulo");  // 2018-11-04: 00:00 jumps to 01:00
    // This day has no 00:00, so the expected value is the fallback of exactly 24 hours before the
    // argument, not the first moment of the day at 01:00.
    EXPECT_EQ(stats::local_midnight(1541340000), 1541340000 - 86400);
    EXPECT_EQ(*stats::local_day(1541300340), "2018-11-03");  // 23:59 the evening before
  }
  {
    Zone z("UTC");
    EXPECT_EQ(stats::local_midnight(1700000000), 1699920000);
  }
}

TEST_F(HistoryStats, RecordingCountsWordsAndTimeByLocalDay) {
  Zone z("UTC");
  auto history = started();
  ASSERT_TRUE(history);
  write_recording("a.wav", 32000);
  auto db = open_db();
  history->record_dictation_stats(db, 1699919940, "late night words", "a.wav");  // 23:59 on the 13th
  history->record_dictation_stats(db, 1699920060, "early", "missing.wav");       // 00:01 on the 14th
  history->record_dictation_stats(db, 1699920070, "two more", "a.wav");
  history->record_dictation_stats(db, 1699920080, "  ... ", "a.wav");  // no words: not counted at all
  // A name that leads out of the recordings folder still counts its word but adds no time, just
  // like the missing file above. The 14th therefore has 1 + 2 + 1 = 4 words, of which just the 2
  // from a.wav are timed.
  history->record_dictation_stats(db, 1699920090, "outside", "../a.wav");
  EXPECT_EQ(*db.query_integer("SELECT COUNT(*) FROM dictation_days"), 2);
  EXPECT_EQ(*db.query_integer("SELECT dictations FROM dictation_days WHERE day = '2023-11-13'"), 1);
  EXPECT_EQ(*db.query_integer("SELECT dictations FROM dictation_days WHERE day = '2023-11-14'"), 3);
  EXPECT_EQ(*db.query_integer("SELECT words FROM dictation_days WHERE day = '2023-11-14'"), 4);
  EXPECT_EQ(*db.query_integer("SELECT timed_words FROM dictation_days WHERE day = '2023-11-14'"), 2);
  EXPECT_EQ(*db.query_integer("SELECT duration_ms FROM dictation_days WHERE day = '2023-11-14'"), 2000);
}

TEST_F(HistoryStats, StatsOfAnEmptyDatabaseAndAfterDeletions) {
  auto history = started();
  ASSERT_TRUE(history);
  auto empty = history->get_dictation_stats();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(managers::history::to_json(*empty),
            R"({"total_words":0,"words_per_minute":null,"day_streak":0,"today":[],"first_name":null})");

  const auto now = now_seconds();
  const auto today = *stats::local_day(now);
  const auto yesterday = *stats::local_day(now - 86400);
  auto db = open_db();
  // The pace must come from the timed words, 40 * 60000 / 16000 = 150, and not from the 100 words
  // of the day. The row whose day is no date must be left out everywhere, so the total is 100 + 5
  // = 105.
  ASSERT_TRUE(db.run("INSERT INTO dictation_days VALUES (?1, 2, 100, 40, 16000), (?2, 1, 5, 0, 0), ('bad', 1, 7, 7, 7)",
                     {today, yesterday}));
  const auto midnight = stats::local_midnight(now);
  // The start of the day is inclusive: this row belongs to today, while the one half an hour
  // earlier does not. The list runs from newest to oldest.
  const auto at_midnight = insert_row("m.wav", midnight, "");
  insert_row("before.wav", midnight - 1800, "x");
  const auto newest = insert_row("n.wav", now, "x");
  auto s = history->get_dictation_stats();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->total_words, 105);
  EXPECT_EQ(s->words_per_minute, 150);
  EXPECT_EQ(s->day_streak, 2);
  ASSERT_EQ(s->today.size(), 2u);
  EXPECT_EQ(s->today[0].id, newest);
  EXPECT_EQ(s->today[1].id, at_midnight);

  // Totals and streak live in dictation_days, apart from the history rows, so clearing the history
  // empties today's list and nothing else.
  ASSERT_TRUE(db.exec("DELETE FROM transcription_history"));
  auto after = history->get_dictation_stats();
  EXPECT_EQ(after->total_words, 105);
  EXPECT_EQ(after->day_streak, 2);
  EXPECT_TRUE(after->today.empty());
}

TEST(WavSamples, IntegerFormatsAreReadAndOthersRefused) {
  TempDir dir;
  auto mono = audio_toolkit::audio::read_wav_samples(write_file(dir / "m.wav", wav_bytes(16000, 1, 16, false, pcm16({32767, -32767, 0}))));
  ASSERT_TRUE(mono) << mono.error();
  EXPECT_EQ(*mono, (std::vector<float>{1.0f, -1.0f, 0.0f}));
  // Channels are not mixed down: both stereo frames come back as four interleaved samples.
  auto stereo = audio_toolkit::audio::read_wav_samples(write_file(dir / "s.wav", wav_bytes(44100, 2, 16, false, pcm16({1, 2, 3, 4}))));
  ASSERT_TRUE(stereo);
  EXPECT_EQ(stereo->size(), 4u);
  EXPECT_FLOAT_EQ((*stereo)[3], 4.0f / 32767.0f);
  // WAV stores 8-bit samples unsigned around 128, so 0xff is 127 and 0x00 is -128. They are
  // divided by 32767 like 16-bit samples and so stay very quiet. The explicit length keeps the
  // zero byte in the string.
  auto eight = audio_toolkit::audio::read_wav_samples(write_file(dir / "e.wav", wav_bytes(16000, 1, 8, false, std::string("\xff\x80\x00", 3))));
  ASSERT_TRUE(eight) << eight.error();
  EXPECT_EQ(*eight, (std::vector<float>{127.0f / 32767.0f, 0.0f, -128.0f / 32767.0f}));
  EXPECT_FALSE(audio_toolkit::audio::read_wav_samples(write_file(dir / "f.wav", wav_bytes(16000, 1, 32, true, std::string(8, '\0')))));
  EXPECT_FALSE(audio_toolkit::audio::read_wav_samples(write_file(dir / "i.wav", wav_bytes(16000, 1, 32, false, std::string(8, '\0')))));
  EXPECT_FALSE(audio_toolkit::audio::read_wav_samples(dir / "missing.wav"));
  // A file with a header but no samples is a success with an empty list, unlike the missing file
  // above, which is an error.
  auto empty = audio_toolkit::audio::read_wav_samples(write_file(dir / "z.wav", wav_bytes(16000, 1, 16, false, "")));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace orvak::test
