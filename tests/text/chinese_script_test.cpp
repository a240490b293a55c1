/*
 * Checks the conversion between Chinese scripts: which variant a language code selects, which
 * converter configuration follows from variant and script, and what text comes out. The
 * conversions run as a table of named cases in the normal test process. The failure case needs a
 * process of its own, because it points the shared table folder at an empty directory.
 */
#include <gtest/gtest.h>

#include "tests/text/case_name.h"

#include <vector>

#include "chinese_script/chinese_script.h"
#include "log/log.h"
#include "tests/support/fresh_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace orvak::chinese_script;

// Matching ignores case and accepts "-" or "_" before the region. The whole first part must match,
// so "zho" gives no variant although it begins with "zh".
TEST(ChineseVariant, FromLanguageCodes) {
  EXPECT_EQ(chinese_variant("zh-Hant"), ChineseVariant::Mandarin);
  EXPECT_EQ(chinese_variant("ZH_tw"), ChineseVariant::Mandarin);
  EXPECT_EQ(chinese_variant("zh"), ChineseVariant::Mandarin);
  EXPECT_EQ(chinese_variant("yue-HK"), ChineseVariant::Cantonese);
  EXPECT_EQ(chinese_variant("ja"), std::nullopt);
  EXPECT_EQ(chinese_variant(""), std::nullopt);
  EXPECT_EQ(chinese_variant("zho"), std::nullopt);
}

// One row of the table. CaseName turns `name` into the test's name, so "already traditional"
// becomes "already_traditional"; names must stay distinct after that.
struct ConvertCase {
  const char* name;
  ChineseVariant variant;
  ChineseScript script;
  std::string in, out;
};
class ConvertTable : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTable, Converts) {
  const auto& c = GetParam();
  EXPECT_EQ(convert_chinese_script(c.in, c.variant, c.script), c.out) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertTable,
    ::testing::Values(
        // s2tw: characters and Taiwan variants only; no phrase rewriting.
        ConvertCase{"s2tw", ChineseVariant::Mandarin, ChineseScript::traditional, "网络软件里的头发", "網絡軟件裡的頭髮"},
        ConvertCase{"already traditional", ChineseVariant::Mandarin, ChineseScript::traditional, "我們的網絡", "我們的網絡"},
        // tw2sp: Taiwan phrases become Mainland ones.
        ConvertCase{"tw2sp", ChineseVariant::Mandarin, ChineseScript::simplified, "我們的軟體和滑鼠", "我们的软件和鼠标"},
        // s2hk: Hong Kong variants (裏, 着).
        ConvertCase{"s2hk", ChineseVariant::Cantonese, ChineseScript::traditional, "里面着", "裏面着"},
        ConvertCase{"hk2s", ChineseVariant::Cantonese, ChineseScript::simplified, "裏面的網絡", "里面的网络"},
        ConvertCase{"as transcribed", ChineseVariant::Cantonese, ChineseScript::as_transcribed, "网络 網絡", "网络 網絡"}),
    orvak::test::CaseName());

// Covers the two scripts that need a converter; as_transcribed appears only in the table above,
// where mixed text comes back unchanged.
TEST(ChineseConverter, ConfigurationsByChoice) {
  EXPECT_EQ(converter_config(ChineseVariant::Mandarin, ChineseScript::simplified), "tw2sp");
  EXPECT_EQ(converter_config(ChineseVariant::Cantonese, ChineseScript::simplified), "hk2s");
  EXPECT_EQ(converter_config(ChineseVariant::Mandarin, ChineseScript::traditional), "s2tw");
  EXPECT_EQ(converter_config(ChineseVariant::Cantonese, ChineseScript::traditional), "s2hk");
}

// Converters are built once per process and the table folder is process-wide: this case runs in
// a fresh process so that its missing tables reach no other case.
TEST(ChineseConverter, FailedBuildLogsOnceAndKeepsText) {
  // The empty folder makes the converter's build fail. Two different texts are converted, so the
  // single error expected below shows that the second call did not report the failure again.
  ORVAK_IN_FRESH_PROCESS({
    orvak::test::TempDir dir;
    set_config_dir_for_tests(dir.path().string());
    orvak::test::LogCapture logs;
    EXPECT_EQ(convert_chinese_script("里面", ChineseVariant::Cantonese, ChineseScript::traditional), "里面");
    EXPECT_EQ(convert_chinese_script("网络", ChineseVariant::Cantonese, ChineseScript::traditional), "网络");
    std::vector<std::string> errors;
    for (const auto& r : logs.of("tilvo_app_lib::chinese_script")) {
      // Only errors are counted, so messages of other levels from the same source do not upset the
      // check.
      if (r.level == orvak::log::Level::error) errors.push_back(r.message);
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Failed to initialize OpenCC converter: ", 0), 0u);
    EXPECT_NE(errors[0].find(". Keeping the original script."), std::string::npos);
  });
}

}  // namespace
