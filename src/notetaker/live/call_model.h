#pragma once
// Which speech model transcribes a meeting: chosen by the meeting's language from the models
// that are downloaded, else the dictation model.

#include <functional>
#include <string>

#include "notetaker/settings/notetaker_settings.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::notetaker::live {

// The language a meeting is in, as the notetaker settings hold it.
using MeetingLanguage = settings::MeetingLanguage;

inline constexpr const char* kMultilingualCallModel = "parakeet-tdt-0.6b-v3";
inline constexpr const char* kHinglishAccurate = "orvak-hinglish-accurate";
inline constexpr const char* kHinglishFast = "orvak-hinglish-fast";
inline constexpr const char* kNoHinglishModel =
    "Hinglish calls need a Hinglish model. Download one in Settings > Models.";
inline constexpr const char* kNoSpeechModel = "No speech model is selected. Pick one in Settings > Models.";

// `downloaded` says whether the registry knows a model id and holds it downloaded;
// `selected_model` is the dictation model ("" when none is chosen).
Result<std::string> choose_call_model(MeetingLanguage language, const std::function<bool(const std::string&)>& downloaded,
                                      const std::string& selected_model);
// The same over the application's model registry and its settings.
Result<std::string> choose_call_model(shell::AppHandle& app, MeetingLanguage language);

}  // namespace orvak::notetaker::live
