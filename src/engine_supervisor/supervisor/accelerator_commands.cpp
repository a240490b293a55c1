#include "engine_supervisor/supervisor/accelerator_commands.h"

#include "logging/log.h"
#include "settings/enums.h"
#include "settings/settings.h"

namespace orvak::supervisor {

namespace {

template <class E>
Result<E> parse_variant(std::string_view text) {
  const auto& names = settings::EnumTraits<E>::written;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return static_cast<E>(i);
  std::string expected;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) expected += i + 1 == names.size() ? " or " : ", ";
    expected += "`" + std::string(names[i]) + "`";
  }
  return fail("unknown variant `" + std::string(text) + "`, expected one of " + expected);
}

void lift_gpu_mark(SupervisorShared& shared, const char* reason) {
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
  reload_pending.store(true);
  lift_gpu_mark(shared, "the murmex.core accelerator setting changed");
  return done;
}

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
  settings::update_settings(app, [&](settings::AppSettings& s) { s.transcribe_gpu_device = std::move(device); });
  reload_pending.store(true);
  lift_gpu_mark(shared, "the murmex.core GPU device setting changed");
  return done;
}

}  // namespace orvak::supervisor
