/*
 * Pins the answers given where secure input is not supported: an idle status and a diagnostic that
 * returns an error string.
 */
#include "secure_input/secure_input.h"

#include <gtest/gtest.h>

namespace orvak::secure_input {
namespace {

TEST(SecureInput, StatusSaysNothingIsBlockedInMemberOrder) {
  // Compares raw text, so a reordered member fails too.
  EXPECT_EQ(to_json(get_secure_input_status()),
            R"({"enabled":false,"sustained":false,"culprit_pid":null,"culprit_name":null,"fallback_active":false,)"
            R"("covered_bindings":[],"degraded_bindings":[],"uncovered_bindings":[],"recorder_blocked":false})");
}

TEST(SecureInput, DiagnosticFailsWithOrWithoutADuration) {
  for (auto duration : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{5}}) {
    auto result = run_keyboard_diagnostic(duration);
    // Must hold before std::get, which throws when the variant holds another type.
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "The keyboard diagnostic is only supported on macOS");
  }
}

}  // namespace
}  // namespace orvak::secure_input
