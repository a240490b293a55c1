// A point is held from the test's hold until it lets go, and only that point.
#include <gtest/gtest.h>

#include "utils/hold_point.h"

TEST(HoldPoint, IsHeldFromTheHoldUntilItIsLetGo) {
  using orvak::utils::hold_point_held;
  const std::string a = "hold_point_test.a", b = "hold_point_test.b";
  EXPECT_FALSE(hold_point_held(a.c_str()));
  orvak::utils::set_hold_point(a, true);
  orvak::utils::set_hold_point(a, true);
  EXPECT_TRUE(hold_point_held(a.c_str()));
  EXPECT_FALSE(hold_point_held(b.c_str()));
  orvak::utils::set_hold_point(b, true);
  orvak::utils::set_hold_point(a, false);
  EXPECT_FALSE(hold_point_held(a.c_str()));
  EXPECT_TRUE(hold_point_held(b.c_str()));
  orvak::utils::set_hold_point(b, false);
  EXPECT_FALSE(hold_point_held(b.c_str()));
}
