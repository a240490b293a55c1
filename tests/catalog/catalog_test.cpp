/*
 * Feeds small JSON texts through parse_catalog, turns the parsed models into entries with
 * build_catalog_entries, and turns an entry plus one of its files into display data with
 * model_info_from_catalog. Bad input has to come back as an error text with a position. Further
 * tests pin how the default file, the rank and the recommendation are chosen, and the last one
 * holds the bundled catalog to fixed counts and ranks. The two JSON builders supply valid
 * surroundings, so a case can spell out just the part it is about.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "catalog/catalog.h"
#include "managers/model/model_info.h"
#include "tests/support/scoped_locale.h"

using namespace orvak::catalog;
using orvak::managers::model::HuggingFaceSource;

namespace {

// One minimal valid model, with a hole for extra keys.
std::string model_json(const std::string& extra = "", const std::string& caps = R"("streaming":false,"translate":true,"lang_detect":true)") {
  // The extra text lands behind the files array, so it must start with a comma or be empty. The
  // caps text replaces the whole inside of the capabilities object, so a caller that passes it has
  // to name each required flag itself.
  return R"({"id":"org/m-gguf","name":"M","description":"d","languages":["en","zh-Hans"],"capabilities":{)" + caps +
         R"(},"files":[{"filename":"m-Q4_K_M.gguf","quant":"Q4_K_M","size_bytes":10},{"filename":"m-Q8_0.gguf","quant":"Q8_0","size_bytes":2097153}])" +
         extra + "}";
}
std::string catalog_json(const std::string& models) { return R"({"catalog_version":2,"models":[)" + models + "]}"; }

}  // namespace

// The unknown family key holds an array with a nested object and a null, so skipping it means
// stepping over a whole value of any depth, not just one token. The optional fields left out must
// stay absent and not turn into zero or false.
TEST(CatalogReader, AcceptsMinimalAndSkipsUnknownKeys) {
  auto p = parse_catalog(catalog_json(model_json(R"(,"slug":"m","family":{"a":[1,2,{"b":null}]},"license":"x")",
                                                 R"("streaming":true,"translate":false,"lang_detect":false,"timestamps":"word")")));
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->models.size(), 1u);
  const auto& m = p->models[0];
  EXPECT_TRUE(p->mirrors.empty());
  EXPECT_FALSE(m.revision);
  EXPECT_FALSE(m.recommended);
  EXPECT_FALSE(m.recommended_rank);
  EXPECT_TRUE(m.capabilities.streaming);
  EXPECT_FALSE(m.files[0].sha256);
}

struct ReaderError {
  const char* name;
  std::string text;
  // Compared as a prefix, because the reader puts the line and column behind the message.
  const char* expected_start;
};

// GoogleTest prints the parameter of a failing case through this operator. Without it the report
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& o, const ReaderError& e) { return o << e.name; }

class CatalogReaderErrors : public ::testing::TestWithParam<ReaderError> {};

// The position is checked for presence alone here, so that the table does not depend on column
// counts; ErrorCarriesLineAndColumn pins exact numbers.
TEST_P(CatalogReaderErrors, ReportsTheRuleAndPosition) {
  auto p = parse_catalog(GetParam().text);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().rfind(GetParam().expected_start, 0), 0u) << p.error();
  EXPECT_NE(p.error().find(" at line "), std::string::npos) << p.error();
  EXPECT_NE(p.error().find(" column "), std::string::npos) << p.error();
}

// In caps_not_object the empty caps text yields "capabilities":{}, which is 17 characters long,
// and those are swapped for a boolean. The rank 4294967296 is 2^32, one more than a u32 can hold.
// The null_name model also lacks most required fields, yet the wrong type is what gets reported,
// so a value is checked as it is read and before the search for absent fields.
INSTANTIATE_TEST_SUITE_P(
    Table, CatalogReaderErrors,
    ::testing::Values(
        ReaderError{"missing_models", R"({"mirrors":[]})", "missing field `models`"},
        ReaderError{"missing_lang_detect", catalog_json(model_json("", R"("streaming":false,"translate":true,"timestamps":"none")")),
                    "missing field `lang_detect`"},
        ReaderError{"duplicate_model_key", catalog_json(model_json(R"(,"name":"again")")), "duplicate field `name`"},
        ReaderError{"duplicate_top_key", R"({"models":[],"models":[]})", "duplicate field `models`"},
        ReaderError{"model_not_object", catalog_json("[]"), "invalid type: sequence, expected struct CatalogModel"},
        ReaderError{"caps_not_object", catalog_json(model_json("", "").replace(model_json("", "").find("\"capabilities\":{}"), 17, "\"capabilities\":true")),
                    "invalid type: boolean `true`, expected struct CatalogCaps"},
        ReaderError{"file_not_object", catalog_json(R"({"id":"a","name":"n","description":"d","languages":[],"capabilities":{"streaming":false,"translate":false,"lang_detect":false},"files":["x"]})"),
                    "invalid type: string \"x\", expected struct QuantFile"},
        ReaderError{"null_name", catalog_json(R"({"id":"a","name":null})"), "invalid type: null, expected a string"},
        ReaderError{"null_files", catalog_json(R"({"id":"a","name":"n","description":"d","languages":[],"capabilities":{"streaming":false,"translate":false,"lang_detect":false},"files":null})"),
                    "invalid type: null, expected a sequence"},
        ReaderError{"negative_size", catalog_json(R"({"id":"a","name":"n","description":"d","languages":[],"capabilities":{"streaming":false,"translate":false,"lang_detect":false},"files":[{"filename":"f","quant":"q","size_bytes":-1}]})"),
                    "invalid value: integer `-1`, expected u64"},
        ReaderError{"float_size", catalog_json(R"({"id":"a","name":"n","description":"d","languages":[],"capabilities":{"streaming":false,"translate":false,"lang_detect":false},"files":[{"filename":"f","quant":"q","size_bytes":1.5}]})"),
                    "invalid type: floating point `1.5`, expected u64"},
        ReaderError{"rank_too_large", catalog_json(model_json(R"(,"recommended_rank":4294967296)")), "invalid value: integer `4294967296`, expected u32"},
        ReaderError{"recommended_null", catalog_json(model_json(R"(,"recommended":null)")), "invalid type: null, expected a boolean"},
        ReaderError{"trailing_text", R"({"models":[]} x)", "trailing characters"},
        ReaderError{"malformed_json", R"({"models":[)", "EOF while parsing"},
        ReaderError{"top_not_object", R"([1])", "invalid type: sequence, expected struct Catalog"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CatalogReader, ErrorCarriesLineAndColumn) {
  auto p = parse_catalog("{\n  \"models\": [],\n  \"models\": []\n}");
  ASSERT_FALSE(p);
  // The position is that of the repeated key's opening quote: two spaces precede it on the third
  // line, hence column 3.
  EXPECT_EQ(p.error(), "duplicate field `models` at line 3 column 3");
  // Columns count characters, not bytes.
  auto wide = parse_catalog(R"({"mirrors":["é"],"models":[],"models":[]})");
  ASSERT_FALSE(wide);
  // Up to the second "models" key there are 29 characters, so its quote is at column 30. The é
  // takes two bytes in UTF-8, and a byte count would give 31.
  EXPECT_EQ(wide.error(), "duplicate field `models` at line 1 column 30");
}

// Scores keep their fractions when the desktop writes decimals with a comma.
TEST(CatalogReader, ScoresUnderADecimalCommaLocale) {
  for (const char* name : orvak::test::kDecimalCommaLocales) {
    orvak::test::ScopedLocale locale(name);
    ORVAK_ASSERT_LOCALE(locale, name);
    auto p = parse_catalog(catalog_json(model_json(R"(,"speed_score":79.5,"accuracy_score":90.25)")));
    // A number reader that follows the locale would stop at the point and take 79.5 as 79. The
    // entry's score is the catalog's divided by 100, so that mistake would show as 0.79 instead of
    // 0.795.
    ASSERT_TRUE(p) << p.error();
    auto entries = build_catalog_entries(*p);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FLOAT_EQ(entries[0].speed_score, 0.795f) << name;
    EXPECT_FLOAT_EQ(entries[0].accuracy_score, 0.9025f) << name;
  }
}

// For these optional keys a null has the same effect as leaving the key out, unlike `recommended`,
// where the error table expects null to be refused. The defaults are filled in while the entries
// are built: revision "main", both scores 0, and no rank.
TEST(CatalogReader, NullMeansAbsentWhereAllowed) {
  auto p = parse_catalog(catalog_json(model_json(
      R"(,"revision":null,"architecture":null,"speed_score":null,"accuracy_score":null,"default_quant":null,"recommended_rank":null)")));
  ASSERT_TRUE(p) << p.error();
  auto entries = build_catalog_entries(*p);
  ASSERT_EQ(entries.size(), 1u);
  // std::get throws when the source holds another alternative, so this line also checks that a
  // catalog entry points to Hugging Face.
  EXPECT_EQ(std::get<HuggingFaceSource>(entries[0].source).revision, "main");
  EXPECT_EQ(entries[0].speed_score, 0.0f);
  EXPECT_EQ(entries[0].accuracy_score, 0.0f);
  EXPECT_FALSE(entries[0].display_rank);
  // No default quant: the first file.
  EXPECT_EQ(entries[0].id, "org/m-gguf/m-Q4_K_M.gguf");
}

struct DefaultCase {
  const char* name;
  std::optional<std::string> default_quant;
  std::vector<std::string> quants;
  // An index into quants, in the same order as the files built from them; nullopt means that no
  // file can be chosen.
  std::optional<std::size_t> expected_index;
};

std::ostream& operator<<(std::ostream& o, const DefaultCase& c) { return o << c.name; }

class DefaultQuantFile : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultQuantFile, PicksByTheRule) {
  CatalogModel m;
  m.default_quant = GetParam().default_quant;
  // The list has to be complete before default_quant_file runs, since the returned pointer refers
  // into this vector and a later push_back could move the elements.
  for (auto& q : GetParam().quants) m.files.push_back({q + ".gguf", q, 1, std::nullopt});
  const QuantFile* f = default_quant_file(m);
  if (!GetParam().expected_index) {
    EXPECT_EQ(f, nullptr);
  } else {
    ASSERT_NE(f, nullptr);
    // Addresses are compared, not contents. That tells the two Q8_0 files of the "matches" case
    // apart and shows that the result is an element of the model's own list, not a copy.
    EXPECT_EQ(f, &m.files[*GetParam().expected_index]);
  }
}

// A quant that matches exactly wins, and among equal ones the first, so "matches" gives index 1
// and not 2. A different case, an unknown quant or no default at all falls back to index 0. Only
// an empty file list gives a null pointer.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultQuantFile,
    ::testing::Values(DefaultCase{"matches", "Q8_0", {"Q4_K_M", "Q8_0", "Q8_0"}, 1},
                      DefaultCase{"case_sensitive", "q8_0", {"Q4_K_M", "Q8_0"}, 0},
                      DefaultCase{"no_match", "Q5_K_M", {"Q4_K_M", "Q8_0"}, 0},
                      DefaultCase{"absent", std::nullopt, {"F16", "F32"}, 0},
                      DefaultCase{"no_files", "Q8_0", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The first two models are featured by their id, and their file values are chosen to contradict
// that: rank 1 with false must become 40 with true, and rank 5 with true must become 80 with
// false. The third is not featured, so its own flag stands and its rank 9 becomes 190, behind both
// featured ones. The fourth has no files.
TEST(CatalogEntries, FeaturedRankAndFlagWinOverTheFile) {
  auto text = catalog_json(
      R"({"id":"tilvo-computer/parakeet-unified-en-0.6b-gguf","name":"U","description":"d","languages":["en"],"capabilities":{"streaming":true,"translate":false,"lang_detect":false},"files":[{"filename":"u-Q8_0.gguf","quant":"Q8_0","size_bytes":1}],"recommended":false,"recommended_rank":1,"speed_score":79,"accuracy_score":90},)"
      R"({"id":"tilvo-computer/whisper-medium-gguf","name":"W","description":"d","languages":["en","de"],"capabilities":{"streaming":false,"translate":true,"lang_detect":true},"files":[{"filename":"w-Q8_0.gguf","quant":"Q8_0","size_bytes":1}],"recommended":true,"recommended_rank":5},)"
      R"({"id":"org/other-gguf","name":"O","description":"d","languages":[],"capabilities":{"streaming":false,"translate":false,"lang_detect":false},"files":[{"filename":"o.gguf","quant":"Q8_0","size_bytes":1}],"recommended":true,"recommended_rank":9},)"
      R"({"id":"org/empty-gguf","name":"E","description":"d","languages":[],"capabilities":{"streaming":false,"translate":false,"lang_detect":false},"files":[]})");
  auto p = parse_catalog(text);
  ASSERT_TRUE(p) << p.error();
  auto e = build_catalog_entries(*p);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].display_rank, 40u);
  EXPECT_TRUE(e[0].recommended);
  EXPECT_FLOAT_EQ(e[0].speed_score, 0.79f);
  EXPECT_FLOAT_EQ(e[0].accuracy_score, 0.9f);
  EXPECT_EQ(e[1].display_rank, 80u);
  EXPECT_FALSE(e[1].recommended);
  EXPECT_EQ(e[2].display_rank, 190u);
  EXPECT_TRUE(e[2].recommended);
  // The id is the model id, a slash and the default file's name. With no file the name is empty
  // and the slash stays at the end.
  EXPECT_EQ(e[3].id, "org/empty-gguf/");
  EXPECT_FALSE(e[3].display_rank);
  auto ranks = build_catalog_rank_map(e);
  // Four entries give three ranks, because the one without a display rank is left out of the map.
  // The keys are full entry ids, file name included.
  EXPECT_EQ(ranks.size(), 3u);
  EXPECT_EQ(ranks.at("org/other-gguf/o.gguf"), 190u);

  // A null file is valid input and is what default_quant_file returns for a model without files.
  // It gives an empty name and size 0.
  auto none = model_info_from_catalog(e[3], nullptr, {});
  EXPECT_EQ(none.filename, "");
  EXPECT_EQ(none.size_mb, 0u);
  EXPECT_EQ(none.id, "org/empty-gguf/");
}

// The default quant names the second file, so the first one can stand for a file picked by hand.
// The default file carries the plain model name and the recommendation; the other gets its quant
// in brackets and is not recommended.
TEST(CatalogEntries, ModelInfoFromNonDefaultFile) {
  auto p = parse_catalog(catalog_json(model_json(R"(,"default_quant":"Q8_0","recommended":true)")));
  ASSERT_TRUE(p) << p.error();
  auto e = build_catalog_entries(*p);
  const auto& entry = e[0];
  auto def = model_info_from_catalog(entry, default_quant_file(entry), {});
  EXPECT_EQ(def.id, "org/m-gguf/m-Q8_0.gguf");
  EXPECT_EQ(def.name, "M");
  EXPECT_TRUE(def.is_recommended);
  EXPECT_EQ(def.size_mb, 2u);  // 2,097,153 bytes: the remainder is dropped
  // The script part of a language tag is dropped, so zh-Hans is listed as zh.
  EXPECT_EQ(def.supported_languages, (std::vector<std::string>{"en", "zh"}));
  EXPECT_TRUE(def.supports_language_selection);
  EXPECT_TRUE(def.supports_translation);

  // The last argument is the download state, which is handed through to the result: 5 becomes
  // partial_size, and the two flags follow it.
  auto other = model_info_from_catalog(entry, &entry.files[0], {5, true, true});
  EXPECT_EQ(other.id, "org/m-gguf/m-Q4_K_M.gguf");
  EXPECT_EQ(other.name, "M (Q4_K_M)");
  EXPECT_FALSE(other.is_recommended);
  EXPECT_EQ(other.partial_size, 5u);
  EXPECT_TRUE(other.is_downloaded && other.is_downloading);
  EXPECT_EQ(other.engine_type, orvak::managers::model::EngineType::MurmexCore);
}

// The shipped catalog: the facts the rest of the system relies on.
TEST(BundledCatalog, ParsesWithTheKnownShape) {
  const auto& c = bundled_catalog();
  EXPECT_EQ(c.models.size(), 69u);
  EXPECT_EQ(c.mirrors.size(), 1u);
  std::size_t files = 0;
  for (const auto& m : c.models) files += m.files.size();
  EXPECT_EQ(files, 367u);
  const auto& e = catalog_entries();
  ASSERT_EQ(e.size(), 69u);
  // Without this flag the rank check would pass unnoticed if the model were gone from the catalog.
  bool found = false;
  for (const auto& x : e) {
    if (x.id == "tilvo-computer/whisper-medium-gguf/whisper-medium-Q8_0.gguf") {
      found = true;
      EXPECT_EQ(x.display_rank, 80u);
    }
    if (x.id.rfind("tilvo-computer/multitalker-parakeet-streaming-0.6b-v1-gguf/", 0) == 0) {
      EXPECT_EQ(x.id, "tilvo-computer/multitalker-parakeet-streaming-0.6b-v1-gguf/multitalker-parakeet-streaming-0.6b-v1-Q8_0.gguf");
      // This file differs from the default one just by its bundle/ folder. It must still be
      // treated as a non-default file, with the quant in its name and no recommendation.
      const QuantFile* bundle = nullptr;
      for (const auto& f : x.files) {
        if (f.filename == "bundle/multitalker-parakeet-streaming-0.6b-v1-Q8_0.gguf") bundle = &f;
      }
      ASSERT_NE(bundle, nullptr);
      auto info = model_info_from_catalog(x, bundle, {});
      EXPECT_EQ(info.name, "Multitalker Parakeet Streaming EN (Q8_0)");
      EXPECT_FALSE(info.is_recommended);
    }
    if (x.id.rfind("tilvo-computer/parakeet-tdt-0.6b-v2-gguf/", 0) == 0) {
      EXPECT_EQ(model_info_from_catalog(x, default_quant_file(x), {}).size_mb, 695u);
      EXPECT_FALSE(model_info_from_catalog(x, default_quant_file(x), {}).supports_language_selection);
    }
  }
  EXPECT_TRUE(found);
  std::vector<std::uint32_t> ranks;
  for (const auto& x : e) {
    if (x.display_rank) ranks.push_back(*x.display_rank);
  }
  std::sort(ranks.begin(), ranks.end());
  // Comparing the sorted list also rules out two entries with the same rank, which would leave
  // their order undecided.
  EXPECT_EQ(ranks, (std::vector<std::uint32_t>{20, 40, 50, 60, 70, 80, 160, 180, 190, 200}));
  EXPECT_EQ(catalog_rank_map().size(), 10u);
}
