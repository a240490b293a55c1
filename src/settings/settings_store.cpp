// get_settings / write_settings / update_settings over the key-value store file.

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <mutex>

#include "log/log.h"
#include "portable/portable.h"
#include "settings/kv_store.h"
#include "settings/migrations.h"
#include "settings/settings_json.h"
#include "shell/app_handle.h"

namespace orvak::settings {
namespace {

using nlohmann::json;

// Serialises read-modify-write sequences (update_settings) across the whole process.
std::mutex g_settings_lock;

// A portable data folder takes precedence, and the application data folder is asked for only when
// there is none. If that folder comes back empty the process aborts, so callers have no
// missing-path case to handle.
std::shared_ptr<KeyValueStore> open_settings_store(shell::AppHandle& app) {
  std::filesystem::path path;
  if (auto portable = portable::portable_data_dir()) {
    path = *portable / kStoreFileName;
  } else {
    auto dir = app.app_data_dir();
    if (dir.empty()) {
      log::error(kLogTarget, "Failed to initialize store: the application data folder is unknown");
      std::abort();
    }
    path = dir / kStoreFileName;
  }
  return KeyValueStore::open(path);
}

// The store gets the value before the event does, because building the event moves the value away.
void store_record(shell::AppHandle& app, KeyValueStore& store, const AppSettings& record) {
  json value = record.to_json_value();
  store.set(std::string(kStoreKey), value);
  json change{{"path", store.path().string()},
              {"resourceId", store.resource_id()},
              {"key", kStoreKey},
              {"value", std::move(value)},
              {"exists", true}};
  // The replace handler turns invalid UTF-8 in a setting into U+FFFD. The default strict handler
  // would throw here, after the store has already been given the new value.
  app.emit("store://change", change.dump(-1, ' ', false, json::error_handler_t::replace));
}

// A reading error as the log shows it: the texts it quotes are replaced, since a text found
// where another kind belongs may be an API key.
std::string without_texts(std::string_view message) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t quote = message.find("string \"", at);
    if (quote == std::string_view::npos) break;
    // The 7 keeps "string " and leaves out the opening quote, so string "a\"b", expected becomes
    // string [REDACTED], expected. The scan below steps over a backslash together with the
    // character after it, so an escaped quote does not end the text.
    out.append(message.substr(at, quote + 7 - at));
    std::size_t end = quote + 8;
    while (end < message.size() && message[end] != '"') end += message[end] == '\\' ? 2 : 1;
    out += "[REDACTED]";
    // An unclosed text or a final backslash can carry end past the message. Without the clamp,
    // substr would throw on a position beyond the size.
    at = std::min(end + 1, message.size());
  }
  out.append(message.substr(at));
  return out;
}

// Starts from the full defaults and overlays each stored field that reads on its own, so one bad
// value costs only its own field. With {"debug_mode": true, "paste_delay_ms": "x"} the first is
// kept and the second stays at its default. Keys that name no field pass the check and are skipped
// by the final read. The caller must make sure that stored is an object.
AppSettings salvage(const json& stored) {
  json base = get_default_settings().to_json_value();
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    if (detail::field_value_reads(it.key(), it.value())) {
      base[it.key()] = it.value();
    } else {
      log::warn(kLogTarget, "Dropping invalid settings field '{}', keeping its default", it.key());
    }
  }
  auto result = settings_from_json_value(std::move(base));
  if (!result) {
    log::warn(kLogTarget, "Failed to reassemble salvaged settings ({}); falling back to defaults",
              without_texts(result.error()));
    return get_default_settings();
  }
  return std::move(result.value());
}

}  // namespace

AppSettings get_settings(shell::AppHandle& app) {
  auto store = open_settings_store(app);
  std::optional<json> stored = store->get(std::string(kStoreKey));
  AppSettings record;
  if (!stored) {
    record = get_default_settings();
    store_record(app, *store, record);
  } else {
    // The reader gets a copy, since the raw value is needed again for salvaging and for the
    // migrations.
    auto result = settings_from_json_value(*stored);
    const bool failed = !result;
    if (result) {
      record = std::move(result.value());
    } else {
      log::warn(kLogTarget, "Failed to parse stored settings ({}); salvaging valid fields",
                without_texts(result.error()));
      if (!stored->is_object()) {
        log::warn(kLogTarget, "Stored settings are not a JSON object; falling back to defaults");
        record = get_default_settings();
      } else {
        record = salvage(*stored);
      }
    }
    // The dropped values are gone from the record: the file that holds them is kept.
    if (failed) store->keep_file_aside("held settings that were reset");
    // Migrations see the raw value beside the record, because the record has defaults filled in
    // and no longer shows which keys were absent.
    const bool migrated = apply_settings_migrations(*stored, record);
    if (failed || migrated) store_record(app, *store, record);
  }
  if (ensure_default_post_process_providers(record)) store_record(app, *store, record);
  return record;
}

AppSettings get_settings_for_shortcuts(shell::AppHandle& app) {
  AppSettings record = get_settings(app);
  if (log::enabled(kLogTarget, log::Level::debug)) log::debug(kLogTarget, "Loaded settings: {}", record.debug_text());
  return record;
}

// The observer keeps the raw pointer, so the application must outlive it or this must be called
// with null first.
void report_store_saves(shell::AppHandle* app) {
  if (!app) {
    set_save_observer({});
    return;
  }
  // Only this application's settings file concerns its windows.
  set_save_observer([app, mine = open_settings_store(*app)->path()](const std::filesystem::path& path,
                                                                    const SaveState& state) {
    if (path != mine) return;
    app->emit(kSaveStateEvent,
              json{{"saved", state.saved}, {"disk_full", state.disk_full}, {"kept", state.kept}}.dump());
  });
}

void write_settings(shell::AppHandle& app, const AppSettings& settings) {
  auto store = open_settings_store(app);
  store_record(app, *store, settings);
}

// The lock is not recursive, so change must not call update_settings itself. If change throws, the
// lock is released and its edits are not written.
AppSettings update_settings(shell::AppHandle& app, const std::function<void(AppSettings&)>& change) {
  std::lock_guard lock(g_settings_lock);
  AppSettings settings = get_settings(app);
  change(settings);
  write_settings(app, settings);
  return settings;
}

}  // namespace orvak::settings
