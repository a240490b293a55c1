// The file import command: each picked file parsed, stamped and stored on its own; a file that
// fails costs only its own entry in the report.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "notetaker/commands.h"
#include "notetaker/importer/import_file.h"
#include "notetaker/importer/wispr.h"
#include "notetaker/notetaker.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace orvak::notetaker {
namespace {

std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A file name may hold bytes that are not UTF-8, so it is made valid for the report. A path
// without a last component, such as one ending in "/", is shown whole.
std::string display_name(const std::string& path) {
  const std::string name = utils::utf8::lossy(std::filesystem::path(path).filename().native());
  return name.empty() ? path : name;
}

// The recording is taken to end when the file was last written; without a readable time at
// or after 1970 it starts now.
std::int64_t started_at(const std::string& path, std::int64_t duration_ms) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return wall_ms();
  const std::int64_t mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  // A file written at 1,000,000 ms with a duration of 600,000 ms started at 400,000. The readers'
  // limit on times keeps this subtraction far from overflow.
  return mtime_ms - duration_ms;
}

// Adds one entry for each reason that occurred; a count of zero leaves no trace in the report.
void note_skips(ImportReport& report, const std::string& name, const importer::SkippedLines& skipped) {
  const std::pair<ImportSkipReason, std::uint32_t> counts[] = {
      {ImportSkipReason::unreadable_time, skipped.unreadable_time},
      {ImportSkipReason::time_out_of_range, skipped.time_out_of_range},
      {ImportSkipReason::no_text, skipped.no_text},
  };
  for (const auto& [reason, count] : counts)
    if (count > 0) report.skipped.push_back({name, reason, count});
}

}  // namespace

const char* import_skip_reason_name(ImportSkipReason reason) {
  switch (reason) {
    case ImportSkipReason::unreadable_time: return "unreadable_time";
    case ImportSkipReason::time_out_of_range: return "time_out_of_range";
    case ImportSkipReason::no_text: return "no_text";
    case ImportSkipReason::unreadable_line: return "unreadable_line";
  }
  // Reached only by a value outside the enum, so that the caller still gets a valid string.
  return "unreadable_time";
}

// Builds the JSON by hand. File names and messages go through the quoting helper because they can
// hold quotes or control characters; the reasons are fixed plain words and need none. An empty
// report gives {"imported":0,"failed":[],"skipped":[]}.
std::string serialize_import_report(const ImportReport& report) {
  std::string out = "{\"imported\":" + std::to_string(report.imported) + ",\"failed\":[";
  for (std::size_t i = 0; i < report.failed.size(); ++i) {
    if (i) out += ',';
    utils::append_json_quoted(out, report.failed[i]);
  }
  out += "],\"skipped\":[";
  for (std::size_t i = 0; i < report.skipped.size(); ++i) {
    const ImportSkip& skip = report.skipped[i];
    if (i) out += ',';
    out += "{\"file\":";
    utils::append_json_quoted(out, skip.file);
    out += ",\"reason\":\"";
    out += import_skip_reason_name(skip.reason);
    out += "\",\"count\":" + std::to_string(skip.count) + "}";
  }
  return out + "]}";
}

// Gives the same report shape as a real import, with each path listed as failed.
ImportReport import_without_notetaker(const std::vector<std::string>& paths) {
  ImportReport report;
  for (const auto& path : paths) report.failed.push_back(display_name(path) + ": the notetaker is not running");
  return report;
}

// Reads, checks and stores one file after another. A failure adds its message and moves on, so
// files stored earlier stay stored.
ImportReport notetaker_import(Notetaker& n, const std::vector<std::string>& paths) {
  ImportReport report;
  for (const auto& path : paths) {
    const std::string name = display_name(path);
    auto note = importer::read_import_file(path);
    if (!note) {
      report.failed.push_back(name + ": " + note.error());
      continue;
    }
    // Done before the test for an empty note, so a file whose lines were all unusable still
    // reports why they were left out.
    note_skips(report, name, note->skipped);
    if (importer::holds_nothing(*note)) {
      report.failed.push_back(name + ": " + importer::kNothingFound);
      continue;
    }
    store::ImportedRow row;
    // An id this process hands out is never handed out again; one a note from an earlier run of
    // the same second still holds is passed over.
    row.id = new_meeting_id();
    // Stops at the first free id, and also when the lookup itself fails; a store that is out of
    // order then shows up as the insert's error below. The bound keeps the loop from running
    // without end.
    for (int tries = 0; tries < 16; ++tries) {
      auto taken = n.store().meeting_exists(row.id);
      if (!taken || !*taken) break;
      row.id = new_meeting_id();
    }
    row.source = store::NoteSource::file;
    row.title = note->title;
    row.started_at = started_at(path, note->duration_ms);
    row.duration_ms = note->duration_ms;
    row.notice = "Imported from " + name;
    row.summary = note->notes;
    if (auto stored = n.store().insert_imported(row, note->segments); !stored) {
      report.failed.push_back(name + ": " + stored.error());
      continue;
    }
    ++report.imported;
  }
  // One notice after the whole batch, and none when nothing was stored.
  if (report.imported > 0) n.notify_meetings_changed();
  return report;
}

Result<ImportReport> notetaker_import_wispr(Notetaker& n) {
  auto copied = importer::import_from_wispr(n.store());
  // A failure of the copy as a whole is the result's error; failures of single notes travel inside
  // the report.
  if (!copied) return fail(copied.error());
  if (copied->imported > 0) n.notify_meetings_changed();
  ImportReport report{copied->imported, std::move(copied->failed), {}};
  // These notes come from no picked file, so the title stands where the report has a file name.
  for (auto& skip : copied->skipped)
    report.skipped.push_back({std::move(skip.title), ImportSkipReason::unreadable_line, skip.unreadable_lines});
  return report;
}

std::optional<std::uint32_t> notetaker_wispr_pending(Notetaker& n) { return importer::count_wispr_pending(n.store()); }

}  // namespace orvak::notetaker
