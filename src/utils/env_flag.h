#pragma once
// Yes/no switches read from the process environment.

#include <string_view>

namespace orvak::utils {

// Unset, not UTF-8, blank, or "0"/"no"/"off"/"false" (any ASCII case, blanks around) is false;
// any other text is true. Reads the variable anew on every call.
bool env_flag(const char* name);
// The same rule applied to a value (nullptr means unset).
bool env_flag_value(const char* value);

// env_flag("TILVO_DISABLE_UPDATER") as it was at the first call in this process.
bool updater_disabled_by_env();

}  // namespace orvak::utils
