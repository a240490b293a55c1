// The binding registry against the catalogue (a fixture written from the command tables), the
// JSON forms it describes, the event table, the typed events and the committed export.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "commands/binding_types.h"
#include "commands/bindings.h"
#include "commands/typed_events.h"
#include "shell/headless_app.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvak::commands::bindings {
namespace {

using settings::TypeDescription;
using settings::TypeExpr;

using orvak::test::binary_dir;
using orvak::test::source_dir;

// Finds a type by name alone, although the entries are keyed by name and identity, and passes over
// an entry that has no description yet. Throwing makes a missing type fail the test that asked for
// it. The result refers into `b`, so `b` must be kept in a variable for as long as the description
// is used.
const TypeDescription& described(const Bindings& b, std::string_view name) {
  for (const auto& [key, d] : b.types.entries())
    if (key.first == name && d) return *d;
  throw std::runtime_error("no description " + std::string(name));
}

// Writes a command's result in the notation of the catalogue's last column: "nothing" for no
// result, the type's text for a plain value, and the same text followed by "|error" for a command
// that can fail.
std::string result_text(const CommandDeclaration& c) {
  switch (c.form) {
    case ResultForm::absent: return "nothing";
    case ResultForm::plain: return type_text(c.result);
    case ResultForm::value_or_error: return type_text(c.result) + "|error";
  }
  // Reached by a form the switch does not list, so the comparison with the catalogue has a text to
  // show for it.
  return "?";
}

// One command line of the fixture, without its name, which is the key of the map. Arguments and
// result stay as text, to be compared with text built from the registry.
struct CatalogueRow {
  bool asynchronous = false;
  std::string arguments;
  std::string result;
};

// Reads the fixture into a map by command name. A file that cannot be opened gives an empty map,
// and a name listed twice keeps its last row; either way the count checked by the caller comes out
// too small.
std::map<std::string, CatalogueRow> catalogue() {
  std::ifstream in(source_dir() / "tests/fixtures/command_catalogue.txt");
  std::map<std::string, CatalogueRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, mode;
    CatalogueRow row;
    // Fields are split at blanks, so an argument list or a result type must be written without
    // spaces. A command without arguments has "-" in that column; left empty, the result would
    // slip into its place.
    fields >> name >> mode >> row.arguments >> row.result;
    // Any other word in the mode column means a synchronous command.
    row.asynchronous = mode == "async";
    rows[name] = row;
  }
  return rows;
}

// Equal counts, names that do not repeat and a row found for each name together prove that
// registry and catalogue hold the same commands; no second loop over the catalogue is needed.
// Adding a command means changing the registry, the fixture and both counts.
TEST(BindingRegistry, DeclaresTheCatalogueCommandByCommand) {
  const Bindings b = build_bindings();
  const auto rows = catalogue();
  ASSERT_EQ(rows.size(), 175u);
  ASSERT_EQ(b.commands.size(), 175u);
  std::set<std::string> seen;
  for (const auto& c : b.commands) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(seen.insert(c.name).second) << "declared twice";
    // The ASSERT below stops the test when there is no row, since the lines after it dereference
    // the iterator.
    auto row = rows.find(c.name);
    ASSERT_NE(row, rows.end()) << "not in the catalogue";
    EXPECT_EQ(c.asynchronous, row->second.asynchronous);
    std::string arguments;
    // Builds the catalogue's form of the list, `key:type,key:type`, in declaration order. Keys are
    // converted here because the catalogue holds the camelCase wire names: `binding_id` is
    // compared as `bindingId`.
    for (const auto& a : c.arguments) {
      if (!arguments.empty()) arguments += ",";
      arguments += camel_case(a.name) + ":" + type_text(a.type);
      // The registry keeps the parameters' snake_case names.
      EXPECT_EQ(a.name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << a.name;
    }
    EXPECT_EQ(arguments.empty() ? "-" : arguments, row->second.arguments);
    EXPECT_EQ(result_text(c), row->second.result);
  }
  // Registry order: the settings run first, is_laptop last.
  EXPECT_EQ(b.commands.front().name, "change_binding");
  EXPECT_EQ(b.commands.back().name, "is_laptop");
}

TEST(BindingRegistry, DocTextsAreKeptAsWritten) {
  const Bindings b = build_bindings();
  std::map<std::string, std::string> docs;
  for (const auto& c : b.commands) docs[c.name] = c.doc;
  EXPECT_EQ(docs["get_keyboard_implementation"], " Get the current keyboard implementation");
  // A doc of several lines keeps its line break and the blank that starts the second line.
  EXPECT_EQ(docs["suspend_all_bindings"],
            " Temporarily unregister all bindings while the user is recording a\n shortcut in the UI. This avoids "
            "firing actions while keys are recorded.");
  EXPECT_EQ(docs["notetaker_wispr_pending"], " Meetings in Wispr Flow not yet imported; `None` = Wispr Flow not found.");
  EXPECT_EQ(docs["cancel_operation"], "");
  int documented = 0;
  for (const auto& [name, doc] : docs) {
    // Commands without a doc are skipped, as they have no first character to compare.
    if (doc.empty()) continue;
    ++documented;
    EXPECT_EQ(doc[0], ' ') << name;  // as stored: the blank after the comment marker
  }
  // A lower bound, so documenting further commands does not break the test, while losing the docs
  // as a whole does.
  EXPECT_GT(documented, 30);
}

// The count covers the table's entries, the loop shows that each has a description, and the set
// shows that no two share an identity, so one type cannot be registered under two names. A new
// named type changes both numbers.
TEST(BindingRegistry, EightyTwoNamedTypesEachDescribedOnce) {
  const Bindings b = build_bindings();
  ASSERT_EQ(b.types.entries().size(), 82u);
  std::set<std::uint64_t> identities;
  for (const auto& [key, d] : b.types.entries()) {
    ASSERT_TRUE(d.has_value()) << key.first;
    identities.insert(key.second);
    // rfind with position 0 can match only at the start, so this tests for the prefix "src/":
    // locations are relative to the source tree, not absolute paths of the build machine.
    EXPECT_EQ(d->location.file.rfind("src/", 0), 0u) << key.first;
  }
  EXPECT_EQ(identities.size(), 82u);

  // HistoryEntry is reached from PaginatedHistory, DictationStats and two payload variants:
  // every use refers to the one description.
  const auto& entry = described(b, "HistoryEntry");
  EXPECT_EQ(entry.fields.size(), 9u);
  // Accepts a direct reference or a list of references, looking through one list level only. A
  // reference inside any other wrapper would not count.
  auto refers_to_entry = [](const TypeExpr& t) {
    const TypeExpr& inner = t.kind == TypeExpr::Kind::list ? t.parts.at(0) : t;
    return inner.kind == TypeExpr::Kind::ref && inner.ref.name == "HistoryEntry";
  };
  EXPECT_TRUE(refers_to_entry(described(b, "PaginatedHistory").fields[0].type));
  EXPECT_TRUE(refers_to_entry(described(b, "DictationStats").fields[3].type));
  const auto& payload = described(b, "HistoryUpdatePayload");
  // Variants 0 and 1 are "added" and "updated"; the next test fixes that order.
  EXPECT_TRUE(refers_to_entry(payload.variants[0].fields->at(0).type));
  EXPECT_TRUE(refers_to_entry(payload.variants[1].fields->at(0).type));
  int entry_descriptions = 0;
  // The comparison adds 1 for a match and 0 otherwise. Looking at the names again catches a second
  // HistoryEntry with a different identity, which the set of identities would not show.
  for (const auto& [key, d] : b.types.entries()) entry_descriptions += key.first == "HistoryEntry";
  EXPECT_EQ(entry_descriptions, 1);
}

TEST(BindingRegistry, EnumerationsKeepTheirRepresentation) {
  const Bindings b = build_bindings();
  const auto& payload = described(b, "HistoryUpdatePayload");
  EXPECT_EQ(payload.body, TypeDescription::Body::enumeration);
  // With a tag, the variant's name travels in the "action" key of the payload object. ModelSource
  // below has an empty tag and so the other representation.
  EXPECT_EQ(payload.tag, "action");
  std::vector<std::string> variants;
  for (const auto& v : payload.variants) variants.push_back(v.name);
  EXPECT_EQ(variants, (std::vector<std::string>{"added", "updated", "deleted", "toggled"}));
  // Variant 2 is "deleted", which starts with an id where "added" and "updated" start with a whole
  // entry.
  EXPECT_EQ(payload.variants[2].fields->at(0).name, "id");

  const auto& source = described(b, "ModelSource");
  EXPECT_EQ(source.body, TypeDescription::Body::enumeration);
  EXPECT_EQ(source.tag, "");  // external: {"Url": {...}}, {"HuggingFace": {...}} or "Local"
  // An ASSERT rather than an EXPECT, because the lines below index the three variants.
  ASSERT_EQ(source.variants.size(), 3u);
  EXPECT_EQ(source.variants[0].name, "Url");
  EXPECT_EQ(source.variants[0].fields->at(1).name, "sha256");
  EXPECT_EQ(source.variants[1].name, "HuggingFace");
  // The variant without data has no field list at all, which is different from an empty list: it
  // is written as the bare name, not as an object.
  EXPECT_FALSE(source.variants[2].fields.has_value());
  // Every source and every overlay phase says what it is in the front end's bindings.
  for (const auto& v : source.variants) EXPECT_EQ(v.doc.rfind(' ', 0), 0u) << v.name << ": " << v.doc;
  EXPECT_EQ(std::count(source.variants[1].doc.begin(), source.variants[1].doc.end(), '\n'), 2) << "three lines";
  EXPECT_NE(source.variants[1].doc.find("`ModelInfo::filename`"), std::string::npos);
  for (const auto& v : described(b, "StreamPhase").values) EXPECT_EQ(v.doc.rfind(' ', 0), 0u) << v.name;

  // Optional keys only where the front end may leave them out.
  const auto& phase = described(b, "StreamPhaseEvent");
  EXPECT_FALSE(phase.fields[0].optional);
  EXPECT_TRUE(phase.fields[1].optional);
  const auto& query = described(b, "NoteQuery");
  for (const auto& f : query.fields) EXPECT_FALSE(f.optional) << f.name;
  // The written name has no underscore before the digit; DecodersTest-style input such as `min_2`
  // is a different, unknown name.
  EXPECT_EQ(described(b, "ModelUnloadTimeout").values.at(2).name, "min2");
}

// The event name is derived from the payload type: each capital after the first starts a new word
// behind a hyphen, and everything becomes lower case. Renaming a payload type therefore renames
// its event for the listeners too.
TEST(BindingRegistry, TypedEventsAreNamedAfterTheirPayloadTypes) {
  EXPECT_EQ(kebab_case("HistoryUpdatePayload"), "history-update-payload");
  EXPECT_EQ(kebab_case("StreamPhaseEvent"), "stream-phase-event");
  EXPECT_EQ(kebab_case("StreamTextEvent"), "stream-text-event");
  const Bindings b = build_bindings();
  // Guards the indexing below, which also fixes the order in which the typed events are declared.
  ASSERT_EQ(b.events.size(), 3u);
  EXPECT_EQ(b.events[0].name, "history-update-payload");
  EXPECT_EQ(b.events[1].name, "stream-text-event");
  EXPECT_EQ(b.events[2].name, "stream-phase-event");
  EXPECT_EQ(b.events[0].payload.name, "HistoryUpdatePayload");
}

TEST(BindingRegistry, WireKeysAreTheCamelCaseOfTheParameters) {
  // An underscore is dropped and the letter after it capitalised, so `duration_secs` becomes
  // `durationSecs`; a single word such as `level` stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"binding_id", "bindingId"}, {"duration_secs", "durationSecs"}, {"provider_id", "providerId"},
      {"device_name", "deviceName"}, {"always_on", "alwaysOn"},       {"level", "level"},
      {"api_key", "apiKey"},        {"base_url", "baseUrl"},          {"folder_id", "folderId"},
  };
  for (const auto& [snake, camel] : cases) EXPECT_EQ(camel_case(snake), camel);
}

TEST(EventTable, FortyThreeEventsWithTheirTargets) {
  const auto table = event_table();
  ASSERT_EQ(table.size(), 43u);
  std::set<std::string_view> names;
  for (const auto& e : table) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    const bool kebab = e.name == "log://log" || e.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string_view::npos;
    EXPECT_TRUE(kebab) << e.name;
  }
  // The events sent to a single window, with that window's label. An event not listed here is
  // expected to go to all windows, so a new event for one window needs a line here as well.
  const std::map<std::string_view, std::string_view> windowed = {{"mic-level", "recording_overlay"},
                                                                 {"recording-ready", "recording_overlay"},
                                                                 {"notetaker-mic-level", "notetaker_widget"},
                                                                 {"widget-hover", "notetaker_widget"},
                                                                 {"dictation-card", "dictation_card"},
                                                                 {"settings-save-state", "main"}};
  for (const auto& e : table) {
    auto w = windowed.find(e.name);
    EXPECT_EQ(e.target, w == windowed.end() ? kAllWindows : w->second) << e.name;
  }
  // Counts the events that name a payload type; the three match the typed events of the registry.
  int typed = 0;
  for (const auto& e : table) typed += !e.payload_type.empty();
  EXPECT_EQ(typed, 3);
  ASSERT_NE(find_event("stream-text-event"), nullptr);
  EXPECT_EQ(find_event("stream-text-event")->payload_type, "StreamTextEvent");
  // The lookup takes the exact name, and an unknown one gives a null pointer, which callers have
  // to check before use.
  EXPECT_EQ(find_event("settings_changed"), nullptr);
}

// A payload reduced to what sending needs. The event is chosen by kTypeName, not by the name of
// the struct: "StreamPhaseEvent" leads to "stream-phase-event".
struct Phase {
  static constexpr std::string_view kTypeName = "StreamPhaseEvent";
  std::string kind;
};
// nlohmann::json sorts object keys by default, so `kind` is written before `phase` whatever the
// order here; the test below expects exactly that text.
std::string to_json(const Phase& p) { return nlohmann::json{{"phase", "working"}, {"kind", p.kind}}.dump(); }

TEST(TypedEvents, AMountedEventGoesToEveryWindowUnderItsName) {
  test::TempDir dir;
  shell::HeadlessApp app(dir.path());
  mount_typed_events(app);
  mount_typed_events(app);  // idempotent
  emit_typed_event(app, Phase{"polishing"});
  auto events = app.events();
  // One event in total shows that mounting sends nothing itself and that mounting twice does not
  // double the delivery.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "stream-phase-event");
  // An empty label stands for all windows.
  EXPECT_EQ(events[0].window_label, "");
  EXPECT_EQ(events[0].payload_json, R"({"kind":"polishing","phase":"working"})");
}

TEST(TypedEventsDeathTest, SendingBeforeMountingStopsTheProgram) {
  // This style starts the test program afresh for the child instead of only forking, which matters
  // if other threads are running at that point.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child process, which has to end abnormally with the given text on its
  // standard error. The application is created inside it, so nothing is mounted there beforehand.
  EXPECT_DEATH(
      {
        test::TempDir dir;
        shell::HeadlessApp app(dir.path());
        emit_typed_event(app, Phase{"transcribing"});
      },
      "sent before it was mounted");
}

// Compares three forms of the same export: the file written by the exporter program, the committed
// file and the text made within this process. The counts at the end then check the content itself.
TEST(BindingsExport, TheCommittedFileIsWhatTheProgramWrites) {
  test::TempDir dir;
  test::ChildProcess exporter(binary_dir() / "src/commands/orvak_bindings_export", {(dir / "bindings.json").string()},
                              {}, dir.path());
  // Waiting for a successful exit comes first, because the file may be incomplete while the
  // exporter is still running.
  ASSERT_EQ(exporter.wait(), 0) << exporter.err();
  const std::string written = test::read_file(dir / "bindings.json");
  ASSERT_FALSE(written.empty());
  // Comparing inside EXPECT_TRUE keeps both long texts out of a failure report, which then shows
  // just the command that renews the file.
  EXPECT_TRUE(written == test::read_file(source_dir() / "frontend/bindings.json"))
      << "frontend/bindings.json is out of date: run `cmake --build <build> --target bindings_json`";
  EXPECT_EQ(written, bindings_json(build_bindings()));

  const auto j = nlohmann::json::parse(written);
  EXPECT_EQ(j["commands"].size(), 175u);
  EXPECT_EQ(j["types"].size(), 82u);
  // The export lists the whole event table, not only the three typed events.
  EXPECT_EQ(j["events"].size(), 43u);
  EXPECT_EQ(j["commands"][0]["arguments"][0]["key"], "id");
  // Stays false when the command is absent, so a missing command fails in the same way as a
  // changed doc.
  bool saw_doc = false;
  for (const auto& c : j["commands"])
    if (c["name"] == "finish_recording") saw_doc = c["doc"].get<std::string>().rfind(" The ", 0) == 0;
  EXPECT_TRUE(saw_doc);
}

}  // namespace
}  // namespace orvak::commands::bindings
