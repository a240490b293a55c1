/*
 * Checks how token files become lookup tables and how decoded ids become readable text. Two
 * loaders with different line rules read files written to a temporary folder: one builds a map
 * from id to piece, the other a list indexed by id plus an optional blank id. Malformed lines are
 * skipped, while a failed read or invalid UTF-8 fails the whole load. The remaining cases run the
 * pieces through base64 decoding, joining, byte assembly and white-space clean-up.
 */
#include "vocalith/decode/tokens.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace vocalith::decode;
using namespace vocalith::onnx;
using orvak::test::write_file;

TEST(TokenTable, ExampleLines) {
  orvak::test::TempDir dir;
  // The id is what follows the last space or tab, so "a b 7" gives piece "a b" with id 7. Lines
  // with no id, a fraction, only blanks or an overflowing number are skipped, a trailing CR is
  // dropped, and the second line for id 5 replaces the first.
  auto path = write_file(dir / "tokens.txt",
                         "\xE2\x96\x81the 42\n"
                         "a b 7\n"
                         "hello\n"
                         "x 1.5\n"
                         "y -3\r\n"
                         "\n"
                         "   \n"
                         "first 5\n"
                         "second 5\n"
                         "tab\tpiece\t9\n"
                         "over 99999999999999999999\n");
  orvak::test::LogCapture logs;
  auto table = load_token_table(path);
  ASSERT_TRUE(table);
  const TokenTable expected = {{42, "\xE2\x96\x81the"}, {7, "a b"}, {-3, "y"}, {5, "second"}, {9, "tab\tpiece"}};
  EXPECT_EQ(*table, expected);
  auto lines = logs.of("vocalith::decode::tokens");
  // Skipped lines add no log record of their own under this target. The 5 in the message counts
  // distinct ids, not lines read.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Loaded 5 tokens from " + path.string());
}

TEST(TokenTable, ReadErrors) {
  orvak::test::TempDir dir;
  auto missing = load_token_table(dir / "nope.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), SpeechEngineErrorKind::Io);
  EXPECT_EQ(missing.error().text(), "No such file or directory");
  // The valid first line does not rescue the load: one bad byte sequence rejects the whole file.
  auto bad = load_token_table(write_file(dir / "bad.txt", "a 1\n\xff\xfe 2\n"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "stream did not contain valid UTF-8");
  auto empty = load_token_table(write_file(dir / "empty.txt", ""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// A read that fails is an error, not a table cut short at the failure: a folder in the file's
// place, and a file whose reads fail (the kernel answers every read of /proc/self/mem at
// address 0 with EIO).
TEST(TokenTable, AFailingReadIsAnErrorForBothReaders) {
  orvak::test::TempDir dir;
  // On Linux a folder can be opened for reading and only the read itself fails, so a check made at
  // open alone would miss this case.
  std::filesystem::create_directories(dir / "folder.txt");
  struct Case {
    std::filesystem::path path;
    const char* text;
  } cases[] = {{dir / "folder.txt", "Is a directory"}, {"/proc/self/mem", "Input/output error"}};
  for (const auto& c : cases) {
    auto table = load_token_table(c.path);
    ASSERT_FALSE(table) << c.path;
    EXPECT_EQ(table.error().kind(), SpeechEngineErrorKind::Io);
    EXPECT_EQ(table.error().text(), c.text);
    auto vocabulary = load_vocabulary(c.path);
    ASSERT_FALSE(vocabulary) << c.path;
    EXPECT_EQ(vocabulary.error().text(), c.text);
  }
}

TEST(TokenTable, NanoPiecesDecodeFromBase64) {
  TokenTable t = {{1, "aGVsbG8="},      // "hello"
                  {2, "<unk>"},         // not base64
                  {3, "//79"},          // bytes ff fe fd: not UTF-8
                  {4, "4oKs"},          // the euro sign
                  {5, "aGVsbG8"},       // missing fill
                  {6, "aGVsbG9="}};     // non-zero trailing bits
  // Decoding works in place, and a piece that fails at any stage keeps its original text. The last
  // two entries show that the base64 check is strict: the final character 8 has value 60 with its
  // two low bits clear, while 9 has value 61 and leaves a stray bit set.
  decode_nano_tokens(t);
  EXPECT_EQ(t[1], "hello");
  EXPECT_EQ(t[2], "<unk>");
  EXPECT_EQ(t[3], "//79");
  EXPECT_EQ(t[4], "\xE2\x82\xAC");
  EXPECT_EQ(t[5], "aGVsbG8");
  EXPECT_EQ(t[6], "aGVsbG9=");
}

TEST(Vocabulary, ExampleLines) {
  orvak::test::TempDir dir;
  // Here the id is the field right after the first space, unlike in the token table. That is why
  // "b 4 extra" still gives id 4, while the double space in "a  3" leaves an empty id field and
  // the line is skipped. A leading plus is accepted, but a lone plus or a negative id is not.
  auto path = write_file(dir / "vocab.txt",
                         "\xE2\x96\x81hello 17\n"
                         "<blk> 1024\n"
                         "a  3\n"
                         "b 4 extra\n"
                         "c -1\n"
                         "d +\n"
                         "e +6\r\n"
                         "noid\n"
                         "f 8   \n");
  orvak::test::LogCapture logs;
  auto v = load_vocabulary(path);
  ASSERT_TRUE(v);
  // The list is as long as the highest accepted id plus one, 1024 + 1, and ids with no line hold
  // empty strings.
  ASSERT_EQ(v->pieces.size(), 1025u);
  EXPECT_EQ(v->pieces[17], " hello");
  EXPECT_EQ(v->pieces[4], "b");
  EXPECT_EQ(v->pieces[6], "e");
  EXPECT_EQ(v->pieces[8], "f");
  EXPECT_EQ(v->pieces[3], "");
  EXPECT_EQ(v->pieces[1024], "<blk>");
  EXPECT_EQ(v->blank_id, 1024);
  EXPECT_EQ(logs.of("vocalith::decode::tokens").at(0).message, "Loaded 1025 vocab tokens from " + path.string());
}

TEST(Vocabulary, SizesAndLimits) {
  orvak::test::TempDir dir;
  auto one = load_vocabulary(write_file(dir / "one.txt", "x 5\n"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->pieces, (std::vector<std::string>{"", "", "", "", "", "x"}));
  EXPECT_FALSE(one->blank_id);

  auto empty = load_vocabulary(write_file(dir / "empty.txt", ""));
  ASSERT_TRUE(empty);
  // An empty file still yields one empty piece, so the list is not empty in this case.
  EXPECT_EQ(empty->pieces.size(), 1u);

  // An absurd id is a malformed line, not a request for a list of that size.
  auto huge = load_vocabulary(write_file(dir / "huge.txt", "a 0\nb 18446744073709551615\n<blk> 4000000000\nc 2\n"));
  ASSERT_TRUE(huge);
  // The refused lines neither lengthen the list nor set the blank: the highest accepted id is 2,
  // giving three entries with a gap at 1.
  EXPECT_EQ(huge->pieces, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_FALSE(huge->blank_id);

  // Id 1 is first the blank and then becomes "x", and the second <blk> line moves the blank to 2,
  // so blank_id no longer points at a replaced piece.
  auto later_wins = load_vocabulary(write_file(dir / "dup.txt", "<blk> 1\nx 1\n<blk> 2\n"));
  ASSERT_TRUE(later_wins);
  EXPECT_EQ(later_wins->pieces[1], "x");
  EXPECT_EQ(later_wins->blank_id, 2);
}

TEST(Detokenise, JoinAndPiecesToText) {
  std::vector<std::string> pieces = {"p0", "p1", "p2", "p3", "<unk>"};
  std::vector<uint64_t> ids = {3, 99, 4};
  // Id 99 lies past the end of the list and id 4 is the unknown marker; both are left out without
  // an error.
  auto joined = join_token_pieces(ids, pieces);
  EXPECT_EQ(joined, (std::vector<std::string_view>{"p3"}));

  struct Case {
    std::vector<std::string_view> in;
    std::string out;
  };
  // Word markers become spaces, a space before an apostrophe goes, and the ends are trimmed: the
  // second row passes through " it 's" to reach "it's".
  const Case cases[] = {
      {{"\xE2\x96\x81it", "'s", "\xE2\x96\x81" "fine"}, "it's fine"},
      {{"\xE2\x96\x81it", "\xE2\x96\x81's"}, "it's"},
      {{"\xE2\x80\x83word\xE2\x80\x83"}, "word"},  // em spaces trimmed as Unicode white space
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces_to_text(c.in), c.out);
}

TEST(Detokenise, SentencepieceIds) {
  // The literal for the sixth piece is split in two because the letter a is a hex digit and would
  // otherwise be read as part of the \x81 escape.
  std::vector<std::string> pieces = {"<0xE2>", "<0x82>", "<0xAC>", "<|en|>", " ", "\xE2\x96\x81" "a", "<unk>", "<pad>", "", "b"};
  struct Case {
    std::vector<int64_t> ids;
    std::string out;
  };
  // Neighbouring byte pieces must be gathered before UTF-8 decoding: E2 82 AC together form one
  // character, while E2 alone becomes the replacement character U+FFFD. Tags, unknown and padding
  // pieces and ids outside the list, negative ones included, add nothing. The word marker is left
  // as it is in the last row.
  const Case cases[] = {
      {{0, 1, 2}, "\xE2\x82\xAC"},
      {{0}, "\xEF\xBF\xBD"},
      {{3, 4, 9}, "b"},
      {{6, 7, 8, 9, 42, -1}, "b"},
      {{5, 9}, "\xE2\x96\x81" "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_sentencepiece_ids(pieces, c.ids), c.out);
}

TEST(Detokenise, BytePieces) {
  EXPECT_EQ(parse_byte_piece("<0x0a>"), 10);
  EXPECT_EQ(parse_byte_piece("<0x0A>"), 10);
  EXPECT_EQ(parse_byte_piece("<0xff>"), 255);
  // The form must match in full: exactly two hex digits, with both brackets in place.
  for (const char* bad : {"<0x0G>", "<0xA>", "<0x0AA>", "0x0A>", "<0x0A)"}) {
    EXPECT_FALSE(parse_byte_piece(bad)) << bad;
  }
}

TEST(Detokenise, CleanAndApostrophes) {
  // Markers turn into spaces but the text is not trimmed, so the leading space stays.
  EXPECT_EQ(clean_ctc_text("\xE2\x96\x81" "a\xE2\x96\x81" "b"), " a b");
  // One space goes before each apostrophe, so the double space ahead of 'x shrinks to a single
  // one.
  EXPECT_EQ(tidy_apostrophes("it 's  'x"), "it's 'x");
}

}  // namespace
