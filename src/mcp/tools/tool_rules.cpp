/*
 * Turns JSON arguments into checked values, and stored values into answer fields of limited size.
 * A missing or wrongly typed argument falls back to none or a default; of the readers here, only
 * the date reader can fail. Dates pass through a strict parser, a day count and a trial of the
 * local zone's offsets, so bounds and displayed times both depend on the time zone of the process.
 * Opening the notes store combines a check for the file, the shared reader options and a look at
 * the search index.
 */
#include "mcp/tools/tool_rules.h"

#include <sys/stat.h>
#include <time.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

#include "utils/sqlite/sqlite.h"
#include "utils/text.h"

namespace orvak::mcp {
namespace {

// An empty text is refused, and so are signs, points and exponents, so callers can hand the whole
// text to from_chars without checking where it stopped.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  y -= m <= 2;
  // Rounds down for negative years too: year -1 gives era -1 and year 399 of that era, where plain
  // division would give era 0 and a negative year that `yoe` cannot hold.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from zero: 1 March gives 0, and 1 April gives 155 / 5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146,097 days. For 1970-01-01 the first two terms are 584,388 + 135,080
  // = 719,468, so the result is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// "%Y-%m-%d" and nothing after it: a year of digits (a sign allowed), one or two digits of
// month and day; the day must exist.
std::optional<CivilDate> parse_date(std::string_view text) {
  // Starts at the second character, so a leading minus is read as the sign of the year and not as
  // a separator.
  std::size_t first = text.find('-', 1);
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view y = text.substr(0, first), m = text.substr(first + 1, second - first - 1),
                   d = text.substr(second + 1);
  const bool negative = !y.empty() && y[0] == '-';
  if (!y.empty() && (y[0] == '-' || y[0] == '+')) y.remove_prefix(1);
  // The length limits also keep the numbers within their types, which is why the from_chars
  // results below go unchecked.
  if (!all_digits(y) || y.size() > 6 || !all_digits(m) || m.size() > 2 || !all_digits(d) || d.size() > 2)
    return std::nullopt;
  CivilDate date{0, 0, 0};
  std::from_chars(y.data(), y.data() + y.size(), date.year);
  std::from_chars(m.data(), m.data() + m.size(), date.month);
  std::from_chars(d.data(), d.data() + d.size(), date.day);
  if (negative) date.year = -date.year;
  // The month must be tested first, because days_in_month uses it as a table index. 2028-02-29
  // passes, 2026-02-29 does not.
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > days_in_month(date.year, date.month))
    return std::nullopt;
  return date;
}

// Seconds to add to UTC to get local time at that instant, positive east of Greenwich.
std::optional<long> utc_offset_at(std::int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm.tm_gmtoff;
}

// Whether the instant shows as 00:00:00 of the given local day.
bool is_local_midnight(std::int64_t seconds, const CivilDate& date) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return false;
  // The long long constant widens the sum, so a year near the top of int cannot overflow.
  return tm.tm_year + 1900LL == date.year && static_cast<unsigned>(tm.tm_mon + 1) == date.month &&
         static_cast<unsigned>(tm.tm_mday) == date.day && tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0;
}

// The earliest instant at which the local clock reads midnight of that day; none when the
// clock skips it. The zone's offsets a day either side cover a change near midnight.
std::optional<std::int64_t> local_midnight(const CivilDate& date) {
  // The day's midnight as if the zone were UTC. Subtracting an offset gives the real instant: at
  // +01:00 it lies 3,600 s earlier, at 23:00 UTC of the day before.
  const std::int64_t wall = days_from_civil(date.year, date.month, date.day) * 86400;
  std::optional<std::int64_t> best;
  for (std::int64_t probe : {wall - 2 * 86400, wall - 86400, wall, wall + 86400, wall + 2 * 86400}) {
    auto offset = utc_offset_at(probe);
    if (!offset) continue;
    std::int64_t candidate = wall - *offset;
    // An offset from the wrong side of a clock change gives an instant that does not show midnight
    // and is dropped. When midnight comes twice, with offsets 7,200 and then 3,600, both
    // candidates pass and the one from 7,200 is an hour earlier, so it wins.
    if (is_local_midnight(candidate, date) && (!best || candidate < *best)) best = candidate;
  }
  return best;
}

// Plain division rounds toward zero and would put -1 ms into second 0; this gives -1, the last
// second before 1970. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::optional<std::string> text_argument(const json::Node& args, std::string_view name) {
  const json::Node* value = json::member(args, name);
  if (!value || value->kind != json::Kind::String) return std::nullopt;
  std::string_view trimmed = utils::trim_unicode_whitespace(value->text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::uint32_t> count_argument(const json::Node& args, std::string_view name) {
  const json::Node* value = json::member(args, name);
  // A negative number counts as not given, so a limit of -5 takes the default and is not raised to
  // 1.
  if (!value || value->kind != json::Kind::Int || !all_digits(value->text)) return std::nullopt;
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t n = 0;
  auto [end, error] = std::from_chars(value->text.data(), value->text.data() + value->text.size(), n);
  (void)end;
  // On overflow from_chars leaves `n` at 0, so the error has to be tested, or a huge number would
  // be read as zero.
  if (error == std::errc::result_out_of_range || n > kMax) return kMax;
  return static_cast<std::uint32_t>(n);
}

std::uint32_t clamped_count(const json::Node& args, std::string_view name, std::uint32_t absent, std::uint32_t max) {
  auto given = count_argument(args, name);
  if (!given) return absent;
  if (*given == 0) return 1;
  return *given < max ? *given : max;
}

bool flag_argument(const json::Node& args, std::string_view name) {
  const json::Node* value = json::member(args, name);
  return value && value->kind == json::Kind::Bool ? value->boolean : true;
}

Result<std::optional<std::int64_t>> read_date_argument(const json::Node& args, std::string_view name) {
  auto text = text_argument(args, name);
  if (!text) return std::optional<std::int64_t>();
  auto date = parse_date(*text);
  if (!date) return fail(std::string(name) + " must be a date like 2026-11-03.");
  auto midnight = local_midnight(*date);
  if (!midnight) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(*midnight * 1000);
}

std::string format_local_time(std::int64_t epoch_ms) {
  time_t t = static_cast<time_t>(floor_div(epoch_ms, 1000));
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return "";
  char clock[64];
  if (std::strftime(clock, sizeof clock, "%Y-%m-%d %H:%M", &tm) == 0) return "";
  long offset = tm.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  // The sign is split off first, since dividing a negative offset would give negative parts:
  // -12,600 s becomes "-" with 3 hours and 30 minutes.
  long magnitude = offset < 0 ? -offset : offset;
  char zone[32];
  long seconds = magnitude % 60;
  // Some historic offsets are not whole minutes: 1,172 s is written as +00:19:32.
  if (seconds != 0)
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld:%02ld", sign, magnitude / 3600, magnitude / 60 % 60, seconds);
  else
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, magnitude / 3600, magnitude / 60 % 60);
  return std::string(clock) + " " + zone;
}

Result<std::unique_ptr<notetaker::store::NoteStore>> open_notes_db(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / "notetaker" / "notes.db";
  struct stat st {};
  // Tested before the open, so that a computer without notes gets this plain message and not a
  // database error.
  if (::stat(file.c_str(), &st) != 0)
    return fail("No meeting notes yet: Orvak has not recorded or imported a call on this computer.");
  auto db = utils::sqlite::Connection::open(file.string(), reader_options());
  if (!db) return fail("Could not open the notes: " + db.error());
  auto complete = notetaker::store::search_index_complete(*db);
  // A failed check counts as an incomplete index and does not fail the call. It must run before
  // `db` is moved into the store.
  bool search_ready = complete && *complete;
  return std::make_unique<notetaker::store::NoteStore>(std::move(*db), search_ready);
}

utils::sqlite::OpenOptions reader_options() {
  utils::sqlite::OpenOptions options;
  options.read_only = true;
  options.leave_untouched = true;
  // Allowed only as long as one thread at a time uses the connection.
  options.no_mutex = true;
  // A writer's lock is waited for, but well inside the call's limit.
  options.busy_timeout_ms = 1000;
  options.time_limit = kToolTimeLimit;
  return options;
}

std::string cut_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // Here the text is longer than the limit, so text[end] exists. A UTF-8 character has at most
  // three continuation bytes, hence three steps: "abc€" cut at 4 steps back to 3 and keeps "abc".
  // The note about the cut is added on top of the limit.
  std::size_t end = max_bytes;
  // Back to the start of a character, so the kept part stays valid UTF-8.
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
  return fmt::format("{}… [cut: the first {} of {} bytes]", text.substr(0, end), end, text.size());
}

std::optional<std::string> whole_link(const std::optional<std::string>& link) {
  if (!link || link->size() > kLinkBytes) return std::nullopt;
  return link;
}

json::Node people_array(const std::vector<std::string>& people) {
  std::vector<json::Node> items;
  // 120 people give 50 names and a last item counting 70, so the array never exceeds 51 items.
  const std::size_t shown = std::min(people.size(), kMaxPeople);
  items.reserve(shown + 1);
  for (std::size_t i = 0; i < shown; ++i) items.push_back(json::string(cut_text(people[i], kNameBytes)));
  if (people.size() > shown) items.push_back(json::string(fmt::format("… [cut: {} more people]", people.size() - shown)));
  return json::array(std::move(items));
}

// Unlike people_array it neither cuts the texts nor limits their number; that is left to the
// caller.
json::Node text_array(const std::vector<std::string>& texts) {
  std::vector<json::Node> items;
  items.reserve(texts.size());
  for (const auto& t : texts) items.push_back(json::string(t));
  return json::array(std::move(items));
}

// None becomes an explicit null, so the field stays present in the answer.
json::Node optional_text(const std::optional<std::string>& text) {
  return text ? json::string(*text) : json::null();
}

}  // namespace orvak::mcp
