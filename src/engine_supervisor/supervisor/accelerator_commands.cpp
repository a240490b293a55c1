/*
 * Applies a hardware choice in a fixed order: the text is parsed, the setting stored, the reload
 * flag raised and, for the two commands that take SupervisorShared, the GPU mark lifted. A refused
 * name returns before anything has changed.
 */
#include "engine_supervisor/supervisor/accelerator_commands.h"

#include "log/log.h"
#include "settings/enums.h"
#include "settings/settings.h"
#include "settings/settings_json.h"

namespace orvak::engine_supervisor::supervisor {

namespace {

// The settings record's own reader, so that a name it would not read is refused with its text.
template <class E>
Result<E> parse_variant(std::string_view text) {
  auto value = settings::deserialize_enum<E>(nlohmann::json(std::string(text)));
  if (!value) return fail(value.error());
  return value.value();
}

void lift_gpu_mark(SupervisorShared& shared, const char* reason) {
  // exchange reads and clears the mark in one step, so the message appears only if it was set, and
  // once even when two commands run together.
  if (shared.gpu_unavailable.exchange(false))
    log::info(kLogTarget, "Transcription GPU no longer marked unavailable: {}", reason);
}

}  // namespace

Status<> change_transcribe_accelerator_setting(shell::AppHandle& app, SupervisorShared& shared,
                                               std::atomic<bool>& reload_pending,
                                               std::string_view accelerator) {
  auto value = parse_variant<settings::TranscribeAcceleratorSetting>(accelerator);
  if (!value) return fail(value.error());
  settings::update_settings(app, [&](settings::AppSettings& s) { s.transcribe_accelerator = *value; });
  // Raised after the update call; the other way round, a reload could begin with the old choice.
  reload_pending.store(true);
  lift_gpu_mark(shared, "the murmex.core accelerator setting changed");
  return done;
}

// Takes no SupervisorShared, so the native engine's GPU mark stays as it is.
Status<> change_ort_accelerator_setting(shell::AppHandle& app, std::atomic<bool>& reload_pending,
                                        std::string_view accelerator) {
  auto value = parse_variant<settings::OrtAcceleratorSetting>(accelerator);
  if (!value) return fail(value.error());
  settings::update_settings(app, [&](settings::AppSettings& s) { s.ort_accelerator = *value; });
  reload_pending.store(true);
  return done;
}

Status<> change_transcribe_gpu_device(shell::AppHandle& app, SupervisorShared& shared,
                                      std::atomic<bool>& reload_pending, std::optional<std::string> device) {
  // Nothing is parsed, so an absent device is stored too. The key is moved out inside the
  // callback, which therefore serves for one call only.
  settings::update_settings(app, [&](settings::AppSettings& s) { s.transcribe_gpu_device = std::move(device); });
  reload_pending.store(true);
  lift_gpu_mark(shared, "the murmex.core GPU device setting changed");
  return done;
}

}  // namespace orvak::engine_supervisor::supervisor
