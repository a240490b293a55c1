// People: attendee texts to person keys and names, and the person list's order.
#include <gtest/gtest.h>

#include "notetaker/store/people.h"
#include "store_fixture.h"

namespace orvak::notetaker::store::testing {
namespace {

// Checks how one attendee text becomes a person key and a display name, and how the people of
// stored notes add up to a counted list. The first test calls parse_person alone and needs no
// database. The fixture below opens a store before its test, which adds notes, looks at their rows
// by SQL and then reads the list through people().
TEST(ParsePerson, AttendeeTexts) {
  struct Case {
    const char* text;
    const char* key;  // nullptr: no person
    const char* name;
  };
  const Case cases[] = {
      {"", nullptr, nullptr},
      {" \t\u00a0 ", nullptr, nullptr},
      {"<>", nullptr, nullptr},
      {"<  >", nullptr, nullptr},
      {"ann   lee", "ann lee", "ann lee"},
      {"Ann Lee <ann.lee@x.io>", "ann lee", "Ann Lee"},
      {"\"Lee, Ann\" <ann@x.io>", "lee, ann", "Lee, Ann"},
      {"\"Lee, Ann\"", "\"lee, ann\"", "\"Lee, Ann\""},
      {"ann.lee@x.io", "ann.lee@x.io", "Ann Lee"},
      {"<ann.lee@x.io>", "ann.lee@x.io", "Ann Lee"},
      {"ANN_LEE@X.IO", "ann_lee@x.io", "ANN LEE"},
      {"mary-ann.o_neil@x.io", "mary-ann.o_neil@x.io", "Mary Ann O Neil"},
      {"...@x.io", "...@x.io", "...@x.io"},
      {"Bob <>", "bob", "Bob"},
      {"<ann", "ann", "Ann"},
      {"ann @x.io", "ann @x.io", "ann @x.io"},
      {"ANN @X.IO", "ann @x.io", "ANN @X.IO"},
      {"straße@x.de", "straße@x.de", "Straße"},
      {"ßam@x.de", "ßam@x.de", "SSam"},
      {"<a@x.io> trailing", "a@x.io> trailing", "A"},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς", "ΟΔΥΣΣΕΥΣ"},
  };
  for (const auto& c : cases) {
    auto p = parse_person(c.text);
    // Rows without a person have null in both key and name, so they must leave the loop before the
    // string comparisons below.
    if (!c.key) {
      EXPECT_FALSE(p) << c.text;
      continue;
    }
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->first, c.key) << c.text;
    EXPECT_EQ(p->second, c.name) << c.text;
  }
}

class People : public StoreTest {
protected:
  void SetUp() override { open_store(); }
};

TEST_F(People, OneRowPerKeyAndTheListByCountThenName) {
  EXPECT_TRUE(store->people()->empty());
  add({.id = "1", .attendees = R"(["Ann Lee", "ann lee", "Bob", "alice", "", "Carl"])"});
  add({.id = "2", .attendees = R"(["ann lee", "bob", "Alice"])"});
  // The name before the brackets makes the key, not the address, so this counts as a third note
  // for "ann lee".
  add({.id = "3", .attendees = R"(["ANN LEE <a@x.io>"])"});
  sql([](Connection& db) {
    // Six texts give four rows: "Ann Lee" and "ann lee" share a key, and the empty text is no
    // person.
    EXPECT_EQ(integer(db, "SELECT COUNT(*) FROM note_people WHERE meeting_id = '1'"), 4);
    auto name = db.prepare("SELECT name FROM note_people WHERE meeting_id = '1' AND person_key = 'ann lee'");
    ASSERT_TRUE(name && *name->step());
    EXPECT_EQ(*name->text(0), "Ann Lee");
  });
  auto people = store->people();
  ASSERT_TRUE(people) << people.error();
  // Three notes before two; of two each, "alice" before "Bob" (ASCII case ignored); the
  // greatest stored name wins (lower case sorts after capitals).
  EXPECT_EQ(*people, (std::vector<Person>{{"ann lee", "ann lee", 3}, {"alice", "alice", 2}, {"bob", "bob", 2},
                                          {"carl", "Carl", 1}}));

  // A rewrite replaces the note's rows.
  sql([](Connection& db) { ASSERT_TRUE(set_note_people(db, "1", {"Dee"})); });
  // Note 1 now holds Dee alone, so Carl is gone and the counts fall to two for "ann lee" and one
  // each for "alice", "bob" and "dee"; among equals the name puts Dee last.
  EXPECT_EQ(store->people()->back(), (Person{"dee", "Dee", 1}));
}

}  // namespace
}  // namespace orvak::notetaker::store::testing
