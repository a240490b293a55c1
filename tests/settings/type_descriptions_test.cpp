/*
 * Checks what type_definition records in a TypeRegistry when asked for AppSettings: its own
 * description and that of every type it refers to, keyed by name and identity. The first test pins
 * the result by position and count, then asks again to show that nothing is added. The second
 * registers a nested type beforehand and shows that the later, larger walk keeps it.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "settings/settings.h"
#include "settings/type_descriptions.h"

namespace orvak::settings {
namespace {

// Matches on the name alone, since callers here don't know the identity half of the key. An entry
// still without a description is skipped, and no match throws, which gtest reports as a failure
// naming the type.
const TypeDescription& find(const TypeRegistry& r, const char* name) {
  for (const auto& [key, d] : r.entries())
    if (key.first == name && d) return *d;
  throw std::runtime_error(std::string("no description ") + name);
}

TEST(TypeDescriptions, AppSettingsDescribesAllTwentyFourTypesOnce) {
  TypeRegistry r;
  TypeRef ref = type_definition<AppSettings>(r);
  EXPECT_EQ(ref.name, "AppSettings");
  ASSERT_EQ(r.entries().size(), 24u);
  std::set<std::uint64_t> identities;
  for (const auto& [key, d] : r.entries()) {
    EXPECT_TRUE(d.has_value()) << key.first;  // no placeholder left
    identities.insert(key.second);
  }
  EXPECT_EQ(identities.size(), 24u);
  // A copy, so the comparison below sees any entry that the repeated calls add or change.
  auto before = r.entries();
  EXPECT_EQ(type_definition<AppSettings>(r), ref);
  EXPECT_EQ(type_definition<LogLevel>(r).name, "LogLevel");
  EXPECT_EQ(r.entries(), before);

  const TypeDescription& app = find(r, "AppSettings");
  ASSERT_EQ(app.fields.size(), 66u);
  for (const auto& f : app.fields) EXPECT_TRUE(f.optional) << f.name;
  // Fields are checked by index, so a setting inserted earlier in AppSettings shifts these
  // numbers.
  EXPECT_EQ(app.fields[39].name, "post_process_api_keys");
  EXPECT_EQ(app.fields[39].type.kind, TypeExpr::Kind::ref);
  EXPECT_EQ(app.fields[39].type.ref.name, "SecretMap");
  EXPECT_EQ(app.fields[40].type.kind, TypeExpr::Kind::map);
  EXPECT_EQ(app.fields[16].type.kind, TypeExpr::Kind::nullable);
  EXPECT_EQ(app.fields[16].type.parts[0].primitive, "u16");
  EXPECT_EQ(app.fields[57].type.parts[0].kind, TypeExpr::Kind::list);
  EXPECT_EQ(app.fields[25].type.kind, TypeExpr::Kind::list);
  int documented = 0;
  for (const auto& f : app.fields) documented += !f.doc.empty();
  EXPECT_EQ(documented, 12);

  const TypeDescription& provider = find(r, "PostProcessProvider");
  std::vector<bool> optional;
  for (const auto& f : provider.fields) optional.push_back(f.optional);
  EXPECT_EQ(optional, (std::vector<bool>{false, false, false, true, true, true}));
  std::vector<std::string> positions;
  for (const auto& v : find(r, "OverlayPosition").values) positions.push_back(v.name);
  EXPECT_EQ(positions, (std::vector<std::string>{"top", "bottom", "left", "right"}));
  std::vector<std::string> timeouts;
  for (const auto& v : find(r, "ModelUnloadTimeout").values) timeouts.push_back(v.name);
  EXPECT_EQ(timeouts.back(), "sec15");
  EXPECT_EQ(find(r, "ShortcutActivation").values[0].doc, " Press to start, press again to stop.");
}

TEST(TypeDescriptions, AnEarlierDescriptionIsKept) {
  TypeRegistry r;
  TypeRef level = type_definition<LogLevel>(r);
  // Copied before AppSettings is described, so a rewritten entry would show as a difference.
  TypeDescription kept = *r.find({level.name, level.identity});
  type_definition<AppSettings>(r);
  EXPECT_EQ(*r.find({level.name, level.identity}), kept);
  EXPECT_EQ(find(r, "AppSettings").fields[24].type.ref, level);
}

}  // namespace
}  // namespace orvak::settings
