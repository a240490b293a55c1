#pragma once
// The settings that text delivery reads, as one plain record, and their enumerations.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvak::clipboard {

enum class PasteMethod { ctrl_v, direct, none, shift_insert, ctrl_shift_v, external_script };
enum class ClipboardHandling { dont_modify, copy_to_clipboard };
enum class AutoSubmitKey { enter, ctrl_enter, cmd_enter };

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

}  // namespace orvak::clipboard
