// Language resolution: the table of user languages against model language lists, the worker
// plan, and the evidence for the transcript's language.

#include <gtest/gtest.h>

#include "managers/model/model_info.h"
#include "managers/transcription/language.h"

namespace orvak::managers::transcription {
namespace {

using Langs = std::vector<std::string>;

// One row feeds both functions: resolve_language_intent() turns the user's setting into the
// language for the engine, and decide_language_source() names the evidence for the transcript's
// language. The two source columns differ only in whether the resolved language was passed on as
// the one asked for.
struct Row {
  const char* name;
  std::string setting;
  Langs model_langs;
  bool detects;
  // The value "auto" means no language could be fixed, and the test then passes no asked language
  // at all.
  std::string resolved;
  // Source for an engine that is asked for the resolved language, and for one that takes none.
  std::string source_when_asked;
  std::string source_when_not_asked;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
// failure. Without it the parameter would show up as a dump of raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class Resolution : public ::testing::TestWithParam<Row> {};

TEST_P(Resolution, ResolvesAndDecides) {
  const Row& r = GetParam();
  orvak::managers::model::ModelInfo info;
  info.id = "m";
  info.supported_languages = r.model_langs;
  info.supports_language_detection = r.detects;
  const std::string resolved = resolve_language_intent(r.setting, &info);
  EXPECT_EQ(resolved, r.resolved);
  // Stays empty for "auto", so a row that resolves to "auto" makes the same call in both source
  // checks and has to give the same answer twice.
  std::optional<std::string> asked;
  if (resolved != "auto") asked = resolved;
  EXPECT_EQ(language_source_debug(decide_language_source(r.setting, asked, r.model_langs, false)),
            r.source_when_asked);
  EXPECT_EQ(language_source_debug(decide_language_source(r.setting, std::nullopt, r.model_langs, false)),
            r.source_when_not_asked);
}

// UserSelected needs the asked language to be the user's own choice after normalising: "en-US"
// becomes "en", which is listed. With "fr" against {"en", "de"} the engine is asked for "en",
// which the user did not choose, so the evidence is ModelConstrained. With nothing asked, only a
// single-language model gives evidence, and two languages give Unknown.
const Row kRows[] = {
    {"RegionHyphen", "en-US", {"en", "de"}, false, "en", "UserSelected(\"en\")", "Unknown"},
    {"RegionUnderscore", "pt_BR", {"pt", "es"}, false, "pt", "UserSelected(\"pt\")", "Unknown"},
    {"FilipinoAlias", "fil", {"tl"}, false, "tl", "UserSelected(\"tl\")", "ModelConstrained(\"tl\")"},
    {"BokmalAlias", "nb", {"no", "sv"}, false, "no", "UserSelected(\"no\")", "Unknown"},
    {"UnknownFallsBackToEnglish", "fr", {"en", "de"}, false, "en", "ModelConstrained(\"en\")", "Unknown"},
    {"UnknownFallsBackToFirst", "fr", {"de", "ja"}, false, "de", "ModelConstrained(\"de\")", "Unknown"},
    {"FirstChineseScriptBecomesZh", "fr", {"zh-Hans", "ja"}, false, "zh", "ModelConstrained(\"zh\")", "Unknown"},
    {"DetectingModelGetsAuto", "fr", {"en", "de"}, true, "auto", "Unknown", "Unknown"},
    {"AutoSingleLanguage", "auto", {"en"}, false, "en", "ModelConstrained(\"en\")", "ModelConstrained(\"en\")"},
    {"AutoDetecting", "auto", {"en", "de"}, true, "auto", "Unknown", "Unknown"},
    {"NoCaseFolding", "EN", {"en"}, false, "en", "ModelConstrained(\"en\")", "ModelConstrained(\"en\")"},
    {"EmptyModelListKeepsRequest", "de", {}, false, "de", "UserSelected(\"de\")", "Unknown"},
};

// The row name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, Resolution, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Resolution, UnregisteredModelKeepsRequest) { EXPECT_EQ(resolve_language_intent("de", nullptr), "de"); }

TEST(WorkerPlan, Table) {
  const Langs caps = {"en", "de"};
  EXPECT_EQ(plan_worker_language(false, "en", caps, true), (WorkerLanguagePlan{"en", std::nullopt, false}));
  EXPECT_EQ(plan_worker_language(false, "fr", caps, true), (WorkerLanguagePlan{}));
  // An empty capability list sends no language here, whereas resolve_language_intent() keeps the
  // request when the model's list is empty.
  EXPECT_EQ(plan_worker_language(false, "de", {}, true), (WorkerLanguagePlan{}));
  EXPECT_EQ(plan_worker_language(false, "en-US", caps, true), (WorkerLanguagePlan{}));  // whole-code match only
  // The first argument asks for translation and the last says whether the model can do it. German
  // then gets the target "en", English needs no target, and "auto" leaves the source open but
  // still translates. Where the model cannot translate, the language is kept and the target
  // dropped.
  EXPECT_EQ(plan_worker_language(true, "de", caps, true), (WorkerLanguagePlan{"de", "en", true}));
  EXPECT_EQ(plan_worker_language(true, "en", caps, true), (WorkerLanguagePlan{"en", std::nullopt, false}));
  EXPECT_EQ(plan_worker_language(true, "auto", caps, true), (WorkerLanguagePlan{std::nullopt, "en", true}));
  EXPECT_EQ(plan_worker_language(true, "de", caps, false), (WorkerLanguagePlan{"de", std::nullopt, false}));
}

TEST(LanguageSourceDecision, TranslationWinsAndAutoIsNotAsked) {
  // Without the translation flag this input would count as the user's selection, so the row shows
  // that translation is decided first.
  EXPECT_EQ(language_source_debug(decide_language_source("de", std::string("de"), {"de"}, true)),
            "TranslatedToEnglish");
  EXPECT_EQ(language_source_debug(decide_language_source("de", std::string("auto"), {"de", "en"}, false)), "Unknown");
  // An empty asked language counts as none, like "auto" above. The single entry "ru" then decides,
  // although the user's setting is "de".
  EXPECT_EQ(language_source_debug(decide_language_source("de", std::string(""), {"ru"}, false)),
            "ModelConstrained(\"ru\")");
}

}  // namespace
}  // namespace orvak::managers::transcription
