/*
 * Picks a meeting's model id by trying the language's candidates in a fixed order; the overload on
 * the application only supplies the download check and the dictation model's id, so the rule
 * itself touches neither the registry nor the settings.
 */
#include "notetaker/live/call_model.h"

#include "managers/model/model_manager.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace orvak::notetaker::live {

Result<std::string> choose_call_model(MeetingLanguage language, const std::function<bool(const std::string&)>& downloaded,
                                      const std::string& selected_model) {
  switch (language) {
    case MeetingLanguage::hinglish:
      if (downloaded(kHinglishAccurate)) return std::string(kHinglishAccurate);
      if (downloaded(kHinglishFast)) return std::string(kHinglishFast);
      // Hinglish ends here even when a dictation model is selected, while English and French fall
      // through to that model.
      return fail(kNoHinglishModel);
    case MeetingLanguage::english:
    case MeetingLanguage::french:
      if (downloaded(kMultilingualCallModel)) return std::string(kMultilingualCallModel);
      [[fallthrough]];
    case MeetingLanguage::dictation:
      if (!selected_model.empty()) return selected_model;
      return fail(kNoSpeechModel);
  }
  return fail(kNoSpeechModel);
}

Result<std::string> choose_call_model(shell::AppHandle& app, MeetingLanguage language) {
  auto models = app.try_state<managers::model::ModelManager>();
  auto downloaded = [&](const std::string& id) {
    // Without a registry no model counts as downloaded, so English and French come down to the
    // dictation model.
    if (!models) return false;
    auto info = models->get_model_info(id);
    return info && info->is_downloaded;
  };
  return choose_call_model(language, downloaded, orvak::settings::get_settings(app).selected_model);
}

}  // namespace orvak::notetaker::live
