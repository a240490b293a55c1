// search_dictations: the dictation history, read-only, with one query of its own.
#include <sys/stat.h>

#include <limits>
#include <string>
#include <vector>

#include "mcp/tools/tools.h"
#include "notetaker/store/substring.h"
#include "utils/sqlite/sqlite.h"
#include "utils/text.h"

namespace orvak::mcp {
namespace {

using utils::sqlite::Value;

std::int64_t to_seconds(std::int64_t ms) { return ms / 1000; }

// A stored time in seconds as local time text; "" when it is too far out for milliseconds.
std::string seconds_text(std::int64_t seconds) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
  if (seconds > kLimit || seconds < -kLimit) return "";
  return format_local_time(seconds * 1000);
}

}  // namespace

ToolResult search_dictations(const std::filesystem::path& data_dir, const json::Node& args) {
  const std::filesystem::path file = data_dir / "history.db";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return fail("No dictations yet on this computer.");
  auto db = utils::sqlite::Connection::open(file.string(), reader_options());
  if (!db) return fail("Could not open the dictation history: " + db.error());

  std::vector<std::string> conditions;
  std::vector<Value> values;
  if (auto query = text_argument(args, "query")) {
    // The whole query as one substring, letters A to Z in either case, as LIKE '%query%' with
    // "%", "_" and the escape itself escaped would match it, but at any length and in linear
    // time: LIKE refused a pattern past 50,000 bytes and compared it again at every position.
    if (auto added = notetaker::store::add_substring_function(*db); !added) return fail(added.error());
    conditions.emplace_back("(orvak_contains(transcription_text, ?) OR orvak_contains(post_processed_text, ?))");
    values.emplace_back(*query);
    values.emplace_back(std::move(*query));
  }
  auto from = read_date_argument(args, "from");
  if (!from) return fail(from.error());
  if (*from) {
    conditions.emplace_back("timestamp >= ?");
    values.emplace_back(to_seconds(**from));
  }
  auto to = read_date_argument(args, "to");
  if (!to) return fail(to.error());
  if (*to) {
    conditions.emplace_back("timestamp < ?");
    values.emplace_back(to_seconds(**to) + 86'400);
  }
  const std::uint32_t limit = clamped_count(args, "limit", 30, 200);

  std::string sql = "SELECT timestamp, transcription_text, post_processed_text FROM transcription_history";
  if (!conditions.empty()) sql += " WHERE " + utils::join(conditions, " AND ");
  // Newest first; of dictations made in the same second, the later one.
  sql += " ORDER BY timestamp DESC, id DESC LIMIT " + std::to_string(limit);

  auto rows = db->query_rows<json::Node>(sql, values, [](const utils::sqlite::Statement& s) -> Result<json::Node> {
    auto at = s.integer(0);
    if (!at) return fail(at.error());
    auto raw = s.text(1);
    if (!raw) return fail(raw.error());
    auto processed = s.optional_text(2);
    if (!processed) return fail(processed.error());
    const bool use_processed = *processed && !utils::trim_unicode_whitespace(**processed).empty();
    return json::object({{"at", json::string(seconds_text(*at))},
                         {"text", json::string(cut_text(use_processed ? **processed : *raw, kDictationBytes))}});
  });
  if (!rows) return fail(rows.error());
  return json::object({{"dictations", json::array(std::move(*rows))}});
}

}  // namespace orvak::mcp
