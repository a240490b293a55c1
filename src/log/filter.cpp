/*
 * Turns the text of the log-filter variable into a list of directives and decides from that list
 * whether a record reaches the console. Parsing splits the text at commas, keeps one directive per
 * target and sorts them by target length; console_passes relies on that order and walks the list
 * backwards. One error discards the whole text, and the info-level fallback then carries a warning
 * for the caller to write later.
 */
#include "log/filter.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdlib>

#include "utils/text.h"
#include "utils/utf8.h"

namespace orvak::log {
namespace {

std::optional<std::uint8_t> parse_level(std::string_view text) {
  std::string lower = utils::ascii_lower(text);
  if (lower == "off") return 0;
  if (lower == "error") return 1;
  if (lower == "warn") return 2;
  if (lower == "info") return 3;
  if (lower == "debug") return 4;
  if (lower == "trace") return 5;
  return std::nullopt;
}

// The message pattern is checked so that a typo is reported, but it filters nothing.
std::optional<std::string> regex_error(std::string_view pattern) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
  if (re) {
    pcre2_code_free(re);
    return std::nullopt;
  }
  PCRE2_UCHAR buf[256];
  // PCRE2 ends the text with a zero even when it has to cut it short, so buf can be read as a C
  // string.
  pcre2_get_error_message(code, buf, sizeof(buf));
  return std::string(reinterpret_cast<const char*>(buf)) + " at offset " + std::to_string(offset);
}

// Keeps one directive per target: a later one replaces the earlier in place, so "warn,debug"
// leaves a single default of level 4.
void add(std::vector<Directive>& list, Directive d) {
  for (Directive& existing : list) {
    if (existing.target == d.target) {
      existing = std::move(d);
      return;
    }
  }
  list.push_back(std::move(d));
}

ConsoleFilter info_everywhere() { return ConsoleFilter{{Directive{std::nullopt, 3}}, std::nullopt}; }

}  // namespace

std::uint8_t level_number(Level level) {
  switch (level) {
    case Level::error: return 1;
    case Level::warn: return 2;
    case Level::info: return 3;
    case Level::debug: return 4;
    case Level::trace: return 5;
  }
  return 5;
}

ConsoleFilter parse_console_filter(const char* value) {
  if (value == nullptr) return info_everywhere();
  std::string_view raw(value);
  // Text that is not UTF-8 is treated like an unset variable, without a warning.
  if (!utils::utf8::is_valid(raw) || utils::trim_unicode_whitespace(raw).empty()) return info_everywhere();

  std::optional<std::string> first_error;
  auto error = [&](std::string text) {
    if (!first_error) first_error = std::move(text);
  };

  std::string_view spec = raw;
  std::size_t slash = raw.find('/');
  if (slash != std::string_view::npos) {
    if (raw.find('/', slash + 1) != std::string_view::npos) {
      error("invalid logging spec '" + std::string(raw) + "' (too many '/'s)");
    } else {
      // A single slash splits directives from the message pattern: "warn/foo" gives the spec
      // "warn" and the pattern "foo".
      spec = raw.substr(0, slash);
      if (auto e = regex_error(raw.substr(slash + 1))) error("invalid regex filter - " + *e);
    }
  }

  std::vector<Directive> list;
  if (!first_error) {
    std::size_t pos = 0;
    // The bound includes spec.size(), so the empty piece after a trailing comma is visited and
    // skipped; the next pos is one past the end and stops the loop.
    while (pos <= spec.size()) {
      std::size_t comma = spec.find(',', pos);
      if (comma == std::string_view::npos) comma = spec.size();
      std::string_view piece = utils::trim_unicode_whitespace(spec.substr(pos, comma - pos));
      pos = comma + 1;
      if (piece.empty()) continue;
      std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        // A bare word is first tried as a level for all targets; if it is not one, it names a
        // target that passes everything up to trace.
        if (auto lvl = parse_level(piece)) add(list, Directive{std::nullopt, *lvl});
        else add(list, Directive{std::string(piece), 5});
        continue;
      }
      if (piece.find('=', eq + 1) != std::string_view::npos) {
        error("invalid logging spec '" + std::string(piece) + "'");
        continue;
      }
      std::string_view level_text = utils::trim_unicode_whitespace(piece.substr(eq + 1));
      // "name=" with nothing after the sign means trace, the same as the bare "name".
      std::optional<std::uint8_t> lvl = level_text.empty() ? std::optional<std::uint8_t>(5) : parse_level(level_text);
      if (!lvl) {
        error("invalid logging spec '" + std::string(level_text) + "'");
        continue;
      }
      add(list, Directive{std::string(piece.substr(0, eq)), *lvl});
    }
  }

  if (first_error) {
    ConsoleFilter f = info_everywhere();
    f.warning = "Ignoring the log filter " + std::string(kLogFilterVariable) + "='" + std::string(raw) +
                "': " + *first_error + "; the console falls back to info-level logging";
    return f;
  }
  // Reached by a value such as "," that holds no directive: only errors pass then, not info as for
  // an unset variable.
  if (list.empty()) return ConsoleFilter{{Directive{std::nullopt, 1}}, std::nullopt};
  std::stable_sort(list.begin(), list.end(), [](const Directive& a, const Directive& b) {
    return (a.target ? a.target->size() : 0) < (b.target ? b.target->size() : 0);
  });
  return ConsoleFilter{std::move(list), std::nullopt};
}

ConsoleFilter console_filter_from_env() { return parse_console_filter(std::getenv(kLogFilterVariable)); }

bool console_passes(const std::vector<Directive>& directives, std::string_view target, Level level) {
  // Going from longest to shortest, the first match is the most specific. With "warn,tilvo=debug"
  // the target "tilvo_app_lib" passes debug (4 <= 4), while "other" falls to the default and loses
  // info (3 > 2).
  for (auto it = directives.rbegin(); it != directives.rend(); ++it) {
    if (!it->target || target.substr(0, it->target->size()) == *it->target) {
      return level_number(level) <= it->level;
    }
  }
  return false;
}

}  // namespace orvak::log
