// The notetaker settings file: its exact bytes, the strict reader (any fault gives the whole
// default record), and the save that replaces the file atomically with mode 0600.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "notetaker/settings/notetaker_settings.h"
#include "tests/support/scoped_locale.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace orvak::notetaker::settings;
using orvak::test::read_file;
using orvak::test::TempDir;
using orvak::test::write_file;

namespace {

// The expected bytes of a default record: two-space indent, fixed key order, an empty list on one
// line and no newline after the last brace. A new field or a changed default must be carried over
// here and into the compact text below.
constexpr std::string_view kDefaultText =
    "{\n"
    "  \"calendar_urls\": [],\n"
    "  \"popup_enabled\": true,\n"
    "  \"popup_lead_seconds\": 60,\n"
    "  \"auto_start\": false,\n"
    "  \"widget_position\": \"right\",\n"
    "  \"widget_offset\": 0.5,\n"
    "  \"keep_audio\": false,\n"
    "  \"consent_acknowledged\": false,\n"
    "  \"auto_summary\": false,\n"
    "  \"meeting_language\": \"english\",\n"
    "  \"pause_music\": true,\n"
    "  \"menu_bar_meeting\": true,\n"
    "  \"show_live_panel\": true,\n"
    "  \"auto_stop\": true,\n"
    "  \"detect_calls\": true\n"
    "}";

// Each field differs from its default, so one that the writer or reader drops comes back as the
// default and breaks the comparison. Give a new field a non-default value here too, or the
// round-trip tests cannot notice its loss.
NotetakerSettings changed() {
  NotetakerSettings s;
  // The second address carries a space, quotes and a backslash to exercise JSON escaping.
  // Addresses are kept as plain text, so this need not be a valid URL.
  s.calendar_urls = {"https://cal.example/secret/a.ics", "webcal://x.example/b \"q\"\\"};
  s.popup_enabled = false;
  s.popup_lead_seconds = 3600;
  s.auto_start = true;
  s.widget_position = WidgetPosition::left;
  // A whole number on purpose: it has to be written as 1.0, not 1.
  s.widget_offset = 1.0;
  s.keep_audio = true;
  s.consent_acknowledged = true;
  s.auto_summary = true;
  s.meeting_language = MeetingLanguage::hinglish;
  s.pause_music = false;
  s.menu_bar_meeting = false;
  s.show_live_panel = false;
  s.auto_stop = false;
  s.detect_calls = false;
  return s;
}

TEST(NotetakerSettingsText, DefaultRecordIsWrittenInTheExactForm) {
  EXPECT_EQ(settings_file_text(NotetakerSettings{}), kDefaultText);
}

TEST(NotetakerSettingsText, ChangedRecordListsAddressesOnTheirOwnLines) {
  // With entries the list opens onto separate lines, one address each and no comma after the last.
  // In the file a quote becomes \" and a backslash becomes \\, which this literal has to escape
  // once more.
  EXPECT_EQ(settings_file_text(changed()),
            "{\n"
            "  \"calendar_urls\": [\n"
            "    \"https://cal.example/secret/a.ics\",\n"
            "    \"webcal://x.example/b \\\"q\\\"\\\\\"\n"
            "  ],\n"
            "  \"popup_enabled\": false,\n"
            "  \"popup_lead_seconds\": 3600,\n"
            "  \"auto_start\": true,\n"
            "  \"widget_position\": \"left\",\n"
            "  \"widget_offset\": 1.0,\n"
            "  \"keep_audio\": true,\n"
            "  \"consent_acknowledged\": true,\n"
            "  \"auto_summary\": true,\n"
            "  \"meeting_language\": \"hinglish\",\n"
            "  \"pause_music\": false,\n"
            "  \"menu_bar_meeting\": false,\n"
            "  \"show_live_panel\": false,\n"
            "  \"auto_stop\": false,\n"
            "  \"detect_calls\": false\n"
            "}");
}

TEST(NotetakerSettingsText, CompactJsonHasTheSameKeysInOrder) {
  // The compact form differs from the file text only in white space; key order and number forms
  // are the same.
  EXPECT_EQ(settings_json(NotetakerSettings{}),
            "{\"calendar_urls\":[],\"popup_enabled\":true,\"popup_lead_seconds\":60,\"auto_start\":false,"
            "\"widget_position\":\"right\",\"widget_offset\":0.5,\"keep_audio\":false,"
            "\"consent_acknowledged\":false,\"auto_summary\":false,\"meeting_language\":\"english\","
            "\"pause_music\":true,\"menu_bar_meeting\":true,\"show_live_panel\":true,\"auto_stop\":true,"
            "\"detect_calls\":true}");
}

TEST(NotetakerSettingsText, OffsetsUseTheShortestRoundTripForm) {
  // Whole values keep their ".0", and one third needs 16 digits to read back as the same double.
  // 2.5 and -3.0 show that neither writing nor parsing clamps the offset.
  const std::pair<double, std::string_view> cases[] = {
      {0.0, "0.0"}, {1.0, "1.0"}, {0.5, "0.5"}, {2.5, "2.5"}, {0.1, "0.1"}, {-3.0, "-3.0"}, {1.0 / 3, "0.3333333333333333"}};
  for (auto [value, text] : cases) {
    NotetakerSettings s;
    s.widget_offset = value;
    auto json = settings_json(s);
    // The key in front and the comma behind pin the whole number; without the comma, "0.1" would
    // also be found inside "0.125".
    EXPECT_NE(json.find("\"widget_offset\":" + std::string(text) + ","), std::string::npos) << json;
    auto back = parse_settings(json);
    ASSERT_TRUE(back) << back.error();
    // Exact equality is intended: the shortest round-trip form must give back the identical
    // double.
    EXPECT_EQ(back->widget_offset, value);
  }
}

TEST(NotetakerSettingsText, EveryRecordReadsBackUnchanged) {
  // Both layouts go through the same parser, so the indented and the compact text must each
  // restore the full record.
  for (const auto& s : {NotetakerSettings{}, changed()}) {
    auto pretty = parse_settings(settings_file_text(s));
    ASSERT_TRUE(pretty) << pretty.error();
    EXPECT_EQ(*pretty, s);
    auto compact = parse_settings(settings_json(s));
    ASSERT_TRUE(compact) << compact.error();
    EXPECT_EQ(*compact, s);
  }
}

// Files that are well-formed but break a rule, or are not JSON at all: the whole record is
// the default, even for the fields that were fine.
TEST(NotetakerSettingsFile, BrokenFilesGiveTheWholeDefaultRecord) {
  // Each case that is an object also sets auto_start to true, a valid value that is not the
  // default, so a reader that kept the good fields would fail. Some faults are narrow: the
  // repeated key has the same value twice, 6e1 equals 60 but is not in integer form, 4294967296 is
  // one more than 32 bits hold, and 1e400 is beyond the range of a double. A value under an
  // unknown key must still be valid JSON.
  const std::pair<std::string_view, std::string> cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{\"auto_start\": true}"},
      {"duplicate key", "{\"auto_start\": true, \"popup_enabled\": false, \"popup_enabled\": false}"},
      {"fractional lead", "{\"auto_start\": true, \"popup_lead_seconds\": 60.5}"},
      {"negative lead", "{\"auto_start\": true, \"popup_lead_seconds\": -1}"},
      {"lead in exponent form", "{\"auto_start\": true, \"popup_lead_seconds\": 6e1}"},
      {"lead past 32 bits", "{\"auto_start\": true, \"popup_lead_seconds\": 4294967296}"},
      {"wrong-case position", "{\"auto_start\": true, \"widget_position\": \"Right\"}"},
      {"wrong-case language", "{\"auto_start\": true, \"meeting_language\": \"English\"}"},
      {"null offset", "{\"auto_start\": true, \"widget_offset\": null}"},
      {"text offset", "{\"auto_start\": true, \"widget_offset\": \"0.5\"}"},
      {"offset out of range", "{\"auto_start\": true, \"widget_offset\": 1e400}"},
      {"boolean as number", "{\"auto_start\": true, \"keep_audio\": 1}"},
      {"address not a string", "{\"auto_start\": true, \"calendar_urls\": [\"a\", 2]}"},
      {"trailing text", "{\"auto_start\": true} x"},
      {"two objects", "{\"auto_start\": true}{}"},
      {"syntax error", "{\"auto_start\": true,}"},
      {"array form", "[[], true, 60, true]"},
      {"not UTF-8", "{\"auto_start\": true, \"calendar_urls\": [\"\xFF\"]}"},
      {"empty", ""},
      {"bad value under an unknown key", "{\"auto_start\": true, \"other\": tru}"},
  };
  for (const auto& [name, bytes] : cases) {
    // A new folder for each case, so no file from the case before can influence the result.
    TempDir dir;
    write_file(settings_file_path(dir.path()), bytes);
    // The file reader returns a record and no error, so the default is the only sign of a fault
    // here; the reason is available from parse_settings.
    EXPECT_EQ(read_settings_file(dir.path()), NotetakerSettings{}) << name;
  }
}

// Whatever stands in the file's place that is not a regular file of sensible size gives the
// default record at once: a FIFO is not waited on, a device or a grown file is not read whole,
// and a folder does not throw.
TEST(NotetakerSettingsFile, SomethingOtherThanASmallRegularFileGivesTheDefaultRecord) {
  const std::string valid = "{\"auto_start\": true}";
  // Each function puts its object where the settings file belongs. They return void, as ASSERT_EQ
  // requires of the function it is used in.
  const std::pair<std::string_view, std::function<void(const fs::path&)>> cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"larger than the limit",
       [&](const fs::path& p) {
         write_file(p, valid);
         // Grows the file to one byte past the limit, the counterpart of the padded file below,
         // which ends exactly on it.
         fs::resize_file(p, kMaxSettingsFileBytes + 1);
       }},
  };
  for (const auto& [name, make] : cases) {
    TempDir dir;
    make(settings_file_path(dir.path()));
    EXPECT_EQ(read_settings_file(dir.path()), NotetakerSettings{}) << name;
  }
  // Up to the limit the file is read: trailing white space pads it to the last byte allowed.
  TempDir dir;
  std::string padded = valid;
  // The limit counts the whole file, object and padding together. auto_start is false by default,
  // so finding it true proves that the text was really parsed.
  padded.resize(kMaxSettingsFileBytes, ' ');
  write_file(settings_file_path(dir.path()), padded);
  EXPECT_TRUE(read_settings_file(dir.path()).auto_start);
}

TEST(NotetakerSettingsFile, ReadsWhatTheFileHoldsAndDefaultsTheRest) {
  TempDir dir;
  EXPECT_EQ(read_settings_file(dir.path()), NotetakerSettings{}) << "no file";

  // The four white space characters JSON permits, before the object and after it, do not count as
  // a fault.
  write_file(settings_file_path(dir.path()), " \t\r\n{\"auto_start\": true}\n ");
  NotetakerSettings only_auto_start;
  only_auto_start.auto_start = true;
  EXPECT_EQ(read_settings_file(dir.path()), only_auto_start);

  // Keys the reader does not know are skipped, even when repeated with values of different types;
  // the duplicate rule covers known keys. The offset 2.5 is kept as it stands, and popup_enabled,
  // which is absent, keeps its default of true.
  write_file(settings_file_path(dir.path()),
             "{\"future\": {\"x\": [1, 2]}, \"future\": 3, \"popup_lead_seconds\": 5, \"widget_offset\": 2.5,"
             " \"meeting_language\": \"dictation\", \"widget_position\": \"bottom\"}");
  auto read = read_settings_file(dir.path());
  EXPECT_EQ(read.popup_lead_seconds, 5u);
  EXPECT_EQ(read.widget_offset, 2.5);
  EXPECT_EQ(read.meeting_language, MeetingLanguage::dictation);
  EXPECT_EQ(read.widget_position, WidgetPosition::bottom);
  EXPECT_TRUE(read.popup_enabled);
}

// On a German or French desktop the offset still reads as written, so a save does not send the
// widget back to the start of its edge.
TEST(NotetakerSettingsFile, DecimalsReadTheSameUnderADecimalCommaLocale) {
  for (const char* name : orvak::test::kDecimalCommaLocales) {
    orvak::test::ScopedLocale locale(name);
    ORVAK_ASSERT_LOCALE(locale, name);
    // Confirms that the comma is really in force; under a point locale the checks below would pass
    // without proving anything.
    ASSERT_EQ(locale.decimal_point(), ",") << name;
    TempDir dir;
    // A number parser bound to the locale would stop at the point and read 2.5 as 2.
    write_file(settings_file_path(dir.path()), "{\"widget_offset\": 2.5, \"popup_lead_seconds\": 30}");
    EXPECT_EQ(read_settings_file(dir.path()).widget_offset, 2.5) << name;
    NotetakerSettings s;
    s.widget_offset = 0.25;
    ASSERT_TRUE(write_settings_file(dir.path(), s)) << name;
    // A locale-bound writer would produce 0,25, and in JSON that comma would end the value.
    EXPECT_NE(read_file(settings_file_path(dir.path())).find("\"widget_offset\": 0.25,"), std::string::npos) << name;
    EXPECT_EQ(read_settings_file(dir.path()), s) << name;
  }
}

TEST(NotetakerSettingsFile, ParseErrorsNameTheKey) {
  // The message gives the value found, the type expected and the key. An unknown variant also
  // lists the accepted names, so a new widget position changes that text.
  auto bad = parse_settings("{\"keep_audio\": \"yes\"}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: string \"yes\", expected a boolean at `keep_audio`");
  auto variant = parse_settings("{\"widget_position\": \"Right\"}");
  ASSERT_FALSE(variant);
  EXPECT_EQ(variant.error(),
            "unknown variant `Right`, expected one of `bottom`, `top`, `left`, `right` at `widget_position`");
  // Repeating a known key is an error even when both values agree.
  auto twice = parse_settings("{\"auto_stop\": true, \"auto_stop\": true}");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `auto_stop`");
}

TEST(NotetakerSettingsFile, SaveWritesTheTextWithModeForTheUserAlone) {
  TempDir dir;
  ::umask(022);
  // With a umask of 022 a file created with the usual 0666 would end up 0644, so the 0600 checked
  // below must come from the save itself.
  ASSERT_TRUE(write_settings_file(dir.path(), changed()));
  const fs::path file = settings_file_path(dir.path());
  EXPECT_EQ(read_file(file), settings_file_text(changed()));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask 0777 removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_settings_file(dir.path()), changed());

  // A second save replaces the whole file and leaves no temporary file beside it.
  ASSERT_TRUE(write_settings_file(dir.path(), NotetakerSettings{}));
  // The default text is shorter than the one before it, so writing over the old file without
  // truncating it would leave a tail behind.
  EXPECT_EQ(read_file(file), kDefaultText);
  // Counts the folder's entries: the settings file is the only one, and a leftover temporary file
  // would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(NotetakerSettingsFile, SaveIntoARemovedFolderFailsWithTheSystemText) {
  TempDir dir;
  // This folder is never made, so the save meets a missing parent and must return the system's
  // error text. It must not create the folder, or saving would bring back one that had been
  // removed.
  const fs::path gone = dir / "notetaker";
  auto saved = write_settings_file(gone, changed());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(gone)) << "the folder is not created";
}

}  // namespace
