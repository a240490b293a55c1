/*
 * Turns an environment variable into a yes or no by ruling out the few spellings of no, so an
 * unrecognised word counts as yes.
 */
#include "utils/env_flag.h"

#include <cstdlib>

#include "utils/text.h"
#include "utils/utf8.h"

namespace orvak::utils {

bool env_flag_value(const char* value) {
  if (value == nullptr) return false;
  std::string_view raw(value);
  if (!utf8::is_valid(raw)) return false;
  std::string_view trimmed = trim_unicode_whitespace(raw);
  if (trimmed.empty()) return false;
  // " Off " arrives here as "Off" and is compared as "off".
  std::string lower = ascii_lower(trimmed);
  return !(lower == "0" || lower == "no" || lower == "off" || lower == "false");
}

bool env_flag(const char* name) { return env_flag_value(std::getenv(name)); }

bool updater_disabled_by_env() {
  static const bool value = env_flag("TILVO_DISABLE_UPDATER");
  return value;
}

}  // namespace orvak::utils
