#pragma once
// The paste chords and the submit chords. The caller holds the shared input simulator.

#include <cstdint>


#include "clipboard/core/input_simulator.h"
#include "clipboard/core/paste_settings.h"

namespace orvak::clipboard::core {

inline constexpr std::uint16_t kVirtualKeyV = 0x56;
inline constexpr std::uint16_t kVirtualKeyInsert = 0x2D;

// Each fails with the failing step's text; nothing more is sent after it.
Status<> send_ctrl_v(InputSimulator& simulator);
Status<> send_shift_insert(InputSimulator& simulator);
Status<> send_ctrl_shift_v(InputSimulator& simulator);
Status<> send_auto_submit_key(InputSimulator& simulator, AutoSubmitKey key);
// The chord of a key-chord paste method (ctrl_v, shift_insert, ctrl_shift_v).
Status<> send_paste_chord(InputSimulator& simulator, PasteMethod method);

}  // namespace orvak::clipboard::core
