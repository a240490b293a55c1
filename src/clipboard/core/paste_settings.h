#pragma once
// The settings that text delivery reads, as one plain record taken from a fresh settings copy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/enums.h"

namespace orvak::settings {
struct AppSettings;
}

namespace orvak::clipboard::core {

using settings::AutoSubmitKey;
using settings::ClipboardHandling;
using settings::PasteMethod;

// The name a paste method has in log lines ("CtrlV", "ShiftInsert", ...).
std::string_view paste_method_log_name(PasteMethod method);

struct PasteSettings {
  PasteMethod paste_method = PasteMethod::ctrl_v;
  std::uint64_t paste_delay_ms = 20;
  std::uint64_t paste_delay_after_ms = 60;
  bool append_trailing_space = false;
  bool reliable_paste = false;
  ClipboardHandling clipboard_handling = ClipboardHandling::dont_modify;
  bool auto_submit = false;
  AutoSubmitKey auto_submit_key = AutoSubmitKey::enter;
  std::optional<std::string> external_script_path;
};

PasteSettings paste_settings_from(const settings::AppSettings& settings);

}  // namespace orvak::clipboard::core
