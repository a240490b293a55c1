#pragma once
// The reliable paste: the text is offered on the clipboard by our own selection owner, each
// request for it counts as a read, and the previous clipboard comes back only once the reads
// have gone quiet (or a timeout passed), never over what someone else put there meanwhile.

#include <string>

#include "clipboard/core/paste_settings.h"
#include "shell/app_handle.h"
#include "utils/result.h"

namespace orvak::paste_tx {

// The caller's half: waits until the text is offered, sends the method's chord and returns.
// Success means published: the paste then counts as done, also when the chord fails, and the
// transaction settles, submits and restores on its own thread. A failure says why the
// transaction could not start.
Status<> try_reliable_paste(shell::AppHandle& app, std::string text, clipboard::core::PasteMethod method,
                            const clipboard::core::PasteSettings& settings);

}  // namespace orvak::paste_tx
