#include "clipboard/core/paste_settings.h"

namespace orvak::clipboard {

std::string_view paste_method_log_name(PasteMethod method) {
  switch (method) {
    case PasteMethod::ctrl_v: return "CtrlV";
    case PasteMethod::direct: return "Direct";
    case PasteMethod::none: return "None";
    case PasteMethod::shift_insert: return "ShiftInsert";
    case PasteMethod::ctrl_shift_v: return "CtrlShiftV";
    case PasteMethod::external_script: return "ExternalScript";
  }
  return "Unknown";
}

}  // namespace orvak::clipboard
