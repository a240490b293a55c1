/*
 * Gives SQLite a substring test that never steps back in the text it reads. The part is folded and
 * prepared once as a Needle, which SQLite can hand back on later rows, and each row's text is
 * folded byte by byte as it is scanned. The function must be added to each connection that uses
 * it.
 */
#include "notetaker/store/substring.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace orvak::notetaker::store {
namespace {

// Bytes from 0x80 up stay as they are, so UTF-8 sequences are kept intact and accented letters
// match only in the same case.
unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// The folded part and its failure table, made once per statement and kept beside it.
struct Needle {
  std::string text;
  std::vector<std::size_t> fallback;  // longest proper border of each prefix

  explicit Needle(std::string folded) : text(std::move(folded)), fallback(text.size(), 0) {
    // For "aabaa" the table is 0, 1, 0, 1, 2: the whole text begins and ends with "aa".
    for (std::size_t i = 1, k = 0; i < text.size(); ++i) {
      while (k > 0 && text[i] != text[k]) k = fallback[k - 1];
      if (text[i] == text[k]) ++k;
      fallback[i] = k;
    }
  }

  // Looking for "aab" in "aaab", the third a fails against b, k falls from 2 to 1 and grows to 2
  // again, and the b completes the match.
  bool found_in(const unsigned char* hay, std::size_t size) const {
    if (text.empty()) return true;
    std::size_t k = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const char c = static_cast<char>(fold(hay[i]));
      while (k > 0 && c != text[k]) k = fallback[k - 1];
      if (c == text[k] && ++k == text.size()) return true;
    }
    return false;
  }
};

void contains(sqlite3_context* ctx, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL || sqlite3_value_type(args[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // Made once per statement and kept beside it: handed over to SQLite once used, since SQLite
  // may free it at once.
  std::unique_ptr<Needle> made;
  auto* needle = static_cast<const Needle*>(sqlite3_get_auxdata(ctx, 1));
  if (!needle) {
    // The text is asked for before its size, as the call may convert the value and the size must
    // be that of the UTF-8 form.
    const auto* part = sqlite3_value_text(args[1]);
    const auto part_size = static_cast<std::size_t>(sqlite3_value_bytes(args[1]));
    std::string folded(part_size, '\0');
    for (std::size_t i = 0; i < part_size; ++i) folded[i] = static_cast<char>(fold(part[i]));
    made = std::make_unique<Needle>(std::move(folded));
    needle = made.get();
  }
  const auto* hay = sqlite3_value_text(args[0]);
  const auto hay_size = static_cast<std::size_t>(sqlite3_value_bytes(args[0]));
  // An empty text may come as a null pointer with size 0 and is searched normally; a null pointer
  // with a size means the text could not be obtained.
  if (!hay && hay_size > 0) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  sqlite3_result_int(ctx, needle->found_in(hay, hay_size) ? 1 : 0);
  if (made) sqlite3_set_auxdata(ctx, 1, made.release(), [](void* p) { delete static_cast<Needle*>(p); });
}

}  // namespace

Status<> add_substring_function(utils::sqlite::Connection& db) {
  const int rc = sqlite3_create_function_v2(db.raw(), "orvak_contains", 2,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, contains,
                                            nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(db.last_error());
  return done;
}

}  // namespace orvak::notetaker::store
