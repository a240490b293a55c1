// The assistant connection, model, audio-device, transcription-state and history commands.

#include <fmt/format.h>

#include "app/dispatch/entries.h"
#include "app/dispatch/left_out.h"
#include "commands/history/commands.h"
#include "commands/models/download_model.h"
#include "commands/models/manage_models.h"
#include "commands/models/model_load.h"
#include "commands/models/selection.h"
#include "managers/audio/audio_commands.h"
#include "managers/history/manager.h"
#include "managers/model/model_info.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager.h"
#include "mcp/claude_connection.h"
#include "settings/settings.h"

namespace orvak::app::dispatch {
namespace {

namespace audio = orvak::managers::audio;
namespace hist = orvak::managers::history;
namespace models = orvak::commands::models;
using managers::model::ModelManager;
using managers::transcription::TranscriptionManager;

// Runs `body` with the registered service S, injected under `key`.
template <class S, class... A, class F>
CommandEntry with_service(bool asynchronous, const char* name, const char* key, F body) {
  // The handler outlives this call and keeps `name` and `key` as bare pointers, so both must point
  // to text that lasts as long as the entry. String literals, as passed below, do.
  auto handler = [name, key, body](AppHandle& app, A... args) {
    // The lookup happens on every call and not when the entry is built, so the list can be made
    // before the service is registered. The handle in `s` is held until `body` returns.
    auto s = service<S>(app);
    if (!s) {
      // Resolved at compile time, so the full-disk test is built for the history manager alone. It
      // comes before the general answer because it gives the more exact reason for the missing
      // service.
      if constexpr (std::is_same_v<S, hist::HistoryManager>)
        if (left_out_for_a_full_disk<S>(app)) return rejected(full_disk_at_start(name, "the history"));
      return service_missing(name, key);
    }
    // The body receives the app, the service handle and then the arguments in the order of `A...`,
    // so its parameter list has to follow that order.
    return body(app, s, std::move(args)...);
  };
  // The choice is made once, when the entry is built. Both branches are compiled for each use, so
  // a handler has to suit both kinds of entry.
  return asynchronous ? async_entry<A...>(name, handler) : sync_entry<A...>(name, handler);
}

// Microphones and output devices share this answer: the list as JSON, or the lookup's error. An
// empty list is a success and not a rejection.
CommandResult devices_answer(const Result<std::vector<audio::AudioDevice>>& devices) {
  if (!devices) return rejected(devices.error());
  return ok_json(audio::to_json(*devices));
}

// These commands work through `mcp` functions that take neither the app nor a service, hence plain
// entries instead of `with_service`. Reading the status and connecting are synchronous; reopening
// is asynchronous.
void add_assistant_commands(std::vector<CommandEntry>& out) {
  out.push_back(sync_entry("claude_connection_status", [](AppHandle&) {
    auto status = mcp::claude_connection_status();
    return status ? ok_json(mcp::to_json(*status)) : rejected(status.error());
  }));
  out.push_back(sync_entry("connect_claude_desktop", [](AppHandle&) { return done(mcp::connect_claude_desktop()); }));
  out.push_back(async_entry("reopen_claude_desktop", [](AppHandle&) { return done(mcp::reopen_claude_desktop()); }));
}

// Registers the model commands. Those built on `with_service` reject by themselves when their
// manager is missing; the two that take just the app leave that to the function they call.
void add_model_commands(std::vector<CommandEntry>& out) {
  constexpr const char* kModels = "modelManager";
  constexpr const char* kTranscription = "transcriptionManager";
  using Models = std::shared_ptr<ModelManager>;
  using Transcription = std::shared_ptr<TranscriptionManager>;
  out.push_back(with_service<ModelManager>(true, "get_available_models", kModels, [](AppHandle&, const Models& m) {
    return ok_json(managers::model::model_list_to_json(models::get_available_models(*m)));
  }));
  out.push_back(with_service<ModelManager, std::string>(
      true, "get_model_info", kModels, [](AppHandle&, const Models& m, std::string model_id) {
        // A lookup that finds nothing answers null instead of an error, so callers must expect
        // null for an id that yields no info.
        auto info = models::get_model_info(*m, model_id);
        return info ? ok_json(managers::model::model_info_to_json(*info)) : ok_null();
      }));
  out.push_back(with_service<ModelManager, std::string>(
      true, "download_model", kModels,
      [](AppHandle& app, const Models& m, std::string model_id) { return done(models::download_model(app, *m, model_id)); }));
  out.push_back(with_service<ModelManager, std::string>(
      true, "delete_model", kModels, [](AppHandle& app, const Models& m, std::string model_id) {
        // `with_service` supplies one service, and deleting needs two. The transcription manager
        // is fetched before `delete_model` runs, so if it is missing the command is rejected with
        // the model untouched.
        auto transcription = service<TranscriptionManager>(app);
        if (!transcription) return service_missing("delete_model", kTranscription);
        return done(models::delete_model(app, *m, *transcription, model_id));
      }));
  out.push_back(with_service<ModelManager, std::string>(true, "cancel_download", kModels,
                                                        [](AppHandle&, const Models& m, std::string model_id) {
                                                          // No outcome is read from the cancellation, so null
                                                          // says that the request was made and not that a
                                                          // download was running.
                                                          models::cancel_download(*m, model_id);
                                                          return ok_null();
                                                        }));
  // Takes the app alone, so no manager is looked up here and any failure arrives through the
  // result that `done` turns into an answer.
  out.push_back(async_entry<std::string>(
      "set_active_model", [](AppHandle& app, std::string model_id) { return done(models::set_active_model(app, model_id)); }));
  out.push_back(async_entry("get_current_model", [](AppHandle& app) { return ok_string(models::get_current_model(app)); }));
  out.push_back(with_service<TranscriptionManager>(true, "get_transcription_model_status", kTranscription,
                                                   [](AppHandle&, const Transcription& t) {
                                                     // An absent id becomes null, which keeps "no model"
                                                     // apart from an id that is an empty string.
                                                     auto id = models::get_transcription_model_status(*t);
                                                     return id ? ok_string(*id) : ok_null();
                                                   }));
  out.push_back(with_service<TranscriptionManager>(true, "is_model_loading", kTranscription, [](AppHandle&, const Transcription& t) {
    return ok_bool(models::is_model_loading(*t));
  }));
  out.push_back(with_service<ModelManager>(true, "rescan_local_models", kModels, [](AppHandle& app, const Models& m) {
    return done(models::rescan_local_models(app, *m));
  }));
}

void add_audio_commands(std::vector<CommandEntry>& out) {
  // `always_on` is copied into the work but the app is borrowed, so the closure must not be kept
  // beyond this call. The work's own answer is returned as the command's answer.
  out.push_back(async_entry<bool>("update_microphone_mode", [](AppHandle& app, bool always_on) {
    return device_work(app, [&app, always_on] { return done(audio::update_microphone_mode(app, always_on)); });
  }));
  out.push_back(sync_entry("get_microphone_mode", [](AppHandle& app) { return ok_bool(audio::get_microphone_mode(app)); }));
  out.push_back(sync_entry("get_windows_microphone_permission_status",
                           [](AppHandle&) { return ok_json(audio::get_microphone_permission_status().to_json()); }));
  out.push_back(sync_entry("open_microphone_privacy_settings",
                           [](AppHandle&) { return done(audio::open_microphone_privacy_settings()); }));
  // Listing devices goes through `device_work`, as do the other commands here that touch the
  // device list or change the input. The getters that read the current choice call straight
  // through.
  out.push_back(async_entry("get_available_microphones", [](AppHandle& app) {
    return device_work(app, [] { return devices_answer(audio::get_available_microphones()); });
  }));
  // The work borrows `device_name` from this handler's frame. It stays valid while `device_work`
  // is still running, so the closure must not be stored for later.
  out.push_back(async_entry<std::string>("set_selected_microphone", [](AppHandle& app, std::string device_name) {
    return device_work(app, [&app, &device_name] { return done(audio::set_selected_microphone(app, device_name)); });
  }));
  out.push_back(sync_entry("get_selected_microphone", [](AppHandle& app) { return ok_string(audio::get_selected_microphone(app)); }));
  out.push_back(async_entry("get_available_output_devices", [](AppHandle& app) {
    return device_work(app, [] { return devices_answer(audio::get_available_output_devices()); });
  }));
  // The setter's outcome is not examined: the answer is null whatever name was given.
  // `set_selected_microphone` differs, as it passes its result through `done`.
  out.push_back(sync_entry<std::string>("set_selected_output_device", [](AppHandle& app, std::string device_name) {
    audio::set_selected_output_device(app, device_name);
    return ok_null();
  }));
  out.push_back(
      sync_entry("get_selected_output_device", [](AppHandle& app) { return ok_string(audio::get_selected_output_device(app)); }));
  // The answer is null and carries no word on whether a sound was heard. The entry is
  // asynchronous, unlike the setters around it.
  out.push_back(async_entry<std::string>("play_test_sound", [](AppHandle& app, std::string sound_type) {
    audio::play_test_sound(app, sound_type);
    return ok_null();
  }));
  out.push_back(sync_entry("check_custom_sounds", [](AppHandle& app) {
    const auto sounds = audio::check_custom_sounds(app);
    // In a format string doubled braces print as single ones, so the two values land in an object
    // with the keys `start` and `stop`. Each value has to print as valid JSON by itself, as a bool
    // does: `{"start":true,"stop":false}`.
    return ok_json(fmt::format(R"({{"start":{},"stop":{}}})", sounds.start, sounds.stop));
  }));
  out.push_back(sync_entry<std::string>("set_clamshell_microphone", [](AppHandle& app, std::string device_name) {
    audio::set_clamshell_microphone(app, device_name);
    return ok_null();
  }));
  out.push_back(sync_entry("get_clamshell_microphone", [](AppHandle& app) { return ok_string(audio::get_clamshell_microphone(app)); }));
  out.push_back(sync_entry("is_recording", [](AppHandle& app) { return ok_bool(audio::is_recording(app)); }));
  // The count is sent as bare digits, which are already valid JSON: 2 channels give `2`, a number
  // and not a string. The test looks for a result and not for a count above zero.
  out.push_back(async_entry<std::string>("get_microphone_channels", [](AppHandle& app, std::string device_name) {
    return device_work(app, [&device_name] {
      auto channels = audio::get_microphone_channels(device_name);
      return channels ? ok_json(std::to_string(*channels)) : rejected(channels.error());
    });
  }));
  // The channel is optional, so "no channel" stays distinct from channel 0. A given value fits 0
  // to 65535, and whether the device has that channel is for `set_selected_channel` to judge.
  out.push_back(async_entry<std::optional<std::uint16_t>>("set_selected_channel", [](AppHandle& app, std::optional<std::uint16_t> channel) {
    return device_work(app, [&app, channel] { return done(audio::set_selected_channel(app, channel)); });
  }));
}

void add_transcription_state_commands(std::vector<CommandEntry>& out) {
  // The timeout arrives already as a typed value, so the handler has no text to check, and it
  // answers null once the setter returns.
  out.push_back(sync_entry<settings::ModelUnloadTimeout>("set_model_unload_timeout", [](AppHandle& app, settings::ModelUnloadTimeout timeout) {
    models::set_model_unload_timeout(app, timeout);
    return ok_null();
  }));
  out.push_back(sync_entry("get_model_load_status",
                           [](AppHandle& app) { return json_or_error(models::get_model_load_status(app)); }));
  out.push_back(
      sync_entry("unload_model_manually", [](AppHandle& app) { return done(models::unload_model_manually(app)); }));
}

using History = std::shared_ptr<hist::HistoryManager>;

// Registers the history commands. All go through `with_service` with the history manager, so each
// of them gains the full-disk answer when the history was left out at start.
void add_history_commands(std::vector<CommandEntry>& out) {
  constexpr const char* kKey = "historyManager";
  out.push_back(with_service<hist::HistoryManager, std::optional<std::int64_t>, std::optional<commands::USize>>(
      true, "get_history_entries", kKey,
      [](AppHandle&, const History& h, std::optional<std::int64_t> cursor, std::optional<commands::USize> limit) {
        // Unwraps the optional `USize` into the plain optional number the manager takes. A limit
        // of 50 becomes 50 and a missing limit stays empty; it must not turn into 0, which would
        // be a different request.
        std::optional<std::uint64_t> page;
        if (limit) page = limit->value;
        auto entries = h->get_history_entries(cursor, page);
        return entries ? ok_json(hist::to_json(*entries)) : rejected(entries.error());
      }));
  out.push_back(with_service<hist::HistoryManager>(true, "get_dictation_stats", kKey, [](AppHandle&, const History& h) {
    auto stats = h->get_dictation_stats();
    return stats ? ok_json(hist::to_json(*stats)) : rejected(stats.error());
  }));
  out.push_back(with_service<hist::HistoryManager, std::int64_t>(
      true, "toggle_history_entry_saved", kKey,
      [](AppHandle&, const History& h, std::int64_t id) { return done(h->toggle_saved_status(id)); }));
  out.push_back(with_service<hist::HistoryManager, std::string>(
      true, "get_audio_file_path", kKey, [](AppHandle&, const History& h, std::string file_name) {
        // The file name is passed on as received, so any rule about which names are acceptable
        // belongs to the manager. Its refusal comes back as a rejection.
        auto path = h->get_audio_file_path(file_name);
        return path ? ok_string(*path) : rejected(path.error());
      }));
  out.push_back(with_service<hist::HistoryManager, std::int64_t>(
      true, "delete_history_entry", kKey, [](AppHandle&, const History& h, std::int64_t id) { return done(h->delete_entry(id)); }));
  out.push_back(with_service<hist::HistoryManager, std::int64_t>(
      true, "retry_history_entry_transcription", kKey, [](AppHandle& app, const History& h, std::int64_t id) {
        // The second service is fetched before any pool work starts, so a missing transcription
        // manager is answered at once and no worker is used.
        auto transcription = service<TranscriptionManager>(app);
        if (!transcription) return service_missing("retry_history_entry_transcription", "transcriptionManager");
        // Reading the recording, the transcription and the database: blocking-pool work.
        auto outcome = on_blocking_pool(app, [&] {
          // The history manager goes in by reference, the transcription manager as its shared
          // handle. Everything is captured by reference from this frame, so the frame has to stay
          // until the worker is done.
          return done(commands::history::retry_history_entry_transcription(app, *h, transcription, id));
        });
        // There are two layers of failure. An empty `outcome` means that the worker itself broke
        // off, and its text gets the prefix; otherwise `*outcome` is the command's own answer,
        // which may be a rejection too.
        return outcome ? *outcome : rejected(fmt::format("Transcription task panicked: {}", outcome.error()));
      }));
  out.push_back(with_service<hist::HistoryManager, commands::USize>(
      true, "update_history_limit", kKey,
      [](AppHandle& app, const History& h, commands::USize limit) { return done(commands::history::update_history_limit(app, *h, limit.value)); }));
  // The period travels as text to `update_recording_retention_period`. An unknown period is not
  // caught here, so a refusal has to come from that function.
  out.push_back(with_service<hist::HistoryManager, std::string>(
      true, "update_recording_retention_period", kKey, [](AppHandle& app, const History& h, std::string period) {
        return done(commands::history::update_recording_retention_period(app, *h, period));
      }));
}

}  // namespace

// Each helper appends to the same list, so the order of the calls is the order of the entries. A
// new group of commands has to be called here to be registered at all.
std::vector<CommandEntry> model_audio_history_entries() {
  std::vector<CommandEntry> out;
  add_assistant_commands(out);
  add_model_commands(out);
  add_audio_commands(out);
  add_transcription_state_commands(out);
  add_history_commands(out);
  return out;
}

}  // namespace orvak::app::dispatch
