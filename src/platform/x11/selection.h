#pragma once
// The selection value types under the names the X code has always used.

#include "platform/selection/selection.h"

namespace orvak::platform::x11 {

using platform::find_target;
using platform::find_text;
using platform::SelectionContents;
using platform::SelectionEntry;
using platform::text_contents;

}  // namespace orvak::platform::x11
