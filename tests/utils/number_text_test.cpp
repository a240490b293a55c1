// Decimal numbers as text read the same in the "C" locale and under locales that write a
// decimal comma.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "tests/support/scoped_locale.h"
#include "utils/number_text.h"

namespace {

using orvak::utils::parse_double;

// Both tests call this one table, first in the locale the process already has and then under each
// decimal comma locale, so a reading that shifts with the locale fails here.
void expect_readings() {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // A magnitude beyond a double is still a reading: 1e400 gives infinity and 1e-400 gives zero.
  // Text that is not wholly one number gives nullopt, as "1.5x" does.
  for (const Case& c : {Case{"0.5", 0.5}, Case{"-1.25e2", -125.0}, Case{"10", 10.0}, Case{"-0", -0.0},
                        Case{"2E-3", 0.002}, Case{"0.1", 0.1}, Case{"1e400", HUGE_VAL}, Case{"-1e400", -HUGE_VAL},
                        Case{"1e-400", 0.0}, Case{"", std::nullopt}, Case{"+1", std::nullopt}, Case{" 1", std::nullopt},
                        Case{"1 ", std::nullopt}, Case{"0,5", std::nullopt}, Case{"0x10", std::nullopt},
                        Case{"inf", std::nullopt}, Case{"nan", std::nullopt}, Case{"-", std::nullopt},
                        Case{".5", std::nullopt}, Case{"1.5x", std::nullopt}}) {
    EXPECT_EQ(parse_double(c.text), c.value) << '"' << c.text << '"';
  }
  // 0.1f widened to double is about 0.10000000149, so equality with 0.1 needs the double nearest
  // to the float's shortest decimal form.
  EXPECT_EQ(orvak::utils::shortest_double(0.1f), 0.1);
  EXPECT_EQ(orvak::utils::shortest_double(0.6f), 0.6);
  EXPECT_EQ(orvak::utils::shortest_double(-2.5f), -2.5);
}

TEST(NumberText, ReadsDecimalLiterals) { expect_readings(); }

TEST(NumberText, ReadsTheSameUnderADecimalCommaLocale) {
  for (const char* name : orvak::test::kDecimalCommaLocales) {
    SCOPED_TRACE(name);
    orvak::test::ScopedLocale locale(name);
    ORVAK_ASSERT_LOCALE(locale, name);
    // A locale writing a point would pass the table without testing the comma.
    ASSERT_EQ(locale.decimal_point(), ",");
    expect_readings();
  }
}

}  // namespace
