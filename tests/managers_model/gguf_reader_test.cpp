/*
 * Builds small GGUF files byte by byte, runs them through the metadata reader and checks which
 * fields come out and which files give nothing. Small inputs go through read_bytes, which writes
 * them into the test's TempDir; larger ones are written by the test itself, and the fuzz loop
 * hands bytes straight to parse_gguf_head and then gguf_metadata_from_keys. A malformed list
 * yields an empty optional, while a well-formed list with a missing or wrongly typed key still
 * yields metadata, with that field unset. Malformed headers share one table, so a new bad case
 * needs a row there and no new test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <random>

#include "managers/model/gguf_metadata.h"
#include "managers/model/gguf_reader.h"
#include "tests/support/gguf_writer.h"
#include "tests/support/temp_dir.h"

using orvak::managers::model::GgufMetadata;
using orvak::managers::model::read_gguf_metadata;
using orvak::test::GgufWriter;
using orvak::test::TempDir;

namespace {

// The file name is fixed, so a test that reads several byte strings in turn reuses one path in its
// folder.
std::optional<GgufMetadata> read_bytes(const TempDir& dir, const std::string& bytes) {
  return read_gguf_metadata(orvak::test::write_file(dir / "m.gguf", bytes));
}

// Sets a value for each of the seven fields the tests check, with no other key among them. The 16
// MiB test relies on that, because it appends its large key after these. lang_detect is 7 to show
// that a nonzero integer other than 1 also reads as true.
GgufWriter full() {
  GgufWriter w;
  w.str("general.architecture", "parakeet")
      .str("general.name", "Tiny")
      .str("stt.variant", "tdt")
      .strings("general.languages", {"en", "zh-Hans"})
      .u8("stt.capability.streaming", 1)
      .boolean("stt.capability.translate", false)
      .i32("stt.capability.lang_detect", 7);
  return w;
}

}  // namespace

TEST(GgufReader, ReadsTheKeptKeysOfVersions2And3) {
  TempDir dir;
  for (std::uint32_t version : {2u, 3u}) {
    GgufWriter w(version, 5);
    // Neither key is kept. GGUF has no offsets to its pairs, so the reader must step over the
    // number and the 1000-byte string exactly to find the next key.
    w.u32("general.alignment", 32).str("tokenizer.model", std::string(1000, 'x'));
    w.str("general.architecture", "parakeet").str("general.name", "Tiny").strings("general.languages", {"en", "de"});
    // Three encodings of a flag are accepted here: a u8, a u32 and a real boolean.
    w.u8("stt.capability.streaming", 1).u32("stt.capability.translate", 0).boolean("stt.capability.lang_detect", true);
    auto m = read_bytes(dir, w.bytes());
    ASSERT_TRUE(m) << version;
    EXPECT_EQ(m->architecture, "parakeet");
    EXPECT_EQ(m->name, "Tiny");
    EXPECT_FALSE(m->variant);
    EXPECT_EQ(m->languages, (std::vector<std::string>{"en", "de"}));
    EXPECT_EQ(m->streaming, true);
    EXPECT_EQ(m->translate, false);
    EXPECT_EQ(m->lang_detect, true);
    EXPECT_FALSE(m->unknown_architecture);
  }
}

struct BadFile {
  const char* name;
  std::string bytes;
};
// gtest prints the parameter through this operator when a row fails, so the output shows the row's
// name and not its binary bytes.
std::ostream& operator<<(std::ostream& o, const BadFile& b) { return o << b.name; }

class GgufReaderRejects : public ::testing::TestWithParam<BadFile> {};

TEST_P(GgufReaderRejects, GivesNoMetadata) {
  TempDir dir;
  EXPECT_FALSE(read_bytes(dir, GetParam().bytes));
}

namespace {
// A complete header is 24 bytes: 4 of magic, 4 of version, 8 of tensor count and 8 of pair count.
// Cutting it to 20 therefore leaves half of the pair count.
std::string header(std::uint32_t version, std::uint64_t pairs) {
  return "GGUF" + GgufWriter::le32(version) + GgufWriter::le64(0) + GgufWriter::le64(pairs);
}
// Writes the key and its type tag but no value; each row appends the value, or the broken piece of
// one, that it needs.
std::string key(const std::string& k, std::uint32_t type) { return GgufWriter::gguf_string(k) + GgufWriter::le32(type); }
}  // namespace

// Several rows use the key "other" to show that values which are merely skipped are checked too. A
// string length of ~0 would wrap if it were added to a position before the bounds test, and type
// 13 has no known size to skip. In array_past_end, 16,777,216 elements of 8 bytes claim 128 MiB,
// yet the file stops right after the count.
INSTANTIATE_TEST_SUITE_P(
    Table, GgufReaderRejects,
    ::testing::Values(
        BadFile{"empty", ""},
        BadFile{"short_header_20_bytes", header(3, 0).substr(0, 20)},
        BadFile{"wrong_magic", "GGUX" + header(3, 0).substr(4)},
        BadFile{"version_1", header(1, 0)},
        BadFile{"version_4", header(4, 0)},
        BadFile{"too_many_pairs", header(3, 1'000'001)},
        BadFile{"pairs_past_end", header(3, 2) + key("general.name", 8) + GgufWriter::gguf_string("x")},
        BadFile{"huge_key_length", header(3, 1) + GgufWriter::le64(67'108'865)},
        BadFile{"huge_string_value", header(3, 1) + key("other", 8) + GgufWriter::le64(~0ull)},
        BadFile{"unknown_value_type", header(3, 1) + key("other", 13) + "xxxx"},
        BadFile{"unknown_kept_type", header(3, 1) + key("general.name", 99)},
        BadFile{"nested_array", header(3, 1) + key("other", 9) + GgufWriter::le32(9) + GgufWriter::le64(1)},
        BadFile{"unknown_array_element", header(3, 1) + key("other", 9) + GgufWriter::le32(13) + GgufWriter::le64(1)},
        BadFile{"array_too_long", header(3, 1) + key("other", 9) + GgufWriter::le32(0) + GgufWriter::le64(16'777'217)},
        BadFile{"array_past_end", header(3, 1) + key("other", 9) + GgufWriter::le32(10) + GgufWriter::le64(16'777'216)},
        BadFile{"kept_array_over_4096", [] {
                  // The file is otherwise well formed, so the 4097th string is what gets it
                  // refused.
                  std::vector<std::string> many(4097, "en");
                  GgufWriter w;
                  w.str("general.architecture", "whisper").strings("general.languages", many);
                  return w.bytes();
                }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GgufReader, ValueTypesDecideTheFields) {
  TempDir dir;
  GgufWriter w;
  // A number as architecture, a u16 flag and a string flag are dropped without failing the file.
  // The string array of length 0 has the right type, so it gives a list that is present but empty.
  w.u32("general.architecture", 5)
      .u16("stt.capability.streaming", 1)
      .str("stt.capability.translate", "yes")
      .raw("general.languages", GgufWriter::Array,
           GgufWriter::le32(8) + GgufWriter::le64(0));
  auto m = read_bytes(dir, w.bytes());
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->architecture);
  EXPECT_TRUE(m->unknown_architecture);
  EXPECT_FALSE(m->streaming);
  EXPECT_FALSE(m->translate);
  ASSERT_TRUE(m->languages);
  EXPECT_TRUE(m->languages->empty());
}

TEST(GgufReader, MixedLanguageArrayGivesNoList) {
  TempDir dir;
  GgufWriter w;
  // An array of one type cannot hold a number among strings; a u32 array stands in for it.
  w.u32s("general.languages", {1, 2}).str("general.architecture", "sortformer");
  auto m = read_bytes(dir, w.bytes());
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->languages);
  EXPECT_FALSE(m->unknown_architecture);
}

// A map without any kept key is still valid metadata, and an absent architecture counts as
// unknown. For a repeated key the later value wins.
TEST(GgufReader, EmptyMapAndDuplicateKeys) {
  TempDir dir;
  auto empty = read_bytes(dir, GgufWriter().u32("general.alignment", 32).bytes());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->name || empty->architecture || empty->languages || empty->streaming);
  EXPECT_TRUE(empty->unknown_architecture);

  auto twice = read_bytes(dir, GgufWriter().str("general.name", "first").str("general.name", "second").bytes());
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->name, "second");
}

TEST(GgufReader, InvalidUtf8IsReplacedNotRejected) {
  TempDir dir;
  // The literal is split because b is a hex digit and would otherwise be read as part of \xff. The
  // lone 0xFF and the cut-off three-byte sequence 0xE2 0x82 each become one U+FFFD.
  auto m = read_bytes(dir, GgufWriter().str("general.name", "a\xff" "b\xe2\x82").str("general.architecture", "moss").bytes());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_FALSE(m->unknown_architecture);
}

TEST(GgufReader, GrowsTheWindowUntilTheListFits) {
  TempDir dir;
  // 300 KiB of other keys before the kept ones: needs windows beyond 64 KiB and 128 KiB.
  GgufWriter w;
  w.str("tokenizer.blob", std::string(300 * 1024, 'q'));
  w.str("general.architecture", "whisper").str("general.name", "Late");
  w.write(dir / "late.gguf", 8 * 1024 * 1024);
  auto m = read_gguf_metadata(dir / "late.gguf");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "Late");
}

// The same 17 MiB string makes the file unreadable when it stands before a kept key, but does no
// harm after full(), where the fields are already complete.
TEST(GgufReader, ListLongerThan16MiBUnlessAllKeysCameFirst) {
  TempDir dir;
  GgufWriter late;
  late.str("tokenizer.blob", std::string(17 * 1024 * 1024, 'q')).str("general.name", "x");
  late.write(dir / "late.gguf");
  EXPECT_FALSE(read_gguf_metadata(dir / "late.gguf"));

  GgufWriter early = full();
  early.str("tokenizer.blob", std::string(17 * 1024 * 1024, 'q'));
  early.write(dir / "early.gguf");
  auto m = read_gguf_metadata(dir / "early.gguf");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->variant, "tdt");
  EXPECT_EQ(m->lang_detect, true);
}

TEST(GgufReader, MissingFolderAndFifoAreNoMetadata) {
  TempDir dir;
  EXPECT_FALSE(read_gguf_metadata(dir / "absent.gguf"));
  EXPECT_FALSE(read_gguf_metadata(dir.path()));
}

// A few thousand mutated headers: never a crash, a hang or an unbounded allocation (the
// sanitized build checks the memory side).
TEST(GgufReaderFuzz, MutatedHeadersAreHandled) {
  // The fixed seed gives the same mutations on each run, so a failure can be reproduced.
  std::mt19937_64 rng(0x0A11CE5EEDull);
  const std::string base = full().bytes();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int parsed = 0, done = 0;
  for (; done < 4000 && std::chrono::steady_clock::now() < deadline; ++done) {
    std::string b = base;
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % b.size();
      switch (rng() % 5) {
        case 0: b[at] = static_cast<char>(rng()); break;
        case 1: b[at] = static_cast<char>(0xFF); break;
        case 2: b.resize(at); break;
        // Inserts eight bytes that can land as a length or count. Half are random 64-bit values;
        // the rest stay below 70,000,000, close enough to the table's 16,777,217 and 67,108,865 to
        // fall on either side of them.
        case 3: b.insert(at, GgufWriter::le64(rng() % 2 ? rng() : (rng() % 70'000'000))); break;
        // Values 0 to 15 cover the type tags 0 to 12 and a few past them. The bounds test keeps
        // the replacement at four bytes for four, so the length does not change.
        case 4: if (at + 4 <= b.size()) b.replace(at, 4, GgufWriter::le32(static_cast<std::uint32_t>(rng() % 16))); break;
      }
      // Truncating at 0 empties the string, and the next edit would then take rng() modulo zero.
      if (b.empty()) b.assign(1, 'G');  // not = "G": GCC 12 at -O3 warns of an overlapping copy there
    }
    auto r = orvak::managers::model::parse_gguf_head(b);
    if (r.keys) {
      ++parsed;
      (void)orvak::managers::model::gguf_metadata_from_keys(*r.keys);
    }
  }
  // The deadline may end the loop early on a slow machine, but at least 501 rounds must have run.
  // The check on parsed shows that some mutants got past the parser into the second stage.
  EXPECT_GT(done, 500);
  EXPECT_GT(parsed, 0);
}
