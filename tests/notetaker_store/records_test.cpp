// The records' JSON forms and the reading of a NoteQuery from the notes page.
#include <gtest/gtest.h>

#include <cmath>

#include "notetaker/store/records.h"

using namespace orvak::notetaker::store;

// Pins the text forms in which the store's records are written and read: the JSON from to_json,
// the status and source words kept in the database, the query sent by the notes page, and the
// attendee array. The tests work on plain values and open no database. Written JSON is compared as
// a whole string, so a moved, renamed or dropped field fails. Stored words fall back to a default,
// while queries and attendee arrays are refused when malformed.
TEST(Records, JsonFormsKeepFieldOrderAndWriteNulls) {
  MeetingDetail bare;
  bare.id = "20250101-101010-00ab";
  bare.title = "Plan";
  bare.started_at = 1700000000000;
  bare.status = MeetingStatus::ready;
  // A start before zero must keep its sign, and the quotes inside the text must come out escaped.
  // The fields left unset on this record show up as null, 0 or an empty array.
  bare.segments = {{"them", -250, 900, "hi \"there\""}};
  EXPECT_EQ(to_json(bare),
            R"({"id":"20250101-101010-00ab","title":"Plan","started_at":1700000000000,"duration_ms":0,)"
            R"("status":"ready","error":null,"notice":null,"join_url":null,"attendees":[],"summary":null,)"
            R"("summary_error":null,"segments":[{"speaker":"them","start_ms":-250,"end_ms":900,"text":"hi \"there\""}],)"
            R"("folder_id":null,"source":"orvak"})");

  // Values are given by position here and in the rows below, so the order of the struct's fields
  // matters to this test as well as to the JSON.
  MeetingSummary s{"m", "T", 5, 6, MeetingStatus::processing, true, {"Ann", "b@x.io"}};
  EXPECT_EQ(to_json(s), R"({"id":"m","title":"T","started_at":5,"duration_ms":6,"status":"processing",)"
                        R"("has_summary":true,"attendees":["Ann","b@x.io"]})");
  NoteRow row{"m", "T", 1, 2, MeetingStatus::failed, false, {}, "f1", NoteSource::wispr, "a \x02hit\x03 …"};
  NotePage page{{row}, 7};
  EXPECT_EQ(to_json(page), R"({"rows":[{"id":"m","title":"T","started_at":1,"duration_ms":2,"status":"failed",)"
                           R"("has_summary":false,"attendees":[],"folder_id":"f1","source":"wispr",)"
                           R"("snippet":"a \u0002hit\u0003 …"}],"total":7})");
  EXPECT_EQ(to_json(FolderList{3, {{"f1", "Work", 2}}}), R"({"total":3,"folders":[{"id":"f1","name":"Work","count":2}]})");
  // 4294967295 is the largest unsigned 32-bit value; passing through a signed 32-bit type would
  // turn it into -1.
  EXPECT_EQ(to_json(std::vector<Person>{{"ann lee", "Ann Lee", 4294967295u}}),
            R"([{"key":"ann lee","name":"Ann Lee","count":4294967295}])");
  EXPECT_EQ(to_json(std::vector<Person>{}), "[]");
  // Invalid UTF-8 in a stored text never fails the answer.
  EXPECT_EQ(to_json(Folder{"f", std::string("a\xff"), 0}), "{\"id\":\"f\",\"name\":\"a\xEF\xBF\xBD\",\"count\":0}");
}

// Every text goes through both readers, so a source word such as "wispr" also shows the status
// fallback to failed. Matching is exact: "Ready" is not ready, and "ORVAK" gives orvak only
// because that is the fallback for unknown sources.
TEST(Records, StoredTextsReadBackLeniently) {
  struct Case {
    const char* text;
    MeetingStatus status;
    NoteSource source;
  };
  const Case cases[] = {
      {"recording", MeetingStatus::recording, NoteSource::orvak},
      {"processing", MeetingStatus::processing, NoteSource::orvak},
      {"ready", MeetingStatus::ready, NoteSource::orvak},
      {"Ready", MeetingStatus::failed, NoteSource::orvak},
      {"paused", MeetingStatus::failed, NoteSource::orvak},
      {"", MeetingStatus::failed, NoteSource::orvak},
      {"wispr", MeetingStatus::failed, NoteSource::wispr},
      {"file", MeetingStatus::failed, NoteSource::file},
      {"ORVAK", MeetingStatus::failed, NoteSource::orvak},
      {"calendar", MeetingStatus::failed, NoteSource::orvak},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_from_stored(c.text), c.status) << c.text;
    EXPECT_EQ(source_from_stored(c.text), c.source) << c.text;
  }
}

TEST(Records, NoteQueryDecoding) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: accepted
  };
  // Numbers are tried at the edges of their types: a limit of 4294967295 passes and 4294967296
  // does not, and the lowest signed 64-bit date passes while one above the highest fails. An
  // unknown field is ignored, yet a duplicate key inside its value still refuses the query. The
  // array form needs exactly ten items, so nine and eleven both fail.
  const Case cases[] = {
      {R"({"sort":"newest","limit":50,"offset":0})", nullptr},
      {R"({"search":"budget","limit":10,"offset":0})", "missing field `sort`"},
      {R"({"sort":"newest","offset":0})", "missing field `limit`"},
      {R"({"sort":"newest","limit":1})", "missing field `offset`"},
      {R"({"sort":"newest","limit":1,"offset":0,"sort":"oldest"})", "duplicate field `sort`"},
      {R"({"sort":"newest","limit":1,"offset":0,"x":{"a":1,"a":2}})", "duplicate field `a`"},
      {R"({"sort":"newest","limit":1,"offset":0,"unknown":[1,2]})", nullptr},
      {R"({"sort":"newest","limit":1.5,"offset":0})", "a number with a fraction"},
      {R"({"sort":"newest","limit":-1,"offset":0})", "expected an unsigned 32-bit integer"},
      {R"({"sort":"newest","limit":4294967296,"offset":0})", "out of the unsigned 32-bit range"},
      {R"({"sort":"newest","limit":4294967295,"offset":0})", nullptr},
      {R"({"sort":"newest","limit":1,"offset":0,"date_from":9223372036854775808})", "signed 64-bit range"},
      {R"({"sort":"newest","limit":1,"offset":0,"date_to":-9223372036854775808})", nullptr},
      {R"({"sort":"rank","limit":1,"offset":0})", "unknown variant `rank`"},
      {R"({"sort":null,"limit":1,"offset":0})", "invalid value for `sort`"},
      {R"({"sort":"newest","limit":1,"offset":0,"source":"calendar"})", "unknown variant `calendar`"},
      {R"({"sort":"newest","limit":1,"offset":0,"has_summary":"yes"})", "invalid value for `has_summary`"},
      {R"(["a","f","p",true,"file",1,2,"title",3,4])", nullptr},
      {R"(["a","f","p",true,"file",1,2,"title",3])", "invalid length 9"},
      {R"([null,null,null,null,null,null,null,"oldest",0,0,0])", "invalid length 11"},
      {R"("newest")", "invalid type"},
      {R"({"sort":"newest","limit":1,"offset":0)", "parse error"},
  };
  for (const auto& c : cases) {
    auto q = note_query_from_json(c.json);
    if (!c.error) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // query that was accepted.
      EXPECT_TRUE(q) << c.json << ": " << q.error();
    } else {
      ASSERT_FALSE(q) << c.json;
      // Looks for a part of the message, which leaves the parser free to add a position or other
      // detail around it.
      EXPECT_NE(q.error().find(c.error), std::string::npos) << c.json << ": " << q.error();
    }
  }

  // Null in an optional field means the same as leaving it out, unlike the null sort refused
  // above.
  auto nulls = note_query_from_json(
      R"({"search":null,"folder":null,"person":null,"has_summary":null,"source":null,"date_from":null,)"
      R"("date_to":null,"sort":"longest","limit":0,"offset":3})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->search || nulls->folder || nulls->person || nulls->has_summary || nulls->source ||
               nulls->date_from || nulls->date_to);
  EXPECT_EQ(nulls->sort, NoteSort::longest);
  EXPECT_EQ(nulls->offset, 3u);

  // The array's items follow the order in which to_json writes the fields; writing the query back
  // out checks that each one landed in its own field.
  auto positional = note_query_from_json(R"(["a","f","p",false,"wispr",-1,2,"title",3,4])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(to_json(*positional), R"({"search":"a","folder":"f","person":"p","has_summary":false,"source":"wispr",)"
                                  R"("date_from":-1,"date_to":2,"sort":"title","limit":3,"offset":4})");
}

TEST(Records, AttendeesMustBeAnArrayOfStrings) {
  struct Case {
    const char* text;
    bool ok;
    std::size_t count;
  };
  // Whitespace around the array is accepted, but other text after it is not, and one item that is
  // no string refuses the whole list instead of being skipped. The count of a refused row is not
  // compared.
  const Case cases[] = {{"[]", true, 0},           {" [\"Ann\", \"b@x\"]\r\n\t", true, 2}, {"[\"Ann\", 3]", false, 0},
                        {"{\"a\": \"b\"}", false, 0}, {"[\"Ann\"] x", false, 0},             {"", false, 0},
                        {"\"Ann\"", false, 0},       {"[[\"Ann\"]]", false, 0}};
  for (const auto& c : cases) {
    auto a = parse_attendees(c.text);
    EXPECT_EQ(a.ok(), c.ok) << c.text;
    if (a) {
      EXPECT_EQ(a->size(), c.count) << c.text;
    }
  }
}
