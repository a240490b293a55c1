#pragma once
// Runs a block in a fresh copy of this test program, for behaviour that a process decides once
// (the portable data folder, the updater lock): the case cannot see what earlier cases of the
// same program decided, and leaves nothing decided for later ones. It is a GoogleTest death test
// in the "threadsafe" style, which starts the program anew instead of forking it. The block's
// own failures are printed by the child and make it exit with 1. Objects the block needs
// cleaned up (temporary folders) must live inside it: the child leaves through std::exit.

#include <gtest/gtest.h>

#include <cstdlib>

#define ORVAK_IN_FRESH_PROCESS(...)                                                                 \
  do {                                                                                              \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                                 \
    EXPECT_EXIT(                                                                                    \
        {                                                                                           \
          { __VA_ARGS__ }                                                                           \
          std::exit(::testing::Test::HasFailure() ? 1 : 0);                                         \
        },                                                                                          \
        ::testing::ExitedWithCode(0), "");                                                          \
  } while (false)
