// The range map of an unfinished hub file: its text, what a reader accepts of it (the older
// form of indices only, too) and the bytes it counts.

#include "managers/model/hub_ranges.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/support/temp_dir.h"

using orvak::managers::model::HubRangeMap;

TEST(HubRangeMap, WritesReadsAndCountsFinishedAndPartRanges) {
  orvak::test::TempDir dir;
  HubRangeMap m;
  m.size = 25;
  m.chunk = 10;
  m.file = "onnx/model part.bin";
  m.done = {2};
  m.part = {{0, 4}, {2, 3}};  // a part of a finished range is not written
  EXPECT_EQ(m.text(), "size 25 chunk 10\nfile onnx/model part.bin\n2\npart 0 4\n");
  EXPECT_EQ(m.bytes_done(), 5u + 4u);
  auto p = orvak::test::write_file(dir / "m.ranges", m.text());
  auto back = HubRangeMap::read(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->file, "onnx/model part.bin");
  EXPECT_EQ(back->done, std::set<std::uint64_t>{2});
  EXPECT_EQ(back->part, (std::map<std::uint64_t, std::uint64_t>{{0, 4}}));
  EXPECT_TRUE(HubRangeMap::read(p, 25, 10));
  EXPECT_FALSE(HubRangeMap::read(p, 26, 10)) << "another size";
  EXPECT_FALSE(HubRangeMap::read(p, 25, 5)) << "another chunk";
  EXPECT_FALSE(HubRangeMap::read(dir / "absent.ranges"));
}

TEST(HubRangeMap, ReadsTheOlderFormAndRefusesWhatDoesNotFit) {
  orvak::test::TempDir dir;
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t bytes;
  };
  const std::vector<Case> cases = {
      {"size 600000 chunk 100000\n0\n1\n", true, 200'000},
      {"size 600000 chunk 100000\n", true, 0},
      {"size 600000 chunk 100000\n5\npart 0 99999\n", true, 100'000 + 99'999},
      {"size 600000 chunk 100000\n6\n", false, 0},           // past the last range
      {"size 600000 chunk 100000\npart 0 100000\n", false, 0},  // a whole range is no part
      {"size 600000 chunk 100000\npart 9 1\n", false, 0},
      {"size 600000 chunk 100000\nx\n", false, 0},
      {"size 600000 chunk 0\n", false, 0},
      {"size 6e5 chunk 100000\n", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto map = HubRangeMap::read(orvak::test::write_file(dir / "m.ranges", c.text));
    EXPECT_EQ(map.has_value(), c.ok);
    if (map) {
      EXPECT_EQ(map->bytes_done(), c.bytes);
    }
  }
}
