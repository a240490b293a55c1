#pragma once
// A block run under a locale as a desktop session sets it: LC_ALL in the environment and the
// process locale taken from it with setlocale(LC_ALL, ""), as GTK does at start-up. The
// earlier environment and process locale come back at the end. The set-up generates the
// locales of kDecimalCommaLocales (scripts/setup.d/10-locales.sh).

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "tests/support/private_env.h"

namespace orvak::test {

// Locales that write "0,5" for one half, where a reader that follows the process locale stops
// at the "." of "0.5".
inline constexpr const char* kDecimalCommaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8"};

class ScopedLocale {
public:
  explicit ScopedLocale(const std::string& name)
      : saved_(std::setlocale(LC_ALL, nullptr)), env_({{"LC_ALL", name}, {"LANG", name}}) {
    active_ = std::setlocale(LC_ALL, "") != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // Whether the locale exists here and is now the process locale.
  bool active() const { return active_; }
  // The process locale's decimal point ("," under de_DE).
  static std::string decimal_point() { return std::localeconv()->decimal_point; }

private:
  std::string saved_;
  ScopedEnv env_;
  bool active_ = false;
};

// Asserts (in the calling test) that `locale` is installed and active; the message names the
// set-up that makes it.
#define ORVAK_ASSERT_LOCALE(scoped, name)                                                       \
  ASSERT_TRUE((scoped).active()) << (name) << " is not installed (scripts/setup.d/10-locales.sh)"

}  // namespace orvak::test
