// The notes list: filters, sorts, pages, both search modes, snippets and hostile search texts.
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <set>

#include "notetaker/store/search_text.h"
#include "notetaker/store/snippet.h"
#include "store_fixture.h"

namespace orvak::notetaker::store::testing {
namespace {

using Ids = std::vector<std::string>;

class Query : public StoreTest {
protected:
  void SetUp() override { open_store(); }
  // Opens the same file again with the index marked incomplete: the substring fallback.
  void index_not_ready() {
    store.reset();
    auto db = Connection::open(db_path().string(), utils::sqlite::OpenOptions{});
    ASSERT_TRUE(db);
    store = std::make_unique<NoteStore>(std::move(*db), false);
  }
  NotePage run(const NoteQuery& q) {
    auto page = store->query_notes(q);
    EXPECT_TRUE(page) << page.error();
    return page ? std::move(*page) : NotePage{};
  }
  Ids ids(const NoteQuery& q) {
    Ids out;
    for (const auto& r : run(q).rows) out.push_back(r.id);
    return out;
  }
  std::set<std::string> found(const std::string& search) {
    auto v = ids({.search = search, .limit = 500});
    return {v.begin(), v.end()};
  }
  void add_notes() {
    add({.id = "a", .title = "Budget review", .started_at = 1000, .duration_ms = 50,
         .attendees = R"(["Ann Lee <ann@x.io>", "bob@corp.com"])", .summary = "Numbers for Q3", .folder_id = "f1"},
        {{"me", 0, 1, "we talk about the roadmap"}});
    add({.id = "b", .title = "Café chat", .started_at = 2000, .duration_ms = 300, .summary = "", .source = "file"},
        {{"them", 0, 1, "ordinary coffee talk with budget numbers"}});
    add({.id = "c", .title = "budget sync", .started_at = 3000, .duration_ms = 300, .folder_id = "f1",
         .source = "wispr"});
    add({.id = "d", .title = "Zeta", .started_at = 4000, .duration_ms = 10, .status = "paused",
         .attendees = R"(["Dee"])", .summary = "Wrap up", .source = "calendar"});
  }
};

TEST_F(Query, FiltersSortsAndPages) {
  add_notes();
  NotePage all = run({});
  EXPECT_EQ(all.total, 4u);
  EXPECT_EQ(ids({}), (Ids{"d", "c", "b", "a"}));
  EXPECT_EQ(ids({.sort = NoteSort::oldest}), (Ids{"a", "b", "c", "d"}));
  EXPECT_EQ(ids({.sort = NoteSort::longest}), (Ids{"c", "b", "a", "d"}));
  EXPECT_EQ(ids({.sort = NoteSort::title}), (Ids{"a", "c", "b", "d"}));  // ASCII case ignored
  EXPECT_EQ(ids({.folder = "f1"}), (Ids{"c", "a"}));
  EXPECT_EQ(ids({.folder = ""}), (Ids{"d", "c", "b", "a"}));
  EXPECT_EQ(ids({.person = "ann lee"}), (Ids{"a"}));
  EXPECT_EQ(ids({.person = "bob@corp.com"}), (Ids{"a"}));
  NotePage nobody = run({.person = "nobody"});
  EXPECT_TRUE(nobody.rows.empty());
  EXPECT_EQ(nobody.total, 0u);
  EXPECT_EQ(ids({.has_summary = true}), (Ids{"d", "a"}));
  EXPECT_EQ(ids({.has_summary = false}), (Ids{"c", "b"}));  // an empty summary is none
  EXPECT_EQ(ids({.source = NoteSource::orvak}), (Ids{"a"}));  // the stored text, not its reading
  EXPECT_EQ(ids({.source = NoteSource::file}), (Ids{"b"}));
  EXPECT_EQ(ids({.date_from = 2000, .date_to = 4000}), (Ids{"c", "b"}));  // from inclusive, to exclusive
  EXPECT_EQ(ids({.folder = "f1", .date_from = 2000}), (Ids{"c"}));
  NotePage paged = run({.limit = 1, .offset = 1});
  EXPECT_EQ(paged.total, 4u);
  ASSERT_EQ(paged.rows.size(), 1u);
  EXPECT_EQ(paged.rows[0].id, "c");
  NotePage past = run({.limit = 10, .offset = 10});
  EXPECT_TRUE(past.rows.empty());
  EXPECT_EQ(past.total, 4u);

  NoteRow d = run({.limit = 1}).rows[0];
  EXPECT_EQ(d.status, MeetingStatus::failed);
  EXPECT_EQ(d.source, NoteSource::orvak);
  EXPECT_EQ(d.attendees, (std::vector<std::string>{"Dee"}));
  EXPECT_EQ(d.folder_id, std::nullopt);
  EXPECT_EQ(d.snippet, std::nullopt);

  add({.id = "e", .title = "zeta", .started_at = 5000});
  EXPECT_EQ(ids({.sort = NoteSort::title}), (Ids{"a", "c", "b", "e", "d"}));  // equal titles newest first
}

TEST_F(Query, LimitZeroMeansAHundredAndLargeLimitsAreCapped) {
  sql([](Connection& db) {
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700) "
             "INSERT INTO meetings (id, title, started_at, status) SELECT 'n' || i, 'Note', i, 'ready' FROM n");
  });
  NotePage zero = run({.limit = 0});
  EXPECT_EQ(zero.rows.size(), 100u);
  EXPECT_EQ(zero.total, 700u);
  EXPECT_EQ(zero.rows[0].id, "n700");
  EXPECT_EQ(run({.limit = 1000}).rows.size(), 500u);
  EXPECT_EQ(run({.limit = 1}).rows.size(), 1u);
  EXPECT_EQ(run({.limit = 1000, .offset = 600}).rows.size(), 100u);
}

TEST_F(Query, FullTextSearchAndSnippets) {
  add_notes();
  EXPECT_EQ(ids({.search = "budget"}), (Ids{"c", "b", "a"}));
  EXPECT_EQ(ids({.search = "budget numb"}), (Ids{"b", "a"}));  // every word, each as a prefix
  EXPECT_EQ(ids({.search = "bud\"get road"}), (Ids{"a"}));      // a quote inside a word is dropped
  EXPECT_EQ(ids({.search = "ann"}), (Ids{"a"}));                // people column
  EXPECT_EQ(ids({.search = "CAFE"}), (Ids{"b"}));               // case and accents folded by the index
  for (const char* blank : {"", "   ", "-", "\"\""}) EXPECT_EQ(run({.search = blank}).total, 4u) << blank;

  NotePage page = run({.search = "budget"});
  ASSERT_EQ(page.rows.size(), 3u);
  EXPECT_EQ(page.rows[0].snippet, std::nullopt);  // "budget sync": the title holds the word
  ASSERT_TRUE(page.rows[1].snippet);              // found through the transcript
  EXPECT_NE(page.rows[1].snippet->find("\x02" "budget" "\x03"), std::string::npos) << *page.rows[1].snippet;
  EXPECT_EQ(page.rows[2].snippet, std::nullopt);
  // The snippet test folds case and accents on both sides: "cafe" is in the title "Café chat".
  NotePage cafe = run({.search = "cafe"});
  ASSERT_EQ(cafe.rows.size(), 1u);
  EXPECT_EQ(cafe.rows[0].snippet, std::nullopt);
  NotePage coffee = run({.search = "coffee talk"});
  ASSERT_EQ(coffee.rows.size(), 1u);
  ASSERT_TRUE(coffee.rows[0].snippet);
  EXPECT_NE(coffee.rows[0].snippet->find("\x02" "coffee" "\x03"), std::string::npos);
  // A long transcript is cut with an ellipsis to at most 14 tokens.
  std::string words;
  for (int i = 0; i < 40; ++i) words += "filler" + std::to_string(i) + " ";
  add({.id = "long", .title = "Long", .started_at = 9000}, {{"me", 0, 1, words + "needle " + words}});
  NotePage needle = run({.search = "needle"});
  ASSERT_EQ(needle.rows.size(), 1u);
  ASSERT_TRUE(needle.rows[0].snippet);
  EXPECT_NE(needle.rows[0].snippet->find("…"), std::string::npos);
  EXPECT_NE(needle.rows[0].snippet->find("\x02needle\x03"), std::string::npos);
}

TEST_F(Query, SubstringFallbackWhileTheIndexIsNotReady) {
  add_notes();
  index_not_ready();
  EXPECT_EQ(ids({.search = "budget"}), (Ids{"c", "b", "a"}));
  EXPECT_EQ(ids({.search = "budget numbers"}), (Ids{"b"}));  // the whole text as one piece
  EXPECT_EQ(ids({.search = "budget numb"}), (Ids{"b"}));
  EXPECT_EQ(ids({.search = "corp.com"}), (Ids{"a"}));        // the attendee JSON text
  EXPECT_EQ(ids({.search = "WRAP"}), (Ids{"d"}));            // ASCII letters in either case
  NotePage page = run({.search = "budget"});
  for (const auto& r : page.rows) EXPECT_EQ(r.snippet, std::nullopt);
  EXPECT_EQ(page.total, 3u);
}

TEST_F(Query, HostileSearchTextsStayInsideTheirQuotes) {
  add({.id = "h1", .title = "Paths", .started_at = 1}, {{"me", 0, 1, "copy C:\\Users\\ann\\notes and 500 files"}});
  add({.id = "h2", .title = "Ops", .started_at = 2}, {{"me", 0, 1, "NEAR(a b) then title:x plus ^a"}});
  add({.id = "h3", .title = "Rates", .started_at = 3}, {{"me", 0, 1, "up 50% and the_end"}});
  add({.id = "h4", .title = "東京 meeting", .started_at = 4}, {{"me", 0, 1, "会議の記録"}});
  using Set = std::set<std::string>;
  const Set all = {"h1", "h2", "h3", "h4"};
  struct Case {
    std::string search;
    Set ready;
    Set fallback;
  };
  const Case cases[] = {
      {"AND", {"h1", "h3"}, {"h1", "h3"}},
      {"NEAR(a b)", {"h2"}, {"h2"}},
      {"title:x", {"h2"}, {"h2"}},
      {"\"", all, all},
      {"-", all, all},
      {"a*", {"h1", "h2", "h3"}, {}},
      {"(", all, all},
      {"^a", {"h1", "h2", "h3"}, {"h2"}},
      {"\\", all, all},
      {"C:\\Users", {"h1"}, {"h1"}},
      {"ann\\notes", {"h1"}, {"h1"}},  // "\n" must not turn into an escaped "n"
      {"notes\\", {"h1"}, {}},         // a trailing "\" keeps the closing wildcard
      {"%", all, all},
      {"_", all, all},
      {"50%", {"h1", "h3"}, {"h3"}},
      {"the_end", {"h3"}, {"h3"}},
      {"東京", {"h4"}, {"h4"}},
      {"会議", {"h4"}, {"h4"}},
      {"\"title\":", {"h2"}, {}},
      {"a OR b", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.search), c.ready) << "ready: " << c.search;
  // A NUL inside a word is dropped like a quote (FTS5 would stop reading the query there).
  auto nul = store->query_notes({.search = std::string("ro\0ad \0", 6)});
  ASSERT_TRUE(nul) << nul.error();
  EXPECT_EQ(nul->total, 0u);
  EXPECT_EQ(found(std::string("c\0opy", 5)), (Set{"h1"}));
  index_not_ready();
  for (const auto& c : cases) EXPECT_EQ(found(c.search), c.fallback) << "fallback: " << c.search;
  EXPECT_TRUE(store->query_notes({.search = std::string("a\0b", 3)}));
}

// A search past the limits is cut to its leading words before the match is built: a 2 MB search
// of a repeated word answers as its first 32 words, words past the 32nd do not narrow it, a word
// cut by the byte limit is left out, and one 2 MB word is cut at the limit. The substring
// fallback looks for the cut text as one piece.
TEST_F(Query, LongSearchesUseTheirLeadingWords) {
  add_notes();
  std::string repeated;
  while (repeated.size() < (2u << 20)) repeated += "budget ";
  std::string many = "budget";
  for (std::size_t i = 1; i < kMaxSearchWords; ++i) many += " budget";
  const std::string cut_inside = "numbers " + std::string(kMaxSearchBytes, 'x') + " absentword";
  using Set = std::set<std::string>;
  struct Case {
    std::string search;
    Set ready, fallback;
  };
  const Case cases[] = {
      {repeated, {"a", "b", "c"}, {}},
      {many + " absentword", {"a", "b", "c"}, {}},
      {cut_inside, {"a", "b"}, {"a", "b"}},
      {std::string(2u << 20, 'b'), {}, {}},
  };
  EXPECT_EQ(bounded_search(repeated), std::string_view(repeated).substr(0, many.size()));
  EXPECT_EQ(bounded_search(cut_inside), "numbers");
  EXPECT_EQ(bounded_search(cases[3].search).size(), kMaxSearchBytes);
  for (const auto& c : cases) EXPECT_EQ(found(c.search), c.ready) << "ready: " << c.search.size() << " bytes";
  index_not_ready();
  for (const auto& c : cases) EXPECT_EQ(found(c.search), c.fallback) << "fallback: " << c.search.size() << " bytes";
}

// The index compares a phrase token by token wherever its first token occurs: a word that the
// tokenizer makes into hundreds of tokens ("you-you-you-…" over a transcript of a silence loop)
// keeps its leading tokens only, and the words of a search together a bounded number (a word
// said again adds nothing to a search where every word is required).
TEST_F(Query, AWordOfManyTokensSearchesItsLeadingTokens) {
  std::string loop;
  while (loop.size() < (64u << 10)) loop += "you ";
  add({.id = "loop", .started_at = 1}, {{"them", 0, 1, loop}});
  add({.id = "greek", .started_at = 2}, {{"them", 0, 1, "alpha beta gamma delta epsilon zeta eta theta something else"}});
  std::string you_512 = "you";
  for (int i = 1; i < 512; ++i) you_512 += "-you";
  using Set = std::set<std::string>;
  EXPECT_EQ(found(you_512), (Set{"loop"}));
  EXPECT_EQ(found("alpha-beta-gamma-delta-epsilon-zeta-eta-theta-iota"), (Set{"greek"}))
      << "the ninth token and on are past the phrase's tokens";

  using Words = std::vector<std::string>;
  const std::string nine = "a-b-c-d-e-f-g-h-i", eight = "a-b-c-d-e-f-g-h";
  struct Case {
    Words words, bounded;
  };
  const Case cases[] = {
      {{nine}, {eight}},
      {{"Café-au-lait", "e-mail's"}, {"Café-au-lait", "e-mail's"}},
      {{"x--y--z..w", "1.2.3.4.5.6.7.8.9"}, {"x--y--z..w", "1.2.3.4.5.6.7.8"}},
      {{"you", "you", "you-you", "you", "you-you"}, {"you", "you-you"}},
      {{nine, eight}, {eight}},
      {{"one", nine, "b-c-d-e-f-g-h-i-j", "z"}, {"one", eight, "b-c-d-e-f-g-h"}},
  };
  for (const auto& c : cases) {
    store->with_connection([&](Connection& db) {
      auto bounded = bounded_phrases(db, c.words, kMaxPhraseTokens, kMaxSearchTokens);
      EXPECT_EQ(bounded ? *bounded : Words{"(failed)"}, c.bounded) << c.words.front();
      return 0;
    });
  }
}

// A search runs beside the store's other work, not behind it: while another caller holds the
// store (a folder change, an import's write), the notes list still answers.
TEST_F(Query, ASearchDoesNotWaitForTheStore) {
  add_notes();
  std::promise<void> held, release;
  auto holder = std::async(std::launch::async, [&] {
    store->with_connection([&](Connection&) {
      held.set_value();
      release.get_future().wait();
      return 0;
    });
  });
  held.get_future().wait();
  auto search = std::async(std::launch::async, [&] { return store->query_notes({.search = "budget"}); });
  const bool answered = search.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  holder.get();
  ASSERT_TRUE(answered) << "the search waited for the store";
  auto page = search.get();
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->total, 3u);
}

// The snippet is the one the index's own snippet() gives, over generated notes of sentences,
// colons, repeated and overlapping words, several phrases and words the index splits in two.
TEST_F(Query, SnippetsAreTheIndexsOwn) {
  const std::vector<std::string> vocabulary = {"road",  "roadmap", "budget", "Café", "e-mail", "numbers", "the",
                                               "them",  "plan",    "Q3",     "sync", "review", "ann",     "x"};
  const std::vector<std::string> joints = {" ", " ", " ", ", ", ". ", ": ", ".\n", " - ", "  "};
  std::mt19937 random(7);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  std::vector<std::string> searches = {"road", "roadmap road", "the", "budget numb", "e-mail", "e-ma", "cafe plan",
                                       "x", "them the", "q3 sync review", "ann road the"};
  int compared = 0;
  for (int note = 0; note < 60; ++note) {
    std::string transcript, summary;
    const int words = 3 + static_cast<int>(random() % 60);
    for (int i = 0; i < words; ++i) transcript += pick(vocabulary) + pick(joints);
    for (int i = 0; i < static_cast<int>(random() % 20); ++i) summary += pick(vocabulary) + pick(joints);
    const std::string number = std::to_string(note);
    const std::string id = "n" + number;
    add({.id = id, .title = "Untitled", .started_at = note, .summary = summary}, {{"me", 0, 1, transcript}});
  }
  for (const auto& search : searches) {
    NotePage page = run({.search = search, .limit = 500});
    const std::string match = build_match_expression(search);
    for (const auto& row : page.rows) {
      std::string expected;
      sql([&](Connection& db) {
        auto stmt = db.prepare(
            "SELECT snippet(notes_fts, -1, char(2), char(3), '…', 14) FROM notes_fts"
            " WHERE notes_fts MATCH ?1 AND meeting_id = ?2");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind_all({match, row.id}));
        ASSERT_TRUE(*stmt->step());
        expected = *stmt->text(0);
      });
      ASSERT_TRUE(row.snippet) << row.id;
      EXPECT_EQ(*row.snippet, expected) << "search " << search << ", note " << row.id;
      ++compared;
    }
  }
  EXPECT_GT(compared, 200);
}

// A common word in a long note: the index's snippet() walked every hit for every hit (half a
// million hits here), all in one step; the answer now reads the note a bounded number of times.
TEST_F(Query, ASearchForACommonWordInALongNoteReadsItOnce) {
  std::string transcript;
  while (transcript.size() < (2u << 20)) transcript += "the cat and the dog. ";
  add({.id = "long", .title = "Long", .started_at = 1}, {{"me", 0, 1, transcript}});
  add({.id = "short", .title = "Short", .started_at = 2}, {{"me", 0, 1, "the end"}});
  NotePage page = run({.search = "the"});
  ASSERT_EQ(page.rows.size(), 2u);
  ASSERT_TRUE(page.rows[1].snippet);
  EXPECT_EQ(*page.rows[1].snippet, "\x02the\x03 cat and \x02the\x03 dog. \x02the\x03 cat and \x02the\x03 dog. "
                                   "\x02the\x03 cat and \x02the\x03…");
  EXPECT_EQ(page.rows[0].snippet, "\x02the\x03 end");
}

// The substring search (index not ready, and the simple list) takes any length and stays
// linear over repetitive text: SQLite's LIKE refused a pattern past 50,000 bytes and compared
// it again at every position.
TEST_F(Query, SubstringSearchesTakeAnyLengthOverRepetitiveText) {
  const std::string repetitive(1u << 20, 'a');
  const std::string near_miss = std::string(60'000, 'a') + "b";
  add({.id = "rep", .title = "Rep", .started_at = 1}, {{"me", 0, 1, repetitive}});
  add({.id = "hit", .title = "Hit", .started_at = 2}, {{"me", 0, 1, "xx" + near_miss + "xx"}});
  index_not_ready();
  EXPECT_EQ(ids({.search = "AAAAB"}), (Ids{"hit"}));  // letters A to Z in either case
  EXPECT_EQ(ids({.search = std::string(kMaxSearchBytes - 1, 'a') + "b"}), (Ids{"hit"}));
  auto listed = store->list_meetings(near_miss);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "hit");
  auto none = store->list_meetings(near_miss + "c");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  auto all_a = store->list_meetings(std::string(60'000, 'A'));
  ASSERT_TRUE(all_a) << all_a.error();
  EXPECT_EQ(all_a->size(), 2u);
}

}  // namespace
}  // namespace orvak::notetaker::store::testing
