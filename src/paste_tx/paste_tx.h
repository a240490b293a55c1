#pragma once
// The reliable paste: the text is offered on the clipboard by our own selection owner, each
// request for it counts as a read, and the previous clipboard comes back only once the reads
// have gone quiet (or a timeout passed), never over what someone else put there meanwhile.

#include <string>

#include "clipboard/core/paste_settings.h"
#include "shell/app_handle.h"

namespace orvak::paste_tx {

struct ReliablePasteOutcome {
  bool published = false;
  std::string failure;  // why the transaction could not start (when not published)
};

// The caller's half: waits until the text is offered, sends the method's chord and returns.
// Once published the paste counts as done, also when the chord then fails: the transaction
// settles, submits and restores on its own thread.
ReliablePasteOutcome try_reliable_paste(shell::AppHandle& app, std::string text, clipboard::PasteMethod method,
                                        const clipboard::PasteSettings& settings);

}  // namespace orvak::paste_tx
