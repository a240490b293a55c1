// The notetaker, notes and calendar commands, the dictation card, the overlay's drag and the
// performance readout.

#include "app/dispatch/entries.h"
#include "app/dispatch/left_out.h"
#include "commands/args.h"
#include "commands/binding_types.h"
#include "dictation_card/dictation_card.h"
#include "notetaker/automatic.h"
#include "notetaker/commands.h"
#include "notetaker/notetaker.h"
#include "notetaker/windows/windows.h"
#include "notetaker/start.h"
#include "overlay/overlay.h"
#include "managers/transcription/manager.h"
#include "perf/perf.h"
#include "portable/portable.h"
#include "notetaker/settings/notetaker_settings.h"
#include "notetaker/status.h"

namespace orvak::app::dispatch {
namespace {

namespace nt = orvak::notetaker;
namespace ntw = orvak::notetaker::windows;
using commands::RecordArg;
namespace types = commands::types;

// The answer without a notetaker: it is not part of this build, or the disk was full at start.
CommandResult notetaker_missing(AppHandle& app, std::string_view name) {
  // The full-disk case is tested first because the answer below would otherwise blame a missing
  // service for what was a lack of space at start.
  if (left_out_for_a_full_disk<nt::Notetaker>(app)) return rejected(full_disk_at_start(name, "the notetaker"));
  return not_available(name, "the notetaker service");
}

// Runs `body` with the registered notetaker.
template <class... A, class F>
CommandEntry with_notetaker(const char* name, F body) {
  // For commands that have no sensible answer without a notetaker: they reject. The body gets a
  // plain reference, and the local handle keeps the notetaker alive until the body returns.
  return sync_entry<A...>(name, [name, body](AppHandle& app, A... args) {
    auto notetaker = service<nt::Notetaker>(app);
    if (!notetaker) return notetaker_missing(app, name);
    return body(*notetaker, std::move(args)...);
  });
}

// A command whose answer cannot be an error: without a notetaker (it never started) it answers
// `neutral`, what an idle notetaker with nothing on show would.
template <class... A, class F, class N>
CommandEntry notetaker_or(const char* name, N neutral, F body) {
  // The handler's return type is deduced, so `neutral` and `body` must return the same type.
  // `neutral` sees the arguments unmoved; they are moved just on the path that reaches `body`.
  return sync_entry<A...>(name, [neutral, body](AppHandle& app, A... args) {
    auto notetaker = service<nt::Notetaker>(app);
    if (!notetaker) return neutral(app, args...);
    return body(*notetaker, std::move(args)...);
  });
}

// The notetaker's folder, where start-up puts it.
std::filesystem::path notetaker_dir(AppHandle& app) {
  // A portable data folder wins over the app's own. The argument of `value_or` is evaluated in
  // either case, so `app_data_dir()` is called even when the portable folder is used.
  return nt::Notetaker::data_dir_in(portable::portable_data_dir().value_or(app.app_data_dir()));
}

// The neutral answers.
constexpr auto nothing = [](AppHandle&, const auto&...) { return ok_null(); };
// Like `nothing`, it takes any further arguments and ignores them, so one neutral answer serves
// commands with different parameter lists.
constexpr auto no = [](AppHandle&, const auto&...) { return ok_bool(false); };
// The text is finished JSON, so callers that expect an array can go through it without a special
// case for a missing notetaker.
constexpr auto empty_list = [](AppHandle&, const auto&...) { return ok_json("[]"); };

// Async notetaker commands: `body` runs on the runtime's blocking pool with a shared handle,
// leaving the runtime's tasks free; a worker that fails answers its failure's text.
template <class... A, class F>
CommandEntry notetaker_on_pool(const char* name, F body) {
  return async_entry<A...>(name, [name, body](AppHandle& app, A... args) {
    // The lookup comes before the pool is asked for a worker, so a missing notetaker costs no
    // worker and gets the same rejection as in `with_notetaker`.
    auto notetaker = service<nt::Notetaker>(app);
    if (!notetaker) return notetaker_missing(app, name);
    // The closure owns the handle and the arguments, so neither depends on this frame while the
    // worker runs. It is `mutable` because the arguments are moved out of it into `body`.
    auto outcome = on_blocking_pool(app, [notetaker, body, ... args = std::move(args)]() mutable {
      return body(*notetaker, std::move(args)...);
    });
    // This covers a worker that failed to finish. A command that ran and refused is a value in
    // `outcome` and is returned below as its own rejection.
    if (!outcome) return rejected(outcome.error());
    return *outcome;
  });
}

// The choice of helper sets what a missing notetaker means: stopping and opening the data folder
// reject, summarizing rejects as well, and the rest answer quietly with a neutral value.
void add_recording_commands(std::vector<CommandEntry>& out) {
  // Success carries text back and not just null, so the caller can use what the stop returned.
  // Without a running notetaker service there is nothing to return, hence the rejection.
  out.push_back(with_notetaker("notetaker_stop", [](nt::Notetaker& n) {
    auto stopped = nt::notetaker_stop(n);
    return stopped ? ok_string(*stopped) : rejected(stopped.error());
  }));
  out.push_back(notetaker_or("notetaker_keep_recording", nothing, [](nt::Notetaker& n) {
    nt::notetaker_keep_recording(n);
    return ok_null();
  }));
  // False covers two cases, a missing notetaker and a pause that returned false, so a caller
  // cannot tell them apart from this answer.
  out.push_back(notetaker_or("notetaker_pause", no, [](nt::Notetaker& n) { return ok_bool(nt::notetaker_pause(n)); }));
  out.push_back(notetaker_or("notetaker_resume", no, [](nt::Notetaker& n) { return ok_bool(nt::notetaker_resume(n)); }));
  // Runs on the pool because a summary can take long. The id is moved into the worker, and the
  // answer is the summary text or the error from making it.
  out.push_back(notetaker_on_pool<std::string>("notetaker_summarize", [](nt::Notetaker& n, std::string id) {
    auto summary = nt::notetaker_summarize(n, id);
    return summary ? ok_string(*summary) : rejected(summary.error());
  }));
  out.push_back(notetaker_or("notetaker_summary_available", no,
                              [](nt::Notetaker& n) { return ok_bool(nt::notetaker_summary_available(n)); }));
  // The neutral text is written by hand and must keep the keys the live state uses, `panel` and
  // `segments`. A change to the shape in `notetaker_live_state` has to be repeated here.
  out.push_back(notetaker_or(
      "notetaker_live_state", [](AppHandle&) { return ok_json(R"({"panel":null,"segments":[]})"); },
      [](nt::Notetaker& n) { return ok_json(nt::notetaker_live_state(n)); }));
  out.push_back(with_notetaker("notetaker_open_data_dir", [](nt::Notetaker& n) { return done(nt::notetaker_open_data_dir(n)); }));
}

void add_notetaker_commands(std::vector<CommandEntry>& out) {
  // Without a notetaker: the settings it would start with.
  out.push_back(notetaker_or(
      "notetaker_get_settings",
      [](AppHandle& app) {
        // Reads the file anew on each call, from the same folder start-up uses, and puts it
        // through the same `settings_json` as the running notetaker's settings, so both answers
        // have one shape.
        return ok_json(nt::settings::settings_json(nt::settings::read_settings_file(notetaker_dir(app))));
      },
      [](nt::Notetaker& n) { return ok_json(nt::settings::settings_json(n.settings())); }));
  // The record is read by the settings file's own rules: keys left out take their defaults, and
  // a value of the wrong type is an argument error like any other.
  out.push_back(sync_entry<RecordArg<types::NotetakerSettings>>(
      "notetaker_save_settings", [](AppHandle& app, RecordArg<types::NotetakerSettings> arg) {
        // Parsing comes before the service lookup, so a malformed record is reported as an
        // argument error even when there is no notetaker. Nothing is saved unless the whole record
        // was read.
        auto parsed = nt::settings::parse_settings(arg.json);
        if (!parsed) return rejected(commands::invalid_args("notetaker_save_settings", "settings", parsed.error()));
        auto notetaker = service<nt::Notetaker>(app);
        if (!notetaker) return notetaker_missing(app, "notetaker_save_settings");
        return done(notetaker->save_settings(*parsed));
      }));
  // The neutral answer is a default-constructed status sent through the same serializer, so a
  // field added to the status shows up in both answers without further work here.
  out.push_back(notetaker_or(
      "notetaker_status", [](AppHandle&) { return ok_json(nt::serialize_notetaker_status(nt::NotetakerStatus{})); },
      [](nt::Notetaker& n) { return ok_json(nt::serialize_notetaker_status(n.status())); }));
  out.push_back(sync_entry<std::optional<std::string>>(
      "notetaker_start", [](AppHandle& app, std::optional<std::string> title) {
        // Looked up by hand because `start_meeting_after_dictation` takes the shared handle, while
        // `with_notetaker` would hand over a plain reference. The next two start commands do the
        // same for the same reason.
        auto notetaker = service<nt::Notetaker>(app);
        if (!notetaker) return notetaker_missing(app, "notetaker_start");
        auto started = nt::start_meeting_after_dictation(notetaker, std::move(title), std::nullopt);
        return started ? ok_string(*started) : rejected(started.error());
      }));
  out.push_back(sync_entry<std::string, bool>(
      "notetaker_join_and_start", [](AppHandle& app, std::string event_id, bool join) {
        auto notetaker = service<nt::Notetaker>(app);
        if (!notetaker) return notetaker_missing(app, "notetaker_join_and_start");
        // The popup windows are passed in as an argument, so the starting code gets them from this
        // layer. `join` is forwarded unchanged, so false still starts through the same call.
        auto started = nt::join_and_start(notetaker, event_id, join, ntw::popup_windows());
        return started ? ok_string(*started) : rejected(started.error());
      }));
  out.push_back(sync_entry("notetaker_start_detected", [](AppHandle& app) {
    auto notetaker = service<nt::Notetaker>(app);
    if (!notetaker) return notetaker_missing(app, "notetaker_start_detected");
    // Takes no event id or title from the caller: what was detected has to be known to the
    // notetaker already. If the start fails, the error text is the answer.
    auto started = nt::notetaker_start_detected(notetaker, ntw::popup_windows());
    return started ? ok_string(*started) : rejected(started.error());
  }));
  // The query is optional and passed on as it is, so a missing query stays distinct from an empty
  // one.
  out.push_back(with_notetaker<std::optional<std::string>>(
      "notetaker_list", [](nt::Notetaker& n, std::optional<std::string> query) { return json_or_error(nt::notetaker_list(n, query)); }));
  out.push_back(with_notetaker<std::string>(
      "notetaker_get", [](nt::Notetaker& n, std::string id) { return json_or_error(nt::notetaker_get(n, id)); }));
  out.push_back(with_notetaker<std::string>(
      "notetaker_delete", [](nt::Notetaker& n, std::string id) { return done(nt::notetaker_delete(n, id)); }));
  out.push_back(with_notetaker<std::string>(
      "notetaker_retranscribe", [](nt::Notetaker& n, std::string id) { return done(nt::notetaker_retranscribe(n, id)); }));
  out.push_back(with_notetaker<std::string, std::string>(
      "notetaker_rename",
      [](nt::Notetaker& n, std::string id, std::string title) { return done(nt::notetaker_rename(n, id, title)); }));
  out.push_back(notetaker_or("notetaker_upcoming", empty_list, [](nt::Notetaker& n) { return ok_json(nt::notetaker_upcoming(n)); }));
  out.push_back(notetaker_or("notetaker_calendar_errors", empty_list,
                             [](nt::Notetaker& n) { return ok_json(nt::notetaker_calendar_errors(n)); }));
  // Written out instead of using `notetaker_on_pool`, which would reject. Here a missing notetaker
  // and a failed worker both answer an empty list, so the calendar view gets an array in either
  // case.
  out.push_back(async_entry("notetaker_refresh_calendar", [](AppHandle& app) {
    auto notetaker = service<nt::Notetaker>(app);
    if (!notetaker) return empty_list(app);
    auto outcome = on_blocking_pool(app, [notetaker] { return ok_json(nt::notetaker_refresh_calendar(*notetaker)); });
    return outcome ? *outcome : empty_list(app);
  }));
  // Null is the answer without a notetaker, yet with one the popup data can still fail and be
  // rejected. Callers have to handle both.
  out.push_back(notetaker_or("notetaker_popup_data", nothing,
                             [](nt::Notetaker& n) { return json_or_error(ntw::notetaker_popup_data(n)); }));
  out.push_back(notetaker_or("notetaker_dismiss_popup", nothing,
                             [](nt::Notetaker& n) { return done(ntw::notetaker_dismiss_popup(n)); }));
  // Does not look up the notetaker: the app and the optional meeting id go straight to the window
  // code, and the answer is null in either case.
  out.push_back(sync_entry<std::optional<std::string>>(
      "notetaker_open_main", [](AppHandle& app, std::optional<std::string> meeting_id) {
        nt::open_meeting_in_main(app, meeting_id);
        return ok_null();
      }));
  out.push_back(notetaker_or("notetaker_show_panel", nothing, [](nt::Notetaker& n) { return done(ntw::notetaker_show_panel(n)); }));
  out.push_back(notetaker_or("notetaker_hide_panel", nothing, [](nt::Notetaker& n) { return done(ntw::notetaker_hide_panel(n)); }));
  out.push_back(notetaker_or("notetaker_toggle_panel", nothing,
                             [](nt::Notetaker& n) { return done(ntw::notetaker_toggle_panel(n)); }));
  // Reading and storing a batch of files takes its time: on the blocking pool, so that the
  // command thread answers other calls meanwhile.
  out.push_back(async_entry<std::vector<std::string>>(
      "notetaker_import", [](AppHandle& app, std::vector<std::string> paths) {
        auto notetaker = service<nt::Notetaker>(app);
        // Still answers with a report and not a rejection, so the caller reads one format whether
        // or not a notetaker exists. This use of `paths` has to stay ahead of the move below.
        if (!notetaker) return ok_json(nt::serialize_import_report(nt::import_without_notetaker(paths)));
        // The closure owns the handle and the paths, so the batch does not depend on this frame
        // while it is being read.
        auto outcome = on_blocking_pool(app, [notetaker, paths = std::move(paths)] {
          return ok_json(nt::serialize_import_report(nt::notetaker_import(*notetaker, paths)));
        });
        return outcome ? *outcome : rejected(outcome.error());
      }));
  // A worker that ends without a count answers null like a missing count.
  out.push_back(async_entry("notetaker_wispr_pending", [](AppHandle& app) {
    auto notetaker = service<nt::Notetaker>(app);
    if (!notetaker) return ok_null();
    auto outcome = on_blocking_pool(app, [notetaker] {
      // The test is for the presence of a count, so a count of 0 answers `0` and not null. Null is
      // kept for "no count could be had".
      auto count = nt::notetaker_wispr_pending(*notetaker);
      return count ? ok_json(std::to_string(*count)) : ok_null();
    });
    return outcome ? *outcome : ok_null();
  }));
  // Both failures end as rejections: the helper answers for a missing notetaker or a broken
  // worker, and this body for an import that returned an error. A success uses the same report
  // format as `notetaker_import`.
  out.push_back(notetaker_on_pool("notetaker_import_wispr", [](nt::Notetaker& n) {
    auto report = nt::notetaker_import_wispr(n);
    return report ? ok_json(nt::serialize_import_report(*report)) : rejected(report.error());
  }));
  // The `bool` has to be named because the helper cannot deduce the argument types from the body.
  // `nothing` accepts and ignores it when there is no notetaker.
  out.push_back(notetaker_or<bool>("notetaker_widget_expand", nothing, [](nt::Notetaker& n, bool expanded) {
    return done(ntw::notetaker_widget_expand(n, expanded));
  }));
  // Without a notetaker: the folder it would keep.
  out.push_back(notetaker_or(
      "notetaker_data_dir", [](AppHandle& app) { return ok_string(notetaker_dir(app).string()); },
      [](nt::Notetaker& n) { return ok_string(n.data_dir().string()); }));
  // The notes list reads its query with the store's own reader; a query it refuses is an
  // argument error like any other.
  out.push_back(async_entry<RecordArg<types::NoteQuery>>(
      "notetaker_list_notes", [](AppHandle& app, RecordArg<types::NoteQuery> query) {
        // As with saving settings, the query is read before the service is looked up, so a bad
        // query gets the argument error in any case and takes no worker from the pool.
        auto parsed = nt::store::note_query_from_json(query.json);
        if (!parsed) return rejected(commands::invalid_args("notetaker_list_notes", "query", parsed.error()));
        auto notetaker = service<nt::Notetaker>(app);
        if (!notetaker) return notetaker_missing(app, "notetaker_list_notes");
        // The parsed query is moved into the closure along with the shared handle, so the worker
        // owns all it reads. `parsed` must not be used after this point.
        auto outcome = on_blocking_pool(app, [notetaker, query = std::move(*parsed)] {
          return json_or_error(nt::notetaker_list_notes(*notetaker, query));
        });
        return outcome ? *outcome : rejected(outcome.error());
      }));
  out.push_back(with_notetaker("notetaker_people", [](nt::Notetaker& n) { return json_or_error(nt::notetaker_people(n)); }));
  out.push_back(with_notetaker("notetaker_folders", [](nt::Notetaker& n) { return json_or_error(nt::notetaker_folders(n)); }));
  // Creating answers with JSON from the store, while renaming and deleting below report just
  // success or an error.
  out.push_back(with_notetaker<std::string>("notetaker_create_folder", [](nt::Notetaker& n, std::string name) {
    return json_or_error(nt::notetaker_create_folder(n, name));
  }));
  out.push_back(with_notetaker<std::string, std::string>(
      "notetaker_rename_folder",
      [](nt::Notetaker& n, std::string id, std::string name) { return done(nt::notetaker_rename_folder(n, id, name)); }));
  out.push_back(with_notetaker<std::string>(
      "notetaker_delete_folder", [](nt::Notetaker& n, std::string id) { return done(nt::notetaker_delete_folder(n, id)); }));
  // A missing folder id reaches the notetaker as an empty optional and not as an empty string, so
  // the two remain different requests.
  out.push_back(with_notetaker<std::string, std::optional<std::string>>(
      "notetaker_move_note", [](nt::Notetaker& n, std::string id, std::optional<std::string> folder_id) {
        return done(nt::notetaker_move_note(n, id, folder_id));
      }));
}

// These commands work without the notetaker and take no part in its neutral answers. The card
// commands call `dictation_card` directly and answer null when there is no value to return.
void add_window_commands(std::vector<CommandEntry>& out) {
  out.push_back(sync_entry("dictation_card_close", [](AppHandle& app) {
    dictation_card::dictation_card_close(app);
    return ok_null();
  }));
  // The height is passed on unchecked, so limits on the card's size have to be kept by
  // `dictation_card_fit`.
  out.push_back(sync_entry<double>("dictation_card_fit", [](AppHandle& app, double height) {
    dictation_card::dictation_card_fit(app, height);
    return ok_null();
  }));
  // Null means that there is no text to show; an empty string would still be sent as a string.
  out.push_back(sync_entry("dictation_card_text", [](AppHandle&) {
    auto text = dictation_card::dictation_card_text();
    return text ? ok_string(*text) : ok_null();
  }));
  // The overlay's drag handling joins with the overlay's own windows; until then a press is
  // simply acknowledged.
  out.push_back(sync_entry("overlay_drag_start", [](AppHandle&) {
    overlay::overlay_drag_start();
    return ok_null();
  }));
  out.push_back(sync_entry("overlay_state", [](AppHandle&) { return ok_json(overlay::overlay_shown_json()); }));
  // The dictation model is the registered transcription manager's; none without a manager.
  out.push_back(sync_entry("perf_snapshot", [](AppHandle& app) {
    // Without a manager the default-constructed model goes to the snapshot, so the readout works
    // before or without transcription instead of being rejected.
    perf::DictationModel model;
    if (auto manager = app.try_state<managers::transcription::TranscriptionManager>()) {
      model.id = manager->current_model_id();
      model.loaded = manager->is_model_loaded();
    }
    return ok_json(perf::perf_snapshot(model));
  }));
}

}  // namespace

// Collects the three groups in a fixed order: notetaker, recording, windows. `all_entries` takes
// the result as one part of the full list, so a command added to a helper here needs no further
// registration.
std::vector<CommandEntry> notetaker_entries() {
  std::vector<CommandEntry> out;
  add_notetaker_commands(out);
  add_recording_commands(out);
  add_window_commands(out);
  return out;
}

}  // namespace orvak::app::dispatch
